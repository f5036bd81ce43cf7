/*
 * Adapts the player controller to the small interface the track actions use. Calls pass straight
 * through with their arguments moved, and the controller's task is returned as it is, so its
 * result or exception reaches whoever awaits it.
 */
#include "features/tracks/application/track_queue_player.h"

#include "features/playback/application/player_controller.h"

namespace velorune {

namespace {

// The music player itself.
class MusicPlayerQueue final : public TrackQueuePlayer {
public:
    explicit MusicPlayerQueue(std::shared_ptr<PlayerController> player)
        : m_player(std::move(player))
    {
    }

    // Reads the player state anew at each call and caches nothing, so a caller that waited in
    // between should ask again.
    std::optional<Track> currentTrack() override { return m_player->state().currentTrack; }
    QCoro::Task<void> select(Track track) override { return m_player->select(std::move(track)); }
    QCoro::Task<void> setQueue(QList<Track> tracks, int startIndex) override
    {
        return m_player->setQueue(std::move(tracks), startIndex);
    }
    QCoro::Task<void> setQueueTrackIds(QStringList ids, QString initialTrackId, QList<Track> knownTracks) override
    {
        return m_player->setQueueTrackIds(std::move(ids), std::move(initialTrackId), std::move(knownTracks));
    }
    QCoro::Task<bool> addToQueue(Track track) override { return m_player->addToQueue(std::move(track)); }
    QCoro::Task<bool> playNext(Track track) override { return m_player->playNext(std::move(track)); }

private:
    // Shared ownership: whoever holds this adapter across an await also keeps the controller
    // object alive.
    std::shared_ptr<PlayerController> m_player;
};

} // namespace

const Provider<std::shared_ptr<TrackQueuePlayer>> trackQueuePlayerProvider(
    QStringLiteral("trackQueuePlayerProvider"), [](Ref& ref) -> std::shared_ptr<TrackQueuePlayer> {
        return std::make_shared<MusicPlayerQueue>(ref.read(playerControllerProvider.notifier()));
    });

} // namespace velorune
