#pragma once

#include "engine/method_channel.h"
#include "host/host_window.h"

#include <QString>
#include <memory>

namespace velorune::engine {
class BinaryMessenger;
}

namespace velorune::host {

// The host's end of "com.velorune.player/windows_window": the application's
// title bar and root view work the main window through it, and the host
// sends tray choices and close requests back. Lives as long as the window's
// app; installs the window's two handlers and adds the tray icon.
class WindowChannel {
public:
    static const QString kChannelName;

    WindowChannel(engine::BinaryMessenger* messenger, HostWindow* window);
    ~WindowChannel();
    WindowChannel(const WindowChannel&) = delete;
    WindowChannel& operator=(const WindowChannel&) = delete;

    // Calls the application with {"forceExit": forceExit}, wanting no answer.
    void sendEvent(const QString& event, bool forceExit);
    void sendCloseRequested(bool forceExit);

private:
    void handleMethodCall(const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result);
    void handleTrayCommand(TrayCommand command);

    engine::MethodChannel m_channel;
    HostWindow* m_window;
};

} // namespace velorune::host
