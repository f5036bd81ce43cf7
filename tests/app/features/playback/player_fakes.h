#pragma once

// The music player's collaborators for tests: a scripted audio backend, a
// resume store in memory that records its calls, a track catalogue standing
// for the server, and a container with the controller built over them.

#include "core/async/shared_outcome.h"
#include "core/state/provider_container.h"
#include "features/playback/application/listening_tracker.h"
#include "features/playback/application/player_controller.h"
#include "features/playback/data/audio_player_backend.h"
#include "features/playback/data/playback_resume_repository.h"
#include "features/playback/data/queue_repository.h"

#include <QHash>
#include <QStringList>

#include <functional>
#include <memory>

namespace velorune::standin {
struct DemoTrack;
}

namespace velorune::testing {

Track makeTrack(const QString& id, const QString& extension = QStringLiteral("flac"), qint64 durationSeconds = 200);
// The record of one of the stand-in's demo tracks (WAV media).
Track trackOf(const standin::DemoTrack& demo);
// The ids of the tracks, in order.
QStringList trackIdsOf(const QList<Track>& tracks);

class FakeAudioPlayerBackend final : public AudioPlayerBackend {
public:
    QCoro::Task<void> open(QString url, bool play, std::optional<std::chrono::microseconds> start) override;
    QCoro::Task<void> play() override;
    QCoro::Task<void> pause() override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> seek(std::chrono::microseconds position) override;
    void setVolume(double volume) override { volumes.append(volume); }
    void setHttpHeaders(const HttpHeaderList& h) override { headers = h; }
    void setStreamSeekable(bool s) override { seekable = s; }
    // Each track handed over to play next (its URL), "none" when dropped.
    void prepareNext(std::optional<QString> url) override { prepared.append(url.value_or(QStringLiteral("none"))); }
    bool endedSourceHadItsLength() const override { return lengthTold; }
    void dispose() override { disposed = true; }

    // Holds every open until releaseOpens().
    void holdOpens() { m_holding = true; }
    void releaseOpens();
    int heldOpens() const { return int(m_gates.size()); }

    // Every call in order: "open <url> play=<bool> start=<ms|none>",
    // "play", "pause", "stop", "seek <ms>".
    QStringList calls;
    QStringList openedUrls;
    QStringList prepared;
    QList<double> volumes;
    HttpHeaderList headers;
    bool seekable = true;
    bool disposed = false;
    // What endedSourceHadItsLength answers.
    bool lengthTold = false;
    // A text makes the open throw it.
    std::function<std::optional<QString>(const QString& url)> openFailure;
    std::optional<QString> seekFailure;
    std::optional<QString> playFailure;

    int count(const QString& prefix) const;

private:
    bool m_holding = false;
    QList<SharedOutcome<void>> m_gates;
};

class MemoryResumeRepository final : public PlaybackResumeRepository {
public:
    QCoro::Task<void> save(PlaybackResumeSnapshot snapshot, std::optional<QString> scope) override;
    QCoro::Task<std::optional<PlaybackResumeSnapshot>> load(std::optional<QString> scope) override;
    QCoro::Task<void> clear(std::optional<QString> scope) override;

    QHash<QString, PlaybackResumeSnapshot> stored; // by scope, "" for none
    // "save <scope> <trackId> <ms>", "clear <scope>".
    QStringList log;
    // With hang set, saves and clears wait for release. With hangLoads set,
    // a read takes what is stored at once and answers on releaseLoads, as a
    // slow server does.
    bool hang = false;
    SharedOutcome<void> release;
    bool hangLoads = false;
    SharedOutcome<void> releaseLoads;
};

class MemoryQueueRepository final : public QueueRepository {
public:
    QCoro::Task<QList<Track>> loadQueue(std::optional<QString> scopeKey) override;
    QCoro::Task<QStringList> loadQueueTrackIds(std::optional<QString> scopeKey) override;
    QCoro::Task<void> saveQueue(QList<Track> tracks, std::optional<QString> scopeKey) override;
    QCoro::Task<void> clearQueue(std::optional<QString> scopeKey) override;

    QHash<QString, QList<Track>> stored;
    QHash<QString, QStringList> storedIds;
    QStringList log;
    // With hangLoads set, reads wait for releaseLoads; with hangSaves set,
    // saves wait for releaseSaves.
    bool hangLoads = false;
    SharedOutcome<void> releaseLoads;
    bool hangSaves = false;
    SharedOutcome<void> releaseSaves;
};

class RecordingTracker final : public ListeningPlaybackTracker {
public:
    void onPlaybackStarted(const QString& trackId) override { events.append(QStringLiteral("started ") + trackId); }
    void onPlaybackPaused() override { events.append(QStringLiteral("paused")); }
    void onPlaybackStopped() override { events.append(QStringLiteral("stopped")); }
    void onPlaybackCompleted() override { events.append(QStringLiteral("completed")); }
    QStringList events;
};

// A music player whose states the test publishes; its pauses are counted.
class PublishedPlayer final : public PlayerController {
public:
    PlaybackState build() override { return {}; }
    QCoro::Task<void> pause() override;
    void publish(PlaybackState state) { setState(std::move(state)); }

    int pauses = 0;
};

// The controller over the fakes, inside its own container.
struct PlayerFixture {
    PlayerFixture();
    explicit PlayerFixture(const std::function<void(PlayerControllerDependencies&)>& adjust);
    PlayerFixture(const PlayerFixture&) = delete;
    PlayerFixture& operator=(const PlayerFixture&) = delete;

    std::shared_ptr<PlayerController> controller();
    PlaybackState state();
    // The fine-grained position source.
    std::chrono::microseconds position();

    // Adds tracks t0..t<n-1> to the catalogue and returns them.
    QList<Track> catalogue(int count, const QString& extension = QStringLiteral("flac"));
    // Waits until the state's status is this one (bounded).
    bool waitForStatus(PlaybackStatus status, int timeoutMs = 5000);

    std::shared_ptr<FakeAudioPlayerBackend> backend = std::make_shared<FakeAudioPlayerBackend>();
    std::shared_ptr<MemoryResumeRepository> resume = std::make_shared<MemoryResumeRepository>();
    std::shared_ptr<MemoryQueueRepository> queue = std::make_shared<MemoryQueueRepository>();
    std::shared_ptr<RecordingTracker> tracker = std::make_shared<RecordingTracker>();
    QHash<QString, Track> server;
    QList<QStringList> fetches;
    std::optional<QString> fetchFailure;
    // With holdFetches set, fetches wait for releaseFetches.
    bool holdFetches = false;
    SharedOutcome<void> releaseFetches;
    QString baseUrl = QStringLiteral("http://127.0.0.1:9/music");
    bool transcode = false;
    bool offline = false;
    // Answers of recoverServerEndpoint, in order; false when used up.
    QList<bool> failovers;
    int sessionRefreshes = 0;
    int endpointRecoveries = 0;
    std::optional<qint64> probedOrigin;
    QStringList probes;
    std::unique_ptr<ProviderContainer> container;
};

} // namespace velorune::testing

Q_DECLARE_METATYPE(velorune::PlaybackStatus)
Q_DECLARE_METATYPE(velorune::PlaybackMode)
