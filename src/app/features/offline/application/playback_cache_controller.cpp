/*
 * Runs the playback cache: fetches played tracks in the background, keeps them within a limit and
 * publishes limit and usage as state. Building the state tidies the store first, and cacheTrack
 * waits for that before it registers a run in the run table and starts it detached. A change of
 * the playing track pauses the other runs through that table, while a new limit or a clearing
 * pauses them all and waits for their end before touching the store. Work that resumes after a
 * wait checks a liveness token before it uses the controller again.
 */
#include "features/offline/application/playback_cache_controller.h"

#include "core/async/detached.h"
#include "core/config/server_url.h"
#include "core/diagnostics/diag_log.h"
#include "core/platform/storage/shared_preferences.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "features/offline/application/offline_providers.h"
#include "features/offline/data/offline_cache_repository.h"
#include "features/offline/data/offline_download_manager.h"
#include "features/offline/domain/offline_errors.h"
#include "features/offline/domain/offline_partial_download.h"

namespace velorune {

namespace {

// Runs one cache download to its end; its failures are the engine's to log.
// A run that stops short (the player moved on, a failure) leaves no part:
// the quota evicts finished copies only, so parts of skipped tracks would
// pile up beyond it.
QCoro::Task<void> cacheRun(std::shared_ptr<OfflineDownloadManager> manager, OfflineDownloadTask task,
                           std::shared_ptr<OfflineDownloadControl> control, qint64 limit)
{
    // Taken before the task is moved into the download, since the discard below still needs it.
    const QString trackId = task.trackId();
    try {
        auto downloading = manager->download(std::move(task), std::move(control), limit);
        const OfflineDownloadTask last = co_await downloading;
        // Only a completed copy is kept. A run that returns with another status goes on to the
        // discard, just as one that threw does.
        if (last.status() == OfflineDownloadStatus::completed)
            co_return;
    } catch (...) {
    }
    // This failure is logged and swallowed: the detached caller must get past its wait to end the
    // run in the table, or whoever waits for all runs would never wake.
    try {
        auto discarding = manager->repository()->discardPartial(trackId);
        co_await discarding;
    } catch (...) {
        DiagLog::warn(QStringLiteral("offline"), QStringLiteral("fallback_after_error"),
                      {.error = DiagLog::errorText(std::current_exception())});
    }
}

} // namespace

QUrl playbackCacheSourceUri(const Track& track, const QString& serverBaseUrl)
{
    if (track.streamUrl) {
        const QUrl stream(*track.streamUrl);
        const QString scheme = stream.scheme().toLower();
        if (stream.isValid() && (scheme == u"http" || scheme == u"https"))
            return stream;
    }
    return buildServerUri(serverBaseUrl,
                          {QStringLiteral("api"), QStringLiteral("v1"), QStringLiteral("tracks"), track.id,
                           QStringLiteral("stream")});
}

// The table is shared, not owned alone, because detached runs and the callbacks set up in build
// hold it and may outlive the controller.
PlaybackCacheController::PlaybackCacheController()
    : m_runs(std::make_shared<OfflineRunTable>())
{
}

PlaybackCacheController::~PlaybackCacheController() = default;

QCoro::Task<PlaybackCacheState> PlaybackCacheController::build()
{
    // The callbacks capture the table instead of the controller, so they stay valid whatever
    // happens to it.
    const std::shared_ptr<OfflineRunTable> runs = m_runs;
    ref().onDispose([runs] { runs->pauseAll(); });
    // A run holds a transfer slot to the end of its file: it stops once the
    // player has moved on.
    ref().listen(playbackCachePlayingTrackProvider,
                 [runs](const std::optional<QString>*, const std::optional<QString>& playing) {
                     if (playing)
                         runs->pauseAllBut(*playing);
                     else
                         runs->pauseAll();
                 });
    // Read without watching: later limits arrive through setQuotaBytes, which updates the state
    // itself, so no rebuild is wanted.
    const qint64 limit = ref().read(playbackCacheQuotaStoreProvider)->read();
    // Watched, so a store for another account, server or directory builds this state anew.
    auto storeLoading = ref().watch(playbackCacheRepositoryProvider.future());
    const std::shared_ptr<OfflineCacheRepository> store = co_await storeLoading;
    if (!store)
        co_return PlaybackCacheState{.quotaBytes = limit, .usedBytes = 0, .isReady = false};
    auto initializing = store->initialize();
    co_await initializing;
    // A run that stops removes its part; one left by a program that ended
    // mid-run goes now.
    auto listing = store->listPartials();
    const QList<OfflinePartialDownload> parts = co_await listing;
    for (const OfflinePartialDownload& part : parts) {
        // A part that belongs to a run in progress is that run's to finish or remove.
        if (runs->isRunning(part.trackId()))
            continue;
        auto discarding = store->discardPartial(part.trackId());
        co_await discarding;
    }
    // Eviction comes before the measuring, so the published usage is what remains under the limit.
    auto fitting = store->enforceQuota(0, limit);
    co_await fitting;
    auto measuring = store->storageUsage();
    const qint64 used = co_await measuring;
    co_return PlaybackCacheState{.quotaBytes = limit, .usedBytes = used, .isReady = true};
}

// Where build reports a signed-out user as a state that is not ready, the operations that need a
// store throw.
QCoro::Task<std::shared_ptr<OfflineCacheRepository>> PlaybackCacheController::requireStore()
{
    auto loading = ref().read(playbackCacheRepositoryProvider.future());
    std::shared_ptr<OfflineCacheRepository> store = co_await loading;
    if (!store)
        throw StateError(kSignedOutMessage);
    co_return store;
}

// Returns quietly when the controller is gone, another track plays or a run exists, but throws
// when signed out.
QCoro::Task<void> PlaybackCacheController::cacheTrack(Track track)
{
    const LivenessToken alive = liveness();
    // Waits for build to settle, so its clean-up is done and a limit is known before a run starts.
    auto settling = future();
    const PlaybackCacheState current = co_await settling;
    if (!alive)
        co_return;
    auto requiring = requireStore();
    const std::shared_ptr<OfflineCacheRepository> store = co_await requiring;
    if (!alive)
        co_return;
    auto managerLoading = ref().read(playbackCacheDownloadManagerProvider.future());
    const std::shared_ptr<OfflineDownloadManager> manager = co_await managerLoading;
    if (!alive || !manager)
        co_return;
    // No wait from here on: at most one run per track.
    const std::optional<QString> playing = ref().read(playbackCachePlayingTrackProvider);
    // With no playing track set the run may still start; only a different playing track prevents
    // it.
    if (playing && *playing != track.id)
        co_return;
    const std::shared_ptr<OfflineRunTable> runs = m_runs;
    const std::shared_ptr<OfflineDownloadControl> control = runs->begin(track.id);
    if (!control)
        co_return;
    const QString trackId = track.id;
    // The scope and server address come from the manager's own store, so the task matches the
    // place its copy is written to. Track 42 gets the task id "playback-cache:42".
    OfflineDownloadTask task(QStringLiteral("playback-cache:") + track.id, manager->repository()->scope(), track.id,
                             playbackCacheSourceUri(track, manager->repository()->scope().serverBaseUrl()),
                             OfflineDownloadStatus::queued, 0, std::nullopt, {}, OfflineTrackSnapshot::fromTrack(track));
    // The limit published now is preferred, since setQuotaBytes may have changed it during the
    // waits above; the earlier value serves only when the state holds none.
    const qint64 limit = state().value() ? state().value()->quotaBytes : current.quotaBytes;
    // The lambda captures nothing and takes all it needs as parameters: a coroutine copies its
    // parameters into its frame, while captures would die with the temporary lambda at the first
    // wait.
    runDetached(
        [](PlaybackCacheController* self, LivenessToken alive, std::shared_ptr<OfflineRunTable> runs,
           QCoro::Task<void> running, QString trackId,
           std::shared_ptr<OfflineDownloadControl> control) -> QCoro::Task<void> {
            co_await running;
            // Ended before the liveness check, because the table's waiters must be woken even when
            // the controller is gone.
            runs->end(trackId, control);
            if (!alive)
                co_return;
            auto refreshing = self->refreshUsage();
            co_await refreshing;
        }(this, alive, runs, cacheRun(manager, std::move(task), control, limit), trackId, control),
        QStringLiteral("playback cache"));
}

QCoro::Task<void> PlaybackCacheController::refreshUsage()
{
    const LivenessToken alive = liveness();
    auto loading = ref().read(playbackCacheRepositoryProvider.future());
    const std::shared_ptr<OfflineCacheRepository> store = co_await loading;
    if (!alive || !store)
        co_return;
    auto measuring = store->storageUsage();
    const qint64 used = co_await measuring;
    if (!alive)
        co_return;
    // The state is fetched again after the waits and only its usage replaced, so a limit changed
    // meanwhile is kept.
    if (std::optional<PlaybackCacheState> current = state().value()) {
        current->usedBytes = used;
        setData(*current);
    }
}

QCoro::Task<void> PlaybackCacheController::setQuotaBytes(qint64 bytes)
{
    // Refused before anything changes; zero is accepted.
    if (bytes < 0)
        throw offlineArgumentError(QStringLiteral("quotaBytes"), QStringLiteral("Must not be negative."),
                                   QString::number(bytes));
    const LivenessToken alive = liveness();
    auto settling = future();
    const PlaybackCacheState previous = co_await settling;
    if (!alive)
        co_return;
    // The new limit is published at once, before the slow work. Three quick calls take the numbers
    // 1, 2 and 3; work of 1 or 2 that starts after the third call sees a higher number and does
    // nothing.
    const int sequence = ++m_quotaChangeSequence;
    PlaybackCacheState next = previous;
    next.quotaBytes = bytes;
    setData(next);
    try {
        auto applying = m_quotaChangeChain.enqueue([this, alive, sequence, bytes]() -> QCoro::Task<void> {
            if (!alive)
                co_return;
            auto work = applyQuota(sequence, bytes);
            co_await work;
        });
        co_await applying;
    } catch (...) {
        // Only the newest change may undo its own value. If change 2 fails after change 3 was
        // made, the state already shows the limit of 3 and stays; the caller of 2 still gets the
        // error.
        if (alive && sequence == m_quotaChangeSequence) {
            std::optional<PlaybackCacheState> current = state().value();
            if (current && current->quotaBytes == bytes)
                setData(previous);
        }
        throw;
    }
}

QCoro::Task<void> PlaybackCacheController::applyQuota(int sequence, qint64 bytes)
{
    // A newer change supersedes this one.
    if (sequence != m_quotaChangeSequence)
        co_return;
    const LivenessToken alive = liveness();
    const std::shared_ptr<OfflineRunTable> runs = m_runs;
    // Runs in progress may have been handed the older limit, and could still add files during the
    // eviction, so they stop and are waited for first.
    runs->pauseAll();
    auto ending = runs->waitForAll();
    co_await ending;
    if (!alive)
        co_return;
    const std::shared_ptr<PlaybackCacheQuotaStore> quotaStore = ref().read(playbackCacheQuotaStoreProvider);
    auto writing = quotaStore->write(bytes);
    co_await writing;
    if (!alive)
        co_return;
    auto requiring = requireStore();
    const std::shared_ptr<OfflineCacheRepository> store = co_await requiring;
    auto fitting = store->enforceQuota(0, bytes);
    co_await fitting;
    auto measuring = store->storageUsage();
    const qint64 used = co_await measuring;
    if (!alive)
        co_return;
    std::optional<PlaybackCacheState> current = state().value();
    // Usage is published only while the state still shows this limit; a newer change publishes its
    // own.
    if (current && current->quotaBytes == bytes) {
        current->usedBytes = used;
        setData(*current);
    }
}

QCoro::Task<void> PlaybackCacheController::clear()
{
    const LivenessToken alive = liveness();
    const std::shared_ptr<OfflineRunTable> runs = m_runs;
    // A run still going could store its copy after the clearing, so all must have ended first.
    runs->pauseAll();
    auto ending = runs->waitForAll();
    co_await ending;
    if (!alive)
        co_return;
    auto requiring = requireStore();
    const std::shared_ptr<OfflineCacheRepository> store = co_await requiring;
    auto clearing = store->clear();
    co_await clearing;
    if (!alive)
        co_return;
    auto settling = future();
    PlaybackCacheState current = co_await settling;
    if (!alive)
        co_return;
    // The emptied store is not measured again; the limit in the state stays as it is.
    current.usedBytes = 0;
    setData(current);
}

QCoro::Task<bool> PlaybackSwitchController::build()
{
    // The key comes from the subclass, so both switches share this code and differ only in the
    // preference they use.
    const std::shared_ptr<SharedPreferences> preferences = ref().watch(sharedPreferencesProvider);
    co_return preferences->getBool(key()).value_or(false);
}

QCoro::Task<void> PlaybackSwitchController::setEnabled(bool enabled)
{
    const LivenessToken alive = liveness();
    const std::shared_ptr<SharedPreferences> preferences = ref().read(sharedPreferencesProvider);
    auto writing = preferences->setBool(key(), enabled);
    co_await writing;
    // Reached only when the write did not throw, so the published value is one that was stored.
    if (alive)
        setData(enabled);
}

const AsyncNotifierProvider<PlaybackCacheController> playbackCacheProvider(QStringLiteral("playbackCacheProvider"));

const StateProvider<std::optional<QString>> playbackCachePlayingTrackProvider(
    QStringLiteral("playbackCachePlayingTrackProvider"), [](Ref&) { return std::optional<QString>(); });

const Provider<std::shared_ptr<PlaybackCacheQuotaStore>> playbackCacheQuotaStoreProvider(
    QStringLiteral("playbackCacheQuotaStoreProvider"),
    [](Ref& ref) { return std::make_shared<PlaybackCacheQuotaStore>(ref.watch(sharedPreferencesProvider)); });

const AsyncNotifierProvider<AutoCachePlaybackController> autoCachePlaybackProvider(
    QStringLiteral("autoCachePlaybackProvider"));

const AsyncNotifierProvider<AutoDownloadPlaybackController> autoDownloadPlaybackProvider(
    QStringLiteral("autoDownloadPlaybackProvider"));

} // namespace velorune
