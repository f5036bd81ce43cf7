/*
 * Plays the window host for the title bar tests. The calls here log their name first, so one that
 * then fails or is held still counts. A held isMaximized puts a gate in m_held and suspends until
 * releaseMaximized gives it a value.
 */
#include "window_test_fixture.h"

#include "core/util/errors.h"

namespace velorune::testing {

QCoro::Task<void> ScriptedWindowPlatform::setHitTestBounds(WindowHitRect titleBar, WindowHitRect maximize,
                                                           WindowHitRect minimize, WindowHitRect close,
                                                           std::int64_t version)
{
    calls.append(QStringLiteral("setHitTestBounds"));
    bounds.append(Bounds{titleBar, maximize, minimize, close, version});
    co_return;
}

QCoro::Task<bool> ScriptedWindowPlatform::isMaximized()
{
    calls.append(QStringLiteral("isMaximized"));
    if (failMaximized)
        throw PlatformException(QStringLiteral("window_unavailable"), QStringLiteral("no window"));
    if (!holdMaximized)
        co_return maximized;
    SharedOutcome<bool> gate;
    m_held.append(gate);
    const bool reply = co_await gate.wait();
    co_return reply;
}

QCoro::Task<void> ScriptedWindowPlatform::toggleMaximize()
{
    calls.append(QStringLiteral("toggleMaximize"));
    maximized = !maximized;
    co_return;
}

void ScriptedWindowPlatform::releaseMaximized(int index, bool value)
{
    // Later gates move down: releasing index 0 twice answers two held calls in order. The index
    // must be below heldMaximized().
    SharedOutcome<bool> gate = m_held.takeAt(index);
    gate.setValue(value);
}

} // namespace velorune::testing
