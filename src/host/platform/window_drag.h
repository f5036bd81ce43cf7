#pragma once

#include <Qt>
#include <memory>

class QWindow;

namespace velorune::host {

// Hands a held mouse button over to the window manager, which then moves or
// resizes the window until the button is released.
class WindowDrag {
public:
    virtual ~WindowDrag() = default;
    // False when the window system cannot do it (no window manager, offscreen).
    virtual bool startMove(QWindow& window) = 0;
    virtual bool startResize(QWindow& window, Qt::Edges edges) = 0;
};

std::unique_ptr<WindowDrag> createSystemWindowDrag();

} // namespace velorune::host
