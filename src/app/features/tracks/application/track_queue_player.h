#pragma once

// What the track actions ask of the music player: what is current, and the
// calls that play tracks or put them in the queue. The provider forwards to
// the music player; tests put a recorder in its place.

#include "core/state/provider.h"
#include "features/tracks/domain/track.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace velorune {

class TrackQueuePlayer {
public:
    virtual ~TrackQueuePlayer() = default;

    // The track being played or paused.
    virtual std::optional<Track> currentTrack() = 0;
    // Plays the track within the current queue.
    virtual QCoro::Task<void> select(Track track) = 0;
    // Replaces the queue and plays the track at startIndex.
    virtual QCoro::Task<void> setQueue(QList<Track> tracks, int startIndex) = 0;
    // Replaces the queue by the ids and plays the initial one.
    virtual QCoro::Task<void> setQueueTrackIds(QStringList ids, QString initialTrackId, QList<Track> knownTracks) = 0;
    // False when the track was queued already.
    virtual QCoro::Task<bool> addToQueue(Track track) = 0;
    // False when it is the current track.
    virtual QCoro::Task<bool> playNext(Track track) = 0;
};

extern const Provider<std::shared_ptr<TrackQueuePlayer>> trackQueuePlayerProvider;

} // namespace velorune
