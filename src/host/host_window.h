#pragma once

#include "host/hit_test.h"

#include <cstdint>
#include <functional>

namespace velorune::host {

// A choice of the tray menu; its value is the menu entry's number minus one.
enum class TrayCommand {
    Show = 0,
    PlayPause = 1,
    Previous = 2,
    Next = 3,
    ToggleDesktopLyrics = 4,
    ToggleDesktopLyricsLock = 5,
    Exit = 6,
};

using CloseRequestHandler = std::function<void(bool forceExit)>;
using TrayCommandHandler = std::function<void(TrayCommand command)>;

// What the window channel asks of the main window. Every operation does
// nothing (or answers false) while there is no window.
class HostWindow {
public:
    virtual ~HostWindow() = default;

    virtual void setCloseToTray(bool enabled) = 0;
    virtual void setPlaybackState(bool isPlaying) = 0;
    // The application's own theme: the window's clear colour follows it, not
    // the desktop's.
    virtual void setWindowTheme(bool dark) = 0;
    virtual void setDesktopLyricsState(bool enabled, bool locked) = 0;
    // Version 0 always applies; any other applies only when above the last
    // applied one, which it then becomes.
    virtual void setHitTestBounds(const HitTestBounds& bounds, std::uint64_t version) = 0;
    virtual void minimize() = 0;
    virtual void toggleMaximize() = 0;
    virtual bool isMaximized() const = 0;
    virtual void startDragging() = 0;
    // Runs the close request before it returns.
    virtual void requestClose() = 0;
    virtual void showAndFocus() = 0;
    virtual void confirmClose() = 0;

    // An empty handler clears it.
    virtual void setCloseRequestHandler(CloseRequestHandler handler) = 0;
    virtual void setTrayCommandHandler(TrayCommandHandler handler) = 0;
    virtual void addTrayIcon() = 0;
};

} // namespace velorune::host
