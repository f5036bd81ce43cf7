#pragma once

#include <QString>

namespace velorune {

enum class PlaybackStatus { idle, loading, playing, paused, completed, stopped, error };

// The music player's snapshot, as far as the application frame reads it.
struct PlaybackState {
    PlaybackStatus status = PlaybackStatus::idle;

    bool isPlaying() const { return status == PlaybackStatus::playing; }
    bool operator==(const PlaybackState&) const = default;
};

} // namespace velorune
