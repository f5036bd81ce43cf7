#pragma once

#include "features/playback/domain/sleep_timer_state.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <memory>

namespace velorune {

class SleepTimerTask {
public:
    virtual ~SleepTimerTask() = default;
    virtual void cancel() = 0;
};

// How the engine asks for timers (elapsed time, not wall-clock time).
class SleepTimerScheduler {
public:
    virtual ~SleepTimerScheduler() = default;
    virtual std::unique_ptr<SleepTimerTask> schedule(std::chrono::microseconds delay,
                                                     std::function<void()> callback) = 0;
    virtual std::unique_ptr<SleepTimerTask> schedulePeriodic(std::chrono::microseconds interval,
                                                             std::function<void()> callback) = 0;
};

// The event loop's timers.
class SystemSleepTimerScheduler final : public SleepTimerScheduler {
public:
    std::unique_ptr<SleepTimerTask> schedule(std::chrono::microseconds delay, std::function<void()> callback) override;
    std::unique_ptr<SleepTimerTask> schedulePeriodic(std::chrono::microseconds interval,
                                                     std::function<void()> callback) override;
};

// Pauses playback at a chosen moment, or once the track that is current then
// has finished. It knows nothing of players: its owner gives it the current
// item id, the two pause callbacks, and reports finished items.
//
// Every start, cancel, finished wait and immediate pause moves to a new
// generation, so timer callbacks still queued from an older one do nothing.
class SleepTimerController final : public QObject {
    Q_OBJECT

public:
    using CurrentTrackId = std::function<std::optional<QString>()>;
    using PauseCallback = std::function<QCoro::Task<void>()>;
    using Clock = std::function<SleepTimerTimePoint()>;

    struct Callbacks {
        CurrentTrackId currentTrackId;
        PauseCallback pauseAfterCurrentTrack;
        PauseCallback pause;
        std::function<void()> onCancel;
    };

    explicit SleepTimerController(Callbacks callbacks, Clock clock = {},
                                  std::shared_ptr<SleepTimerScheduler> scheduler = {},
                                  std::chrono::microseconds countdownInterval = std::chrono::seconds(1));
    ~SleepTimerController() override;

    const std::shared_ptr<const SleepTimerState>& state() const { return m_state; }

    // ArgumentError "Must be greater than zero." (duration) for a duration
    // that is not positive; otherwise startUntil(now + duration).
    void startFor(std::chrono::microseconds duration, SleepTimerStopMode mode);
    // StateError once disposed; ArgumentError "Must be in the future." (endAt)
    // when less than 1 microsecond remains. A refused start leaves a running
    // timer as it was; an accepted one replaces it.
    void startUntil(SleepTimerTimePoint endAt, SleepTimerStopMode mode);
    // Calls onCancel (always), then back to idle without pausing.
    void cancel();
    // The owner reports that an item ended; completes when any pause it
    // causes has completed. Pause failures are swallowed.
    QCoro::Task<void> notifyCurrentTrackCompleted(std::optional<QString> trackId);
    void dispose();
    bool isDisposed() const { return m_disposed; }

Q_SIGNALS:
    void stateChanged();

private:
    void publish(std::shared_ptr<const SleepTimerState> next);
    std::chrono::microseconds remainingUntil(SleepTimerTimePoint endAt) const;
    void cancelTasks();
    void refreshCountdown(quint64 generation);
    void handleDeadline(quint64 generation);
    std::unique_ptr<SleepTimerTask> scheduleDeadline(std::chrono::microseconds delay, quint64 generation);

    Callbacks m_callbacks;
    Clock m_clock;
    std::shared_ptr<SleepTimerScheduler> m_scheduler;
    std::chrono::microseconds m_countdownInterval;
    std::shared_ptr<const SleepTimerState> m_state;
    std::unique_ptr<SleepTimerTask> m_deadlineTask;
    std::unique_ptr<SleepTimerTask> m_countdownTask;
    quint64 m_generation = 0;
    bool m_disposed = false;
};

} // namespace velorune
