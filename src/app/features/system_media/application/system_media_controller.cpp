/*
 * Decides which media state changes are worth sending to the system's controls and sends them one
 * call at a time. The sync methods compare what they are given with the last accepted state, store
 * it, and hand an update to the presentation queue, where a waiting update is overwritten by a
 * newer one. Buttons and seeks take the other way, through a second queue to the callbacks. Queued
 * presentation steps hold the shared block and not the controller, so they can outlive it; after
 * dispose they find the flag set and make no platform call.
 */
#include "features/system_media/application/system_media_controller.h"

#include "core/async/detached.h"
#include "core/diagnostics/diag_log.h"

#include <QTimer>

#include <cstdlib>

namespace velorune {

namespace {

QCoro::Task<void> finished()
{
    co_return;
}

// The outcome is taken by value, so the coroutine's frame keeps it while it waits.
QCoro::Task<void> waitFor(SharedOutcome<void> outcome)
{
    auto waiting = outcome.wait();
    co_await waiting;
}

void logFallback(const std::exception_ptr& error)
{
    DiagLog::warn(QStringLiteral("system_media"), QStringLiteral("fallback_after_error"),
                  {.error = DiagLog::errorText(error)});
}

} // namespace

// What queued steps may still reach after the controller is gone.
struct SystemMediaController::Shared {
    // Held here as well as by its provider, so a step still running has a platform to call after
    // the controller is destroyed.
    std::shared_ptr<SystemMediaPlatform> platform;
    // Set once by dispose and read by each presentation step when its turn comes, not when it is
    // queued.
    bool disposed = false;
    // Presentation calls made and not finished.
    int unfinished = 0;
    // The newest presentation for the update still waiting its turn: later
    // changes go with it instead of queueing a step of their own.
    std::optional<SystemMediaState> waitingUpdate;
    // Completion of the step that will send the waiting update; callers whose changes were merged
    // into it wait on the same outcome.
    SharedOutcome<void> waitingUpdateDone;
};

// An empty clock falls back to the system clock. The listeners are registered last, when the
// members their handlers use exist.
SystemMediaController::SystemMediaController(std::shared_ptr<SystemMediaPlatform> platform, Callbacks callbacks,
                                             Clock clock)
    : m_shared(std::make_shared<Shared>(Shared{std::move(platform), false}))
    , m_callbacks(std::move(callbacks))
    , m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); }))
    , m_lyricTimer(std::make_unique<QTimer>())
{
    m_lyricTimer->setSingleShot(true);
    // Qt's default coarse timer may be off by about five percent; the lyric interval is counted in
    // milliseconds.
    m_lyricTimer->setTimerType(Qt::PreciseTimer);
    // Sends the lyric that was held back. The state may have been cleared since the timer started,
    // and queueUpdate needs one, hence the test.
    QObject::connect(m_lyricTimer.get(), &QTimer::timeout, m_lyricTimer.get(), [this] {
        if (isDisposed() || !m_state)
            return;
        m_lastLyricPushAt = m_clock();
        auto pushing = queueUpdate();
    });
    // Both listeners capture this, so the handles must be dropped before the controller goes;
    // dispose, which the destructor calls, does that.
    m_actionListener = m_shared->platform->listenActions([this](SystemMediaAction action) { handleAction(action); });
    m_seekListener =
        m_shared->platform->listenSeekRequests([this](std::chrono::microseconds position) { handleSeek(position); });
}

SystemMediaController::~SystemMediaController()
{
    auto disposing = dispose();
}

bool SystemMediaController::isDisposed() const
{
    return m_shared->disposed;
}

