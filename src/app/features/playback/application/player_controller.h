#pragma once

#include "core/async/liveness.h"
#include "core/state/notifier.h"
#include "core/state/state_provider.h"
#include "core/util/errors.h"
#include "features/offline/domain/offline_playback_source_resolver.h"
#include "features/output_devices/domain/xiaoai_control_action.h"
#include "features/playback/domain/playback_state.h"
#include "features/playback/domain/playback_transcoding_settings.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velorune {

// HTTP header fields in the order they are sent (as the media layer has it).
using HttpHeaderList = QList<std::pair<QString, QString>>;

class AudioPlayerBackend;
class ListeningPlaybackTracker;
class PlaybackResumeRepository;
class QueueRepository;

// Signed in offline and the track has no local copy.
class OfflinePlaybackUnavailableException : public StateError {
public:
    explicit OfflinePlaybackUnavailableException(const Track& track);
    const Track& track() const { return m_track; }

private:
    Track m_track;
};

// Everything the controller needs from outside. The callbacks read the
// current configuration when they are called; the stores, the resolver and
// the tracker are kept. A missing store, resolver or tracker falls back to a
// default; a missing callback answers false, none or nothing.
struct PlayerControllerDependencies {
    std::shared_ptr<AudioPlayerBackend> backend;
    std::shared_ptr<QueueRepository> queueRepository;
    std::shared_ptr<PlaybackResumeRepository> playbackResumeRepository;
    std::shared_ptr<OfflinePlaybackSourceResolver> offlineSourceResolver;
    std::shared_ptr<ListeningPlaybackTracker> listeningTracker;

    std::function<QString()> serverBaseUrl;
    std::function<std::optional<HttpHeaderList>()> playbackHttpHeaders;
    std::function<QCoro::Task<QList<Track>>(QStringList)> resolveTracksByIds;
    std::function<QCoro::Task<std::optional<qint64>>(QString)> resolveStreamOriginMs;
    std::function<void()> cancelStreamOriginRequests;
    std::function<QCoro::Task<bool>()> refreshSession;
    std::function<QCoro::Task<bool>()> recoverServerEndpoint;
    std::function<bool()> isOfflineAuthenticated;
    std::function<bool()> isLan;
    std::function<PlaybackTranscodingSettings()> transcodingSettings;

    std::function<bool()> autoCacheEnabled;
    std::function<bool()> autoDownloadEnabled;
    std::function<QCoro::Task<void>(Track)> cacheTrack;
    // The track playing now: none once the player stops or has no track.
    // Told each change.
    std::function<void(std::optional<QString>)> playingTrackChanged;
    std::function<QCoro::Task<void>(Track)> autoDownloadTrack;
    // Asked once, when a local copy is first handed to the engine to play
    // next: from then on the offline stores' changes reach
    // offlineSourcesChanged.
    std::function<void()> watchOfflineSources;

    std::function<bool()> isXiaoAiAutoPushEnabled;
    std::function<QCoro::Task<void>(Track)> onXiaoAiTrackStarted;
    std::function<QCoro::Task<void>(XiaoAiControlAction)> onXiaoAiControl;
    std::function<bool()> isLocalOutputAutoPushEnabled;
    std::function<QCoro::Task<void>(Track)> onLocalOutputTrackStarted;
    std::function<QCoro::Task<void>(QString)> onLocalOutputControl;
    std::function<QCoro::Task<void>(double)> onLocalOutputSeek;
    std::function<bool()> isAirPlayAutoPushEnabled;
    std::function<QCoro::Task<void>(Track)> onAirPlayTrackStarted;
    std::function<QCoro::Task<void>(QString)> onAirPlayControl;
    std::function<QCoro::Task<void>(qint64)> onAirPlaySeek;
};

// The music player: the queue (ids plus a bounded cache of records), the
// play modes, opening tracks in its audio backend, recovery from stream
// failures, and the queue and resume point per account. It is the only
// writer of PlaybackState.
//
// Asynchronous steps capture an operation generation and end silently once
// a newer operation has raised it; selection steps, backend calls and queue
// writes each run one at a time in call order.
class PlayerController : public Notifier<PlaybackState> {
public:
    // Without dependencies the first build binds them from the container.
    PlayerController();
    explicit PlayerController(PlayerControllerDependencies dependencies);
    ~PlayerController() override;

    PlaybackState build() override;

    bool isPlaying() const;
    std::optional<Track> currentTrack() const;

    // Plays the track within the current queue: its own entry when queued,
    // otherwise inserted after the current entry.
    QCoro::Task<void> select(Track track, std::optional<std::chrono::microseconds> resumePosition = std::nullopt);

    // Transport.
    virtual QCoro::Task<void> play();
    virtual QCoro::Task<void> pause();
    virtual QCoro::Task<void> previous();
    virtual QCoro::Task<void> next();
    // Publishes stopped at position 0; the track and the queue stay.
    virtual QCoro::Task<void> stop();
    QCoro::Task<void> seek(std::chrono::microseconds position);
    void setVolume(double volume);
    void syncVolume();
    PlaybackMode cyclePlaybackMode();
    void setPlaybackMode(PlaybackMode mode);
    // Opens the current remote track again with a fresh stream URL (new
    // transcoding settings), keeping the position of a plain stream.
    QCoro::Task<void> reloadCurrentRemoteSource();
    // The downloads or the playback cache changed (a copy removed, the cache
    // cleared or shrunk, the folder moved): a local copy handed to the engine
    // to play next is looked up again, and the stream handed in its place
    // when it is gone.
    void offlineSourcesChanged();

    // Queue editing. Only setQueue, setQueueTrackIds and selectQueueIndex
    // start playback.
    QCoro::Task<void> setQueue(QList<Track> tracks, int startIndex = 0);
    QCoro::Task<void> setQueueTrackIds(QStringList ids, QString initialTrackId, QList<Track> tracks = {},
                                       bool autoplay = true);
    QCoro::Task<void> selectQueueIndex(int index);
    // False when the track was queued already.
    QCoro::Task<bool> addToQueue(Track track);
    // False when it is the current track.
    QCoro::Task<bool> playNext(Track track);
    // False when the order did not change.
    QCoro::Task<bool> moveQueueItem(int oldIndex, int newIndex);
    QCoro::Task<void> clearQueue();
    // Fetches the records around an index of the queue view.
    QCoro::Task<void> hydrateQueueRange(int index);

    // Persistence per account scope.
    QCoro::Task<void> restoreQueue();
    // Reloads the saved resume point without playing; nothing while playing.
    virtual QCoro::Task<void> restorePlaybackProgress();
    QCoro::Task<void> switchPersistenceScope(std::optional<QString> scopeKey);
    // Ends the player's work for the signed-in account: an idle, empty player.
    virtual QCoro::Task<void> detachSessionRuntime();

    void dispose();

    static constexpr int kTrackCacheLimit = 3000;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    friend struct Impl;
};

extern const NotifierProvider<PlayerController> playerControllerProvider;

// The audio output the player's engine uses; empty lets the engine choose.
// Tests and headless runs set "null".
extern const Provider<QString> playerAudioOutputProvider;

// The engine the music player plays through, made once over that output;
// the player disposes it when it is disposed itself.
extern const Provider<std::shared_ptr<AudioPlayerBackend>> playerAudioBackendProvider;

// The playback position alone, for the slider, the times and the lyrics: it
// follows every position tick, while the player's whole snapshot is
// published again only when the position reaches another second (or
// something else changes).
extern const StateProvider<std::chrono::microseconds> playbackPositionProvider;

} // namespace velorune
