#pragma once

// The music player's published snapshot, its play mode and its status.

#include "features/tracks/domain/track.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace velorune {

// Declaration order matters: code switches on the index.
enum class PlaybackMode { sequential, repeatOne, shuffle, repeatAll };

// Only the names matter outside the player; no behaviour depends on the order.
enum class PlaybackStatus { idle, loading, playing, paused, completed, stopped, error };

// "repeatAll"; the bare name is what the system media state publishes.
QString playbackModeName(PlaybackMode mode);
// "PlaybackMode.repeatAll", the form inside log lines.
QString playbackModeText(PlaybackMode mode);
// The user's cycle: sequential, repeatAll, repeatOne, shuffle, sequential.
PlaybackMode nextPlaybackMode(PlaybackMode mode);

QString playbackStatusName(PlaybackStatus status);
QString playbackStatusText(PlaybackStatus status);

struct PlaybackState;

// The arguments of PlaybackState::copyWith: an absent member keeps the old
// value; the flags empty what an absent argument cannot.
struct PlaybackStatePatch {
    std::optional<Track> currentTrack;
    std::optional<QList<Track>> queue;
    std::optional<QStringList> queueTrackIds;
    std::optional<QHash<QString, Track>> queueTrackCache;
    std::optional<int> currentIndex;
    std::optional<PlaybackMode> playbackMode;
    std::optional<PlaybackStatus> status;
    std::optional<std::chrono::microseconds> position;
    std::optional<std::chrono::microseconds> duration;
    std::optional<std::chrono::microseconds> buffer;
    std::optional<bool> isBuffering;
    std::optional<QString> audioFormat;
    std::optional<qint64> sampleRateHz;
    std::optional<double> bitrateKbps;
    std::optional<bool> isTranscoding;
    std::optional<QString> errorMessage;
    // No current track, whatever currentTrack says.
    bool clearTrack = false;
    // No error message, whatever errorMessage says.
    bool clearError = false;
    // Format, sample rate and bitrate come from this patch only.
    bool clearAudioMetadata = false;
};

// One snapshot of the music player. It has no value equality on purpose:
// every publication notifies every listener, even when nothing changed.
// Readers that want fewer updates select a narrow value.
struct PlaybackState {
    std::optional<Track> currentTrack;
    // The resolved queue: the cached records of queueTrackIds, in order, ids
    // without a record left out (positions need not line up).
    QList<Track> queue;
    // The authoritative order: trimmed, non-empty, distinct ids.
    QStringList queueTrackIds;
    QHash<QString, Track> queueTrackCache;
    // Into queueTrackIds; -1 for none. Readers check its range.
    int currentIndex = -1;
    PlaybackMode playbackMode = PlaybackMode::repeatAll;
    PlaybackStatus status = PlaybackStatus::idle;
    // Media time, also for a stream that begins inside the media.
    std::chrono::microseconds position{0};
    std::chrono::microseconds duration{0};
    std::chrono::microseconds buffer{0};
    bool isBuffering = false;
    std::optional<QString> audioFormat;
    std::optional<qint64> sampleRateHz;
    std::optional<double> bitrateKbps;
    bool isTranscoding = false;
    std::optional<QString> errorMessage;

    PlaybackState copyWith(const PlaybackStatePatch& patch) const;

    // queueTrackIds, or the ids of queue when there are none.
    QStringList effectiveQueueTrackIds() const;
    // queueTrackCache, or queue by id (a later track replaces an earlier one).
    QHash<QString, Track> effectiveQueueTrackCache() const;
    bool canSkipNext() const;
    bool canSkipPrevious() const;

    bool isPlaying() const { return status == PlaybackStatus::playing; }
};

} // namespace velorune