// A call runs at once while none before it is unfinished: a queued step
// starts a turn of the event loop after the one before, and a turn can wait
// behind a frame of the window. One that waits on something holds back
// those that come after it.
SharedOutcome<void> SystemMediaController::runPresentation(PlatformCall call)
{
    const std::shared_ptr<Shared> shared = m_shared;
    const SharedOutcome<void> done;
    // The lambda captures nothing on purpose: a coroutine copies its parameters into its frame,
    // while captures would live just as long as the lambda object.
    const auto step = [](std::shared_ptr<Shared> shared, PlatformCall call, SharedOutcome<void> done) -> QCoro::Task<void> {
        if (!shared->disposed) {
            try {
                auto running = call(*shared->platform);
                co_await running;
            } catch (...) {
                // The error stops here, so the outcome still settles with a value and the steps
                // behind this one get their turn.
                logFallback(std::current_exception());
            }
        }
        // Counted down before the outcome settles, so a waiter that resumes from it and makes a
        // new call no longer finds this one counted.
        --shared->unfinished;
        done.setValue();
    };
    // The first call sees 0 and starts right here; one made while it is unfinished sees 1 and goes
    // to the queue.
    if (shared->unfinished++ == 0) {
        runDetached(step(shared, std::move(call), done), QStringLiteral("system media presentation"));
        if (!done.isSettled()) {
            // The call is already running outside the queue, so a placeholder that waits for its
            // end takes its place there. Without it, the next queued call would start beside it.
            auto holding = m_syncQueue.enqueue([done]() -> QCoro::Task<void> {
                auto finishing = done.wait();
                co_await finishing;
            });
            runDetached(std::move(holding), QStringLiteral("system media presentation"));
        }
    } else {
        auto queued = m_syncQueue.enqueue([step, shared, call = std::move(call), done]() { return step(shared, call, done); });
        runDetached(std::move(queued), QStringLiteral("system media presentation"));
    }
    return done;
}

QCoro::Task<void> SystemMediaController::enqueuePresentation(PlatformCall call)
{
    return waitFor(runPresentation(std::move(call)));
}

// An update still waiting its turn takes the changes that come meanwhile.
QCoro::Task<void> SystemMediaController::queueUpdate()
{
    // Needs m_state to be set. If an update is running, a second waits its turn and a third
    // arrives, the third replaces the second: the platform gets the first and the third.
    const std::shared_ptr<Shared> shared = m_shared;
    const bool waiting = shared->waitingUpdate.has_value();
    shared->waitingUpdate = *m_state;
    if (!waiting) {
        shared->waitingUpdateDone = runPresentation([shared](SystemMediaPlatform& platform) {
            // The slot is emptied as the platform call is made, so a change that arrives during
            // the call queues a new update instead of being merged into one already sent.
            return platform.update(*std::exchange(shared->waitingUpdate, std::nullopt));
        });
    }
    return waitFor(shared->waitingUpdateDone);
}

// Example while playing: 10000 ms was sent 500 ms ago, so 10500 is expected. A next position of
// 10500 is skipped, as 500 is under the 750 ms interval; 15000 is 4500 off, beyond the 1000 ms
// tolerance, and is sent.
bool SystemMediaController::shouldSkipSync(const SystemMediaState& next) const
{
    if (!m_state || !m_state->matchesPresentation(next))
        return false;
    // The same position with the same presentation brings no news, however long ago the last sync
    // was.
    if (m_state->positionMs == next.positionMs)
        return true;
    if (!m_lastSyncAt)
        return false;
    const auto elapsed = m_clock() - *m_lastSyncAt;
    // Only steady progress waits: a position away from where playback should
    // stand (a seek) goes out at once, so the desktop hears of it in time.
    const bool advancing = m_state->status == QStringLiteral("playing") && !m_state->isLoading;
    // Paused or loading playback is expected to stand still, so the elapsed time counts just while
    // it advances.
    const qint64 expected =
        m_state->positionMs
        + (advancing ? std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() : 0);
    if (std::abs(next.positionMs - expected) > kPositionJumpTolerance.count())
        return false;
    return elapsed < kPositionSyncInterval;
}

void SystemMediaController::cancelLyricTimer()
{
    m_lyricTimer->stop();
}

QCoro::Task<void> SystemMediaController::syncState(std::optional<SystemMediaState> next)
{
    if (isDisposed())
        return finished();
    if (!next) {
        cancelLyricTimer();
        if (!m_state)
            return finished();
        // With the times gone too, the next presentation is not measured against the one cleared,
        // and its first lyric change does not wait.
        m_state.reset();
        m_lastSyncAt.reset();
        m_lastLyricPushAt.reset();
        return enqueuePresentation([](SystemMediaPlatform& platform) { return platform.clear(); });
    }
    // A skipped state is not stored: m_state and m_lastSyncAt must stay a matching pair, since the
    // expected position is worked out from both.
    if (shouldSkipSync(*next))
        return finished();
    m_state = std::move(next);
    m_lastSyncAt = m_clock();
    return queueUpdate();
}

