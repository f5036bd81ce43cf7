/*
 * Stands in for what the player controller talks to, so tests can drive it without an audio engine
 * or a server. The fakes note their calls in plain lists, and some calls can be parked on a shared
 * outcome until the test releases them, or made to throw a chosen text. The fixture wires the
 * fakes and its own fields into the controller's dependencies, then builds the controller in a
 * container. Tests change those fields, emit backend signals and read back the state and the logs.
 */
#include "player_fakes.h"

#include "core/util/errors.h"
#include "standin-server/standin_server.h"

#include <QTest>

namespace velorune::testing {

using namespace std::chrono;

namespace {

// An absent scope and an empty one give the same key, so they share one stored entry.
QString scopeName(const std::optional<QString>& scope)
{
    return scope.value_or(QString());
}

} // namespace

Track makeTrack(const QString& id, const QString& extension, qint64 durationSeconds)
{
    Track track;
    track.id = id;
    track.title = QStringLiteral("Title ") + id;
    if (!extension.isEmpty())
        track.extension = extension;
    // Zero or less leaves the duration as a new Track has it, so a test can have a track of
    // unknown length.
    if (durationSeconds > 0)
        track.durationSeconds = durationSeconds;
    return track;
}

Track trackOf(const standin::DemoTrack& demo)
{
    // Whole seconds, cut off: 2999 ms gives 2, and anything under 1000 ms gives 0, which makeTrack
    // leaves unset.
    Track track = makeTrack(demo.id, QStringLiteral("wav"), demo.durationMs / 1000);
    track.title = demo.title;
    return track;
}

QStringList trackIdsOf(const QList<Track>& tracks)
{
    QStringList ids;
    ids.reserve(tracks.size());
    for (const Track& track : tracks)
        ids.append(track.id);
    return ids;
}

QCoro::Task<void> FakeAudioPlayerBackend::open(QString url, bool play, std::optional<microseconds> start)
{
    // Noted before any wait or failure, so held and failing opens count too. The one arg call
    // fills all places in a single pass, so a "%20" in the URL is not taken for a place marker.
    calls.append(QStringLiteral("open %1 play=%2 start=%3")
                     .arg(url, play ? QStringLiteral("true") : QStringLiteral("false"),
                          start ? QString::number(duration_cast<milliseconds>(*start).count()) : QStringLiteral("none")));
    openedUrls.append(url);
    if (m_holding) {
        const SharedOutcome<void> gate;
        m_gates.append(gate);
        auto waiting = gate.wait();
        co_await waiting;
    }
    // Asked only after the wait, so a test can still decide the failure while the open is held.
    if (openFailure) {
        if (const auto failure = openFailure(url))
            throw StateError(*failure);
    }
}

void FakeAudioPlayerBackend::releaseOpens()
{
    m_holding = false;
    // The list is emptied before any gate opens, so an open started by a woken one cannot change
    // the list being walked; with the flag already down it is not held either.
    const auto gates = std::exchange(m_gates, {});
    for (SharedOutcome<void> gate : gates)
        gate.setValue();
}

QCoro::Task<void> FakeAudioPlayerBackend::play()
{
    calls.append(QStringLiteral("play"));
    if (playFailure)
        throw StateError(*playFailure);
    // The co_return makes this a coroutine, so the error above reaches whoever awaits the task
    // instead of being thrown at the call.
    co_return;
}

QCoro::Task<void> FakeAudioPlayerBackend::pause()
{
    calls.append(QStringLiteral("pause"));
    co_return;
}

QCoro::Task<void> FakeAudioPlayerBackend::stop()
{
    calls.append(QStringLiteral("stop"));
    co_return;
}

QCoro::Task<void> FakeAudioPlayerBackend::seek(microseconds position)
{
    calls.append(QStringLiteral("seek %1").arg(duration_cast<milliseconds>(position).count()));
    if (seekFailure)
        throw StateError(*seekFailure);
    co_return;
}

int FakeAudioPlayerBackend::count(const QString& prefix) const
{
    // Matches only the start of an entry: "play" does not count "open ... play=true".
    return int(std::count_if(calls.begin(), calls.end(), [&](const QString& call) { return call.startsWith(prefix); }));
}

QCoro::Task<void> MemoryResumeRepository::save(PlaybackResumeSnapshot snapshot, std::optional<QString> scope)
{
    // The log and the store are both written after the wait, so a held save shows in neither.
    if (hang) {
        auto waiting = release.wait();
        co_await waiting;
    }
    log.append(QStringLiteral("save %1 %2 %3")
                   .arg(scopeName(scope), snapshot.trackId)
                   .arg(duration_cast<milliseconds>(snapshot.position).count()));
    stored.insert(scopeName(scope), snapshot);
}

QCoro::Task<std::optional<PlaybackResumeSnapshot>> MemoryResumeRepository::load(std::optional<QString> scope)
{
    const auto found = stored.constFind(scopeName(scope));
    // Copied before the wait: a save or clear meanwhile does not change this answer, and could
    // invalidate the iterator.
    const std::optional<PlaybackResumeSnapshot> read =
        found == stored.constEnd() ? std::nullopt : std::optional<PlaybackResumeSnapshot>(*found);
    if (hangLoads) {
        auto waiting = releaseLoads.wait();
        co_await waiting;
    }
    co_return read;
}

QCoro::Task<void> MemoryResumeRepository::clear(std::optional<QString> scope)
{
    if (hang) {
        auto waiting = release.wait();
        co_await waiting;
    }
    log.append(QStringLiteral("clear %1").arg(scopeName(scope)));
    stored.remove(scopeName(scope));
}

QCoro::Task<QList<Track>> MemoryQueueRepository::loadQueue(std::optional<QString> scopeKey)
{
    co_return stored.value(scopeName(scopeKey));
}

QCoro::Task<QStringList> MemoryQueueRepository::loadQueueTrackIds(std::optional<QString> scopeKey)
{
    if (hangLoads) {
        auto waiting = releaseLoads.wait();
        co_await waiting;
    }
    // Read after the wait, so ids changed meanwhile are answered. saveQueue does not fill
    // storedIds; a test sets them itself.
    co_return storedIds.value(scopeName(scopeKey));
}

QCoro::Task<void> MemoryQueueRepository::saveQueue(QList<Track> tracks, std::optional<QString> scopeKey)
{
    QStringList ids;
    for (const Track& track : tracks)
        ids.append(track.id);
    // Logged before the wait, so a held save is already in the log but not yet in stored.
    log.append(QStringLiteral("save %1 %2").arg(scopeName(scopeKey), ids.join(QLatin1Char(','))));
    if (hangSaves) {
        auto released = releaseSaves.wait();
        co_await released;
    }
    stored.insert(scopeName(scopeKey), tracks);
}

QCoro::Task<void> MemoryQueueRepository::clearQueue(std::optional<QString> scopeKey)
{
    log.append(QStringLiteral("clear %1").arg(scopeName(scopeKey)));
    stored.remove(scopeName(scopeKey));
    storedIds.remove(scopeName(scopeKey));
    co_return;
}

QCoro::Task<void> PublishedPlayer::pause()
{
    ++pauses;
    setState(state().copyWith({.status = PlaybackStatus::paused}));
    co_return;
}

PlayerFixture::PlayerFixture()
    : PlayerFixture([](PlayerControllerDependencies&) {})
{
}

PlayerFixture::PlayerFixture(const std::function<void(PlayerControllerDependencies&)>& adjust)
{
    PlayerControllerDependencies deps;
    deps.backend = backend;
    deps.queueRepository = queue;
    deps.playbackResumeRepository = resume;
    deps.listeningTracker = tracker;
    deps.serverBaseUrl = [this] { return baseUrl; };
    deps.isLan = [] { return true; };
    deps.transcodingSettings = [this] {
        PlaybackTranscodingSettings settings;
        if (transcode)
            settings.lanStrategy = PlaybackStrategy::transcode;
        return settings;
    };
    deps.isOfflineAuthenticated = [this] { return offline; };
    // The ids are taken by value to last across the wait. The captured this lives in the lambda
    // object, which must outlive a held fetch.
    deps.resolveTracksByIds = [this](QStringList ids) -> QCoro::Task<QList<Track>> {
        fetches.append(ids);
        if (holdFetches) {
            const SharedOutcome<void> gate = releaseFetches;
            auto waiting = gate.wait();
            co_await waiting;
        }
        if (fetchFailure)
            throw StateError(*fetchFailure);
        QList<Track> found;
        // Answers in the order asked and leaves out unknown ids: t1, x, t0 gives t1, t0.
        for (const QString& id : ids) {
            if (server.contains(id))
                found.append(server.value(id));
        }
        co_return found;
    };
    deps.refreshSession = [this]() -> QCoro::Task<bool> {
        ++sessionRefreshes;
        co_return true;
    };
    deps.recoverServerEndpoint = [this]() -> QCoro::Task<bool> {
        ++endpointRecoveries;
        co_return failovers.isEmpty() ? false : failovers.takeFirst();
    };
    deps.resolveStreamOriginMs = [this](QString uri) -> QCoro::Task<std::optional<qint64>> {
        probes.append(uri);
        co_return probedOrigin;
    };
    deps.cancelStreamOriginRequests = [] {};
    // Runs after the defaults, so it can replace any of them, and before deps is copied into the
    // provider. A replaced refreshSession no longer counts in sessionRefreshes.
    adjust(deps);
    container = std::make_unique<ProviderContainer>(std::vector<Override>{
        overrideWith(playerControllerProvider, [deps] { return std::make_shared<PlayerController>(deps); })});
    // Built now, so the controller exists before the first event.
    container->read(playerControllerProvider);
}

std::shared_ptr<PlayerController> PlayerFixture::controller()
{
    return container->read(playerControllerProvider.notifier());
}

PlaybackState PlayerFixture::state()
{
    return container->read(playerControllerProvider);
}

microseconds PlayerFixture::position()
{
    return container->read(playbackPositionProvider);
}

QList<Track> PlayerFixture::catalogue(int count, const QString& extension)
{
    QList<Track> tracks;
    for (int i = 0; i < count; ++i) {
        const Track track = makeTrack(QStringLiteral("t%1").arg(i), extension);
        // Ids start at t0 on each call, so a second call replaces the server's records of the same
        // ids.
        server.insert(track.id, track);
        tracks.append(track);
    }
    return tracks;
}

bool PlayerFixture::waitForStatus(PlaybackStatus status, int timeoutMs)
{
    // Runs the event loop between checks, which lets pending tasks go on; false means the time ran
    // out.
    return QTest::qWaitFor([&] { return state().status == status; }, timeoutMs);
}

} // namespace velorune::testing
