/*
 * Counts down to a wall-clock time and then pauses playback, at once or when the track current at
 * that moment has ended. A start arms two tasks from the scheduler: a one-shot one that ends in
 * handleDeadline and a periodic one that refreshes the remaining time. State is an immutable
 * snapshot that publish swaps before it emits stateChanged. The tasks measure elapsed time but the
 * end is a clock time, so both paths ask the clock again before they act. In after-current-track
 * mode the deadline only begins a wait, which notifyCurrentTrackCompleted finishes.
 */
#include "features/playback/application/sleep_timer_controller.h"

#include "core/async/detached.h"
#include "core/util/errors.h"
#include "features/playback/domain/player_errors.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>

namespace velorune {

const std::shared_ptr<const SleepTimerState>& SleepTimerState::idle()
{
    // One shared instance: publish compares pointers, so going from idle to idle emits nothing.
    static const std::shared_ptr<const SleepTimerState> state = std::make_shared<const SleepTimerState>();
    return state;
}

namespace {

class QtSleepTimerTask final : public SleepTimerTask {
public:
    QtSleepTimerTask(std::chrono::microseconds interval, bool periodic, std::function<void()> callback)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setSingleShot(!periodic);
        // Round up: a deadline must not fire before its time.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(interval, std::chrono::microseconds(0)));
        // For example 1500 us becomes 2 ms, and a negative interval becomes 0, which fires on the
        // next pass of the event loop.
        m_timer.setInterval(ms);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(callback));
        m_timer.start();
    }

    void cancel() override { m_timer.stop(); }

private:
    QTimer m_timer;
};

// Calls the pause and waits for it; any failure is swallowed on purpose: the
// timer is already idle and nobody could act on it.
QCoro::Task<void> pauseSafely(SleepTimerController::PauseCallback callback)
{
    if (!callback)
        co_return;
    try {
        // callback is a by-value parameter, so it lives in the coroutine frame: a lambda coroutine
        // still reads its captures from the closure after a suspension.
        auto pausing = callback();
        co_await pausing;
    } catch (...) {
    }
}

QString describeTime(SleepTimerTimePoint time)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(Qt::ISODateWithMs);
}

} // namespace

// The returned task owns its timer, so the caller must keep it; dropping it ends the wait without
// a call.
std::unique_ptr<SleepTimerTask> SystemSleepTimerScheduler::schedule(std::chrono::microseconds delay,
                                                                    std::function<void()> callback)
{
    return std::make_unique<QtSleepTimerTask>(delay, false, std::move(callback));
}

std::unique_ptr<SleepTimerTask> SystemSleepTimerScheduler::schedulePeriodic(std::chrono::microseconds interval,
                                                                            std::function<void()> callback)
{
    return std::make_unique<QtSleepTimerTask>(interval, true, std::move(callback));
}

SleepTimerController::SleepTimerController(Callbacks callbacks, Clock clock,
                                           std::shared_ptr<SleepTimerScheduler> scheduler,
                                           std::chrono::microseconds countdownInterval)
    : m_callbacks(std::move(callbacks))
    , m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); }))
    , m_scheduler(scheduler ? std::move(scheduler) : std::make_shared<SystemSleepTimerScheduler>())
    , m_countdownInterval(countdownInterval)
    , m_state(SleepTimerState::idle())
{
}

SleepTimerController::~SleepTimerController()
{
    dispose();
}

void SleepTimerController::publish(std::shared_ptr<const SleepTimerState> next)
{
    if (m_disposed || next == m_state)
        return;
    m_state = std::move(next);
    Q_EMIT stateChanged();
}

std::chrono::microseconds SleepTimerController::remainingUntil(SleepTimerTimePoint endAt) const
{
    // The cast drops fractions of a microsecond, and an end already past gives 0 rather than a
    // negative time.
    const auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(endAt - m_clock());
    return std::max(remaining, std::chrono::microseconds(0));
}

void SleepTimerController::cancelTasks()
{
    if (m_deadlineTask)
        m_deadlineTask->cancel();
    if (m_countdownTask)
        m_countdownTask->cancel();
    m_deadlineTask.reset();
    m_countdownTask.reset();
}

std::unique_ptr<SleepTimerTask> SleepTimerController::scheduleDeadline(std::chrono::microseconds delay,
                                                                       quint64 generation)
{
    const QPointer<SleepTimerController> self(this);
    // The guarded pointer covers a controller destroyed before the call, the generation a timer
    // that has since been replaced.
    return m_scheduler->schedule(delay, [self, generation] {
        if (self)
            self->handleDeadline(generation);
    });
}

void SleepTimerController::startFor(std::chrono::microseconds duration, SleepTimerStopMode mode)
{
    if (duration <= std::chrono::microseconds(0)) {
        throw invalidArgument(QStringLiteral("duration"), QStringLiteral("Must be greater than zero."),
                              QString::number(duration.count()) + QStringLiteral("us"));
    }
    startUntil(m_clock() + duration, mode);
}

