/*
 * Names and cycles the play modes and statuses, and derives new snapshots and queue answers from a
 * PlaybackState. copyWith builds the new snapshot from the old one plus a patch and leaves the
 * original unchanged. The skip checks take the queue's length from effectiveQueueTrackIds, so they
 * also work on a snapshot that carries only resolved tracks.
 */
#include "features/playback/domain/playback_state.h"

namespace velorune {

QString playbackModeName(PlaybackMode mode)
{
    switch (mode) {
    case PlaybackMode::sequential:
        return QStringLiteral("sequential");
    case PlaybackMode::repeatOne:
        return QStringLiteral("repeatOne");
    case PlaybackMode::shuffle:
        return QStringLiteral("shuffle");
    // This case leaves the switch so that the return after it also covers a value outside the
    // enum.
    case PlaybackMode::repeatAll:
        break;
    }
    return QStringLiteral("repeatAll");
}

QString playbackModeText(PlaybackMode mode)
{
    return QStringLiteral("PlaybackMode.") + playbackModeName(mode);
}

// Spelled out because the cycle differs from the declaration order: repeatAll follows sequential
// but is declared last.
PlaybackMode nextPlaybackMode(PlaybackMode mode)
{
    switch (mode) {
    case PlaybackMode::sequential:
        return PlaybackMode::repeatAll;
    case PlaybackMode::repeatAll:
        return PlaybackMode::repeatOne;
    case PlaybackMode::repeatOne:
        return PlaybackMode::shuffle;
    case PlaybackMode::shuffle:
        break;
    }
    return PlaybackMode::sequential;
}

QString playbackStatusName(PlaybackStatus status)
{
    switch (status) {
    case PlaybackStatus::idle:
        return QStringLiteral("idle");
    case PlaybackStatus::loading:
        return QStringLiteral("loading");
    case PlaybackStatus::playing:
        return QStringLiteral("playing");
    case PlaybackStatus::paused:
        return QStringLiteral("paused");
    case PlaybackStatus::completed:
        return QStringLiteral("completed");
    case PlaybackStatus::stopped:
        return QStringLiteral("stopped");
    case PlaybackStatus::error:
        break;
    }
    return QStringLiteral("error");
}

QString playbackStatusText(PlaybackStatus status)
{
    return QStringLiteral("PlaybackStatus.") + playbackStatusName(status);
}

PlaybackState PlaybackState::copyWith(const PlaybackStatePatch& patch) const
{
    PlaybackState next = *this;
    if (patch.clearTrack)
        next.currentTrack.reset();
    else if (patch.currentTrack)
        next.currentTrack = patch.currentTrack;
    if (patch.queue)
        next.queue = *patch.queue;
    if (patch.queueTrackIds)
        next.queueTrackIds = *patch.queueTrackIds;
    if (patch.queueTrackCache)
        next.queueTrackCache = *patch.queueTrackCache;
    // A patch value of false, 0 or -1 still counts as set, since value_or tests for presence; a
    // currentIndex of -1 is how a patch deselects the current entry.
    next.currentIndex = patch.currentIndex.value_or(currentIndex);
    next.playbackMode = patch.playbackMode.value_or(playbackMode);
    next.status = patch.status.value_or(status);
    next.position = patch.position.value_or(position);
    next.duration = patch.duration.value_or(duration);
    next.buffer = patch.buffer.value_or(buffer);
    next.isBuffering = patch.isBuffering.value_or(isBuffering);
    // With the flag set, all three are assigned even when absent: a patch holding only audioFormat
    // "flac" empties the old sample rate and bitrate. Without the flag those two would stay beside
    // the new format.
    if (patch.clearAudioMetadata) {
        next.audioFormat = patch.audioFormat;
        next.sampleRateHz = patch.sampleRateHz;
        next.bitrateKbps = patch.bitrateKbps;
    } else {
        if (patch.audioFormat)
            next.audioFormat = patch.audioFormat;
        if (patch.sampleRateHz)
            next.sampleRateHz = patch.sampleRateHz;
        if (patch.bitrateKbps)
            next.bitrateKbps = patch.bitrateKbps;
    }
    next.isTranscoding = patch.isTranscoding.value_or(isTranscoding);
    if (patch.clearError)
        next.errorMessage.reset();
    else if (patch.errorMessage)
        next.errorMessage = patch.errorMessage;
    return next;
}

QStringList PlaybackState::effectiveQueueTrackIds() const
{
    if (!queueTrackIds.isEmpty())
        return queueTrackIds;
    // The fallback keeps order and repeats: tracks a, b, a give three ids, while
    // effectiveQueueTrackCache makes two entries of them.
    QStringList ids;
    ids.reserve(queue.size());
    for (const Track& track : queue)
        ids.append(track.id);
    return ids;
}

QHash<QString, Track> PlaybackState::effectiveQueueTrackCache() const
{
    if (!queueTrackCache.isEmpty())
        return queueTrackCache;
    QHash<QString, Track> cache;
    for (const Track& track : queue)
        cache.insert(track.id, track);
    return cache;
}

bool PlaybackState::canSkipNext() const
{
    const qsizetype length = effectiveQueueTrackIds().size();
    if (!currentTrack || length == 0)
        return false;
    // These modes need a second track, not a later position, so currentIndex is not consulted.
    if (playbackMode == PlaybackMode::shuffle || playbackMode == PlaybackMode::repeatAll)
        return length > 1;
    // repeatOne is judged like sequential here. Of three tracks, index 1 can go on (1 < 2), index
    // 2 cannot, and -1 fails the lower bound.
    return currentIndex >= 0 && currentIndex < length - 1;
}

bool PlaybackState::canSkipPrevious() const
{
    const qsizetype length = effectiveQueueTrackIds().size();
    if (!currentTrack || length == 0)
        return false;
    // Comes before the checks on length and index because any elapsed time is enough, even on the
    // first or sole track. At position zero, index 0 in sequential mode gives false.
    if (position > std::chrono::microseconds::zero())
        return true;
    if (playbackMode == PlaybackMode::shuffle || playbackMode == PlaybackMode::repeatAll)
        return length > 1;
    return currentIndex >= 1;
}

} // namespace velorune
