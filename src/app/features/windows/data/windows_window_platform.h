#pragma once

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>

namespace velorune {

// A rectangle in physical pixels of the application's view, origin at the
// top-left corner of the main window's client area.
struct WindowHitRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    bool operator==(const WindowHitRect&) const = default;
};

// Receives each call of the host: its method name and whether the host asks
// for an exit without close-to-tray ("closeRequested" from the tray's exit).
// The host's call is answered once the returned task ends.
using WindowsWindowEventHandler = std::function<QCoro::Task<void>(QString method, bool forceExit)>;

// The host program's main window as the title bar and the root view see it.
// Every operation fails as the host answers: PlatformException for a host
// error, MissingPluginException when the host has no handler or no such method.
class WindowsWindowPlatform {
public:
    virtual ~WindowsWindowPlatform() = default;

    virtual QCoro::Task<void> setCloseToTray(bool enabled) = 0;
    virtual QCoro::Task<void> setPlaybackState(bool isPlaying) = 0;
    virtual QCoro::Task<void> setDesktopLyricsState(bool enabled, bool locked) = 0;
    // The theme the application shows (its own choice, not the desktop's):
    // the window clears to its background while it is resized.
    virtual QCoro::Task<void> setWindowTheme(bool dark) = 0;
    virtual QCoro::Task<void> setHitTestBounds(WindowHitRect titleBar, WindowHitRect maximize,
                                               WindowHitRect minimize, WindowHitRect close,
                                               std::int64_t version) = 0;
    // No value in the reply counts as false.
    virtual QCoro::Task<bool> isMaximized() = 0;
    virtual QCoro::Task<void> toggleMaximize() = 0;
    virtual QCoro::Task<void> minimize() = 0;
    virtual QCoro::Task<void> startDragging() = 0;
    virtual QCoro::Task<void> requestClose() = 0;
    // The host destroys its window while handling this call, so its reply may
    // never come: callers send it and do not wait.
    virtual QCoro::Task<void> confirmClose() = 0;

    // Replaces the one handler of the host's calls; an empty handler removes it.
    virtual void setEventHandler(WindowsWindowEventHandler handler) = 0;
};

} // namespace velorune