void SleepTimerController::startUntil(SleepTimerTimePoint endAt, SleepTimerStopMode mode)
{
    if (m_disposed)
        throw StateError(QStringLiteral("SleepTimerController has been disposed."));
    const std::chrono::microseconds remaining = remainingUntil(endAt);
    if (remaining < std::chrono::microseconds(1))
        throw invalidArgument(QStringLiteral("endAt"), QStringLiteral("Must be in the future."), describeTime(endAt));

    // Reached only after both checks have passed, so a refused start has not touched the running
    // timer.
    cancelTasks();
    const quint64 generation = ++m_generation;
    auto next = std::make_shared<SleepTimerState>();
    next->endAt = endAt;
    next->remaining = remaining;
    next->stopMode = mode;
    publish(std::move(next));

    m_deadlineTask = scheduleDeadline(remaining, generation);
    const QPointer<SleepTimerController> self(this);
    m_countdownTask = m_scheduler->schedulePeriodic(m_countdownInterval, [self, generation] {
        if (self)
            self->refreshCountdown(generation);
    });
}

void SleepTimerController::refreshCountdown(quint64 generation)
{
    // Entering the wait for a track end keeps the generation, so the missing endAt is what stops a
    // late tick there.
    if (m_disposed || generation != m_generation || !m_state->endAt)
        return;
    const std::chrono::microseconds remaining = remainingUntil(*m_state->endAt);
    if (remaining > std::chrono::microseconds(0)) {
        if (remaining != m_state->remaining)
            publish(std::make_shared<const SleepTimerState>(m_state->copyWith(remaining)));
        return;
    }
    // The wall clock may have jumped past the deadline.
    handleDeadline(generation);
}

void SleepTimerController::handleDeadline(quint64 generation)
{
    if (m_disposed || generation != m_generation || !m_state->endAt)
        return;
    const std::chrono::microseconds remaining = remainingUntil(*m_state->endAt);
    // A 10 minute timer whose clock is set back 2 minutes fires with 2 minutes left: a new
    // one-shot task covers those under the same generation, and the countdown is refreshed at
    // once.
    if (remaining >= std::chrono::microseconds(1)) {
        // Early by the wall clock (it was set back): wait for the rest.
        if (m_deadlineTask)
            m_deadlineTask->cancel();
        m_deadlineTask = scheduleDeadline(remaining, generation);
        refreshCountdown(generation);
        return;
    }
    // The call may come from the countdown tick, with the one-shot task still pending.
    cancelTasks();
    if (m_state->stopMode == SleepTimerStopMode::afterCurrentTrack) {
        // With no callback or no current track there is no end to wait for, so the pause below
        // follows at once.
        const std::optional<QString> current = m_callbacks.currentTrackId ? m_callbacks.currentTrackId() : std::nullopt;
        if (current) {
            auto waiting = std::make_shared<SleepTimerState>();
            waiting->stopMode = SleepTimerStopMode::afterCurrentTrack;
            waiting->isWaitingForTrackEnd = true;
            waiting->waitingTrackId = current;
            publish(std::move(waiting));
            return;
        }
    }
    // Idle is published before the pause starts, so listeners do not see an active timer while the
    // pause runs or after it fails.
    ++m_generation;
    publish(SleepTimerState::idle());
    runDetached(pauseSafely(m_callbacks.pause), QStringLiteral("sleep timer pause"));
}

QCoro::Task<void> SleepTimerController::notifyCurrentTrackCompleted(std::optional<QString> trackId)
{
    if (m_disposed || !m_state->isWaitingForTrackEnd)
        co_return;
    // While waiting for track 7, a report for track 8 or for no track is ignored and the wait goes
    // on.
    if (m_state->waitingTrackId && m_state->waitingTrackId != trackId)
        co_return;
    // Leaving the waiting state before the pause means that a second report of the same end
    // returns at the first check.
    cancelTasks();
    ++m_generation;
    publish(SleepTimerState::idle());
    // Copied: the controller may go while the pause runs.
    const PauseCallback callback = m_callbacks.pauseAfterCurrentTrack;
    auto pausing = pauseSafely(callback);
    co_await pausing;
}

void SleepTimerController::cancel()
{
    if (m_disposed)
        return;
    if (m_callbacks.onCancel)
        m_callbacks.onCancel();
    cancelTasks();
    ++m_generation;
    publish(SleepTimerState::idle());
}

void SleepTimerController::dispose()
{
    if (m_disposed)
        return;
    // Set first, so publish and late callbacks do nothing from here on; state() keeps the last
    // snapshot and no final stateChanged is emitted.
    m_disposed = true;
    cancelTasks();
    disconnect(this, &SleepTimerController::stateChanged, nullptr, nullptr);
}

} // namespace velorune
