/*
 * Connects the title bar to the window platform: button presses become detached host calls, and
 * the host's answers update the maximized property. The platform is fetched once in onAttached();
 * if that fails the pointer stays null and the actions do nothing. Coroutines that return to the
 * model after an await first check a liveness token, since the model may be gone by then. Bounds
 * syncs are numbered by m_version, and an older one gives up when a newer one has started.
 */
#include "features/windows/presentation/window_title_bar_model.h"

#include "core/async/detached.h"
#include "core/diagnostics/diag_log.h"
#include "features/windows/data/method_channel_windows_window_platform.h"

#include <cmath>
#include <exception>

namespace velorune {
namespace {

const QString kModule = QStringLiteral("window_title_bar");

// A failed window call ends that action; the title bar keeps what it had.
void runAction(QCoro::Task<void> action, const QString& what)
{
    // The lambda captures nothing and takes its data as parameters: parameters are kept in the
    // coroutine's frame, whereas captures would die with the temporary lambda.
    runDetached(
        [](QCoro::Task<void> inner, QString name) -> QCoro::Task<void> {
            try {
                co_await inner;
            } catch (...) {
                DiagLog::warn(kModule, name, {.error = DiagLog::errorText(std::current_exception())});
            }
        }(std::move(action), what),
        what);
}

// Expects a finite product within int32 range, since the result of lround is narrowed.
std::int32_t physical(qreal logical, qreal ratio)
{
    return static_cast<std::int32_t>(std::lround(logical * ratio));
}

} // namespace

WindowTitleBarModel::WindowTitleBarModel(QObject* parent)
    : ViewModel(parent)
{
}

WindowTitleBarModel::~WindowTitleBarModel() = default;

void WindowTitleBarModel::onAttached()
{
    try {
        m_platform = ref().read(windowsWindowPlatformProvider);
    } catch (...) {
        // Without the host's channel the bar only draws.
        DiagLog::warn(kModule, QStringLiteral("window_channel_unavailable"),
                      {.error = DiagLog::errorText(std::current_exception())});
        return;
    }
    // Shared ownership keeps the platform alive while the host answers, even if the model is
    // destroyed meanwhile.
    const std::shared_ptr<WindowsWindowPlatform> platform = m_platform;
    const LivenessToken alive = liveness();
    runAction(
        [](WindowTitleBarModel* self, std::shared_ptr<WindowsWindowPlatform> held,
           LivenessToken token) -> QCoro::Task<void> {
            // The raw self pointer may dangle after the await, so the token is tested before it is
            // used.
            auto asking = held->isMaximized();
            const bool maximized = co_await asking;
            if (token)
                self->setMaximized(maximized);
        }(this, platform, alive),
        QStringLiteral("title_bar_is_maximized"));
}

void WindowTitleBarModel::setMaximized(bool maximized)
{
    // Syncs and toggles report the state again and again; the signal is sent only when it differs.
    if (maximized == m_maximized)
        return;
    m_maximized = maximized;
    Q_EMIT maximizedChanged();
}

// Scales and rounds the edges, not the size, so neighbours share a border. At ratio 1.5 a button
// from 33 to 80 becomes 50 (from 49.5) to 120, and the next one starting at 80 also starts at 120;
// a rounded width of 71 would end at 121.
WindowHitRect WindowTitleBarModel::physicalRect(const QRectF& logical, qreal ratio)
{
    return WindowHitRect{physical(logical.left(), ratio), physical(logical.top(), ratio),
                         physical(logical.left() + logical.width(), ratio),
                         physical(logical.top() + logical.height(), ratio)};
}

void WindowTitleBarModel::minimize()
{
    if (m_platform)
        runAction(m_platform->minimize(), QStringLiteral("title_bar_minimize"));
}

void WindowTitleBarModel::startDragging()
{
    if (m_platform)
        runAction(m_platform->startDragging(), QStringLiteral("title_bar_start_dragging"));
}

void WindowTitleBarModel::requestClose()
{
    if (m_platform)
        runAction(m_platform->requestClose(), QStringLiteral("title_bar_request_close"));
}

void WindowTitleBarModel::toggleMaximize()
{
    runAction(toggleMaximizeNow(), QStringLiteral("title_bar_toggle_maximize"));
}

QCoro::Task<void> WindowTitleBarModel::toggleMaximizeNow()
{
    // Members are copied before the first await, after which this object may no longer exist.
    const std::shared_ptr<WindowsWindowPlatform> platform = m_platform;
    if (!platform)
        co_return;
    const LivenessToken alive = liveness();
    auto toggling = platform->toggleMaximize();
    co_await toggling;
    if (!alive)
        co_return;
    // The button changes on the host's word, never on a guess.
    auto asking = platform->isMaximized();
    const bool maximized = co_await asking;
    if (alive)
        setMaximized(maximized);
}

void WindowTitleBarModel::syncHitTestBounds(QRectF titleBar, QRectF maximize, QRectF minimize, QRectF close,
                                            qreal ratio)
{
    runAction(syncHitTestBoundsNow(titleBar, maximize, minimize, close, ratio),
              QStringLiteral("title_bar_hit_test_sync"));
}

QCoro::Task<void> WindowTitleBarModel::syncHitTestBoundsNow(QRectF titleBar, QRectF maximize, QRectF minimize,
                                                            QRectF close, qreal ratio)
{
    // Without a platform it returns before numbering, so m_version counts only syncs that could
    // reach the host.
    const std::shared_ptr<WindowsWindowPlatform> platform = m_platform;
    if (!platform)
        co_return;
    // Numbered before the first await. If sync 7 is waiting when sync 8 starts, 7 resumes, finds
    // m_version at 8 and stops.
    const std::int64_t version = ++m_version;
    const LivenessToken alive = liveness();
    auto asking = platform->isMaximized();
    const bool maximized = co_await asking;
    // Only the newest sync goes on.
    if (!alive || version != m_version)
        co_return;
    // Done before the rectangles are checked, so the button follows the host even while nothing is
    // laid out.
    setMaximized(maximized);
    // One rectangle without a positive width and height holds back the whole set, so the host
    // keeps the bounds it had.
    for (const QRectF* rect : {&titleBar, &maximize, &minimize, &close}) {
        if (rect->isEmpty())
            co_return;
    }
    auto sending = platform->setHitTestBounds(physicalRect(titleBar, ratio), physicalRect(maximize, ratio),
                                              physicalRect(minimize, ratio), physicalRect(close, ratio), version);
    co_await sending;
}

} // namespace velorune