QCoro::Task<void> SystemMediaController::syncCurrentLyric(QString lyric)
{
    lyric = lyric.trimmed();
    if (isDisposed() || lyric == m_currentLyric)
        return finished();
    m_currentLyric = lyric;
    if (!m_state || m_state->mediaKind != QStringLiteral("music"))
        return finished();
    // Stored even when the push is delayed, so an update sent for another reason meanwhile already
    // carries the new lyric.
    m_state = m_state->copyWith({.currentLyric = lyric});
    const auto now = m_clock();
    // With no push yet, the whole interval counts as elapsed and the first lyric goes out at once.
    const auto elapsed = m_lastLyricPushAt ? now - *m_lastLyricPushAt
                                           : std::chrono::system_clock::duration(kLyricPushInterval);
    cancelLyricTimer();
    // An empty lyric is not held back, so an ended line does not linger. Otherwise a change 120 ms
    // after the last push waits 180 ms, and a newer one in that time restarts the timer for what
    // is left.
    if (lyric.isEmpty() || elapsed >= kLyricPushInterval) {
        m_lastLyricPushAt = now;
        return queueUpdate();
    }
    // Rounded up to whole milliseconds, so the timer is not set to less than the rest of the
    // interval.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(kLyricPushInterval - elapsed);
    m_lyricTimer->start(wait);
    return finished();
}

QCoro::Task<void> SystemMediaController::syncDesktopLyricsEnabled(bool enabled)
{
    if (isDisposed() || enabled == m_desktopLyricsEnabled)
        return finished();
    m_desktopLyricsEnabled = enabled;
    if (!m_state || m_state->mediaKind != QStringLiteral("music"))
        return finished();
    m_state = m_state->copyWith({.desktopLyricsEnabled = enabled});
    return queueUpdate();
}

// Compared with the state itself and not tied to music, so it applies to an audiobook presentation
// too.
QCoro::Task<void> SystemMediaController::syncLyricsAboveTitle(bool enabled)
{
    if (isDisposed() || !m_state || m_state->lyricsAboveTitle == enabled)
        return finished();
    m_state = m_state->copyWith({.lyricsAboveTitle = enabled});
    return queueUpdate();
}

QCoro::Task<void> SystemMediaController::syncConcurrentPlaybackEnabled(bool enabled)
{
    if (isDisposed())
        return finished();
    return enqueuePresentation(
        [enabled](SystemMediaPlatform& platform) { return platform.setConcurrentPlaybackEnabled(enabled); });
}

QCoro::Task<void> SystemMediaController::dispose()
{
    if (isDisposed())
        return finished();
    // The flag comes first, so steps still queued see it. A platform call already under way is not
    // interrupted.
    m_shared->disposed = true;
    cancelLyricTimer();
    m_actionListener.reset();
    m_seekListener.reset();
    return finished();
}

void SystemMediaController::handleAction(SystemMediaAction action)
{
    if (isDisposed())
        return;
    // The callback is picked and copied now but run when its turn comes, after the actions and
    // seeks queued before it.
    Action callback;
    switch (action) {
    case SystemMediaAction::primaryCustom:
        callback = m_callbacks.onPrimaryCustom;
        break;
    case SystemMediaAction::previous:
        callback = m_callbacks.onPrevious;
        break;
    case SystemMediaAction::play:
        callback = m_callbacks.onPlay;
        break;
    case SystemMediaAction::pause:
        callback = m_callbacks.onPause;
        break;
    case SystemMediaAction::next:
        callback = m_callbacks.onNext;
        break;
    case SystemMediaAction::secondaryCustom:
        callback = m_callbacks.onSecondaryCustom;
        break;
    }
    const std::shared_ptr<Shared> shared = m_shared;
    auto routed = m_actionQueue.enqueue([shared, callback = std::move(callback)]() -> QCoro::Task<void> {
        try {
            if (callback) {
                auto running = callback();
                co_await running;
            }
        } catch (...) {
            logFallback(std::current_exception());
        }
        // The callback may have taken long enough for the controller to be disposed. Otherwise the
        // refresh follows even when the callback failed.
        if (shared->disposed)
            co_return;
        try {
            auto refreshing = shared->platform->refresh();
            co_await refreshing;
        } catch (...) {
            logFallback(std::current_exception());
        }
    });
}

// Shares the queue with the actions, so a seek waits for a button press still being handled. No
// refresh follows it.
void SystemMediaController::handleSeek(std::chrono::microseconds position)
{
    if (isDisposed())
        return;
    auto onSeek = m_callbacks.onSeek;
    auto routed = m_actionQueue.enqueue([onSeek = std::move(onSeek), position]() -> QCoro::Task<void> {
        try {
            if (onSeek) {
                auto running = onSeek(position);
                co_await running;
            }
        } catch (...) {
            logFallback(std::current_exception());
        }
    });
}

} // namespace velorune
