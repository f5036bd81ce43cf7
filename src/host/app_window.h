#pragma once

#include "engine/view_controller.h"
#include "host/main_window.h"

#include <memory>

namespace velorune::host {

class DesktopLyricsChannel;
class DiagnosticsChannel;
class WindowChannel;

// The main window with the application inside: starts the engine with the
// app in the window's scene, serves the window channel, and shows the window
// only once the app's first frame is ready, so the user never sees it empty.
class AppWindow : public MainWindow {
    Q_OBJECT
public:
    AppWindow(engine::Project project, Services services, QObject* parent = nullptr);
    ~AppWindow() override;

    engine::ViewController* controller() const { return m_controller.get(); }
    bool hasShownFirstFrame() const { return m_firstFrameShown; }

Q_SIGNALS:
    void firstFrameShown();

protected:
    bool handleCreate(QString* error) override;
    void handleDestroy() override;

private:
    engine::Project m_project;
    std::unique_ptr<engine::ViewController> m_controller;
    std::unique_ptr<DesktopLyricsChannel> m_desktopLyricsChannel;
    std::unique_ptr<DiagnosticsChannel> m_diagnosticsChannel;
    std::unique_ptr<WindowChannel> m_windowChannel;
    bool m_firstFrameShown = false;
};

} // namespace velorune::host
