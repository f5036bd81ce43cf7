/*
 * Passes moves and resizes to Qt's system calls, whose result tells the caller whether the window
 * system took over the drag.
 */
#include "host/platform/window_drag.h"

#include <QWindow>

namespace velorune::host {
namespace {

class SystemWindowDrag final : public WindowDrag {
public:
    bool startMove(QWindow& window) override { return window.startSystemMove(); }
    bool startResize(QWindow& window, Qt::Edges edges) override { return window.startSystemResize(edges); }
};

} // namespace

std::unique_ptr<WindowDrag> createSystemWindowDrag()
{
    return std::make_unique<SystemWindowDrag>();
}

} // namespace velorune::host
