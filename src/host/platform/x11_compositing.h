#pragma once

#include <optional>

struct xcb_connection_t;

namespace velorune::host {

// Whether a compositing manager runs on the X server's screen: only then do
// translucent windows show what lies below them (without one, their clear
// parts are drawn black). A compositing manager owns the selection
// _NET_WM_CM_S<screen>. Nothing when the server cannot be asked.
std::optional<bool> x11CompositingManagerRunning(xcb_connection_t* connection, int screen);

// The same for the application's own X connection and screen; nothing when
// the application does not run on X11.
std::optional<bool> compositingManagerRunning();

} // namespace velorune::host
