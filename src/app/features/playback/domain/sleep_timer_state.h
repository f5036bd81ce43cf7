#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace velorune {

enum class SleepTimerStopMode { immediately, afterCurrentTrack };

using SleepTimerTimePoint = std::chrono::system_clock::time_point;

// A sleep timer's state. States are compared by identity: publishing the
// object that is already current notifies nobody.
struct SleepTimerState {
    // The wall-clock deadline while counting; none when idle or waiting.
    std::optional<SleepTimerTimePoint> endAt;
    // Never negative; zero when idle or waiting.
    std::chrono::microseconds remaining{0};
    SleepTimerStopMode stopMode = SleepTimerStopMode::immediately;
    // The deadline passed in afterCurrentTrack mode; the current track must end.
    bool isWaitingForTrackEnd = false;
    std::optional<QString> waitingTrackId;

    // The controls show the active view exactly when this holds.
    bool isActive() const { return endAt.has_value() || isWaitingForTrackEnd; }

    SleepTimerState copyWith(std::chrono::microseconds newRemaining) const
    {
        SleepTimerState copy = *this;
        copy.remaining = newRemaining;
        return copy;
    }

    // The one idle state every reset publishes.
    static const std::shared_ptr<const SleepTimerState>& idle();
};

} // namespace velorune
