/*
 * Keeps the list of offline download tasks in step with the files of the current store and with
 * the runs that fetch them. build reads the store into a state and records in m_served which store
 * that state describes. downloadTrack and resume queue a task and pass it to startRun, and the run
 * reports back through publishTask. Deleting, cancelling and changing folders pause the runs and
 * wait for their end before touching files. After a wait, a liveness token, and often m_served,
 * decides whether the state may still be changed. The providers at the end derive narrower views.
 */
#include "features/offline/application/offline_downloads_controller.h"

#include "core/async/detached.h"
#include "core/async/next_signal.h"
#include "core/config/server_url.h"
#include "core/diagnostics/diag_log.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "features/offline/application/offline_providers.h"
#include "features/offline/application/playback_cache_controller.h"
#include "features/offline/data/offline_cache_repository.h"
#include "features/offline/data/offline_download_directory.h"
#include "features/offline/data/offline_download_manager.h"
#include "features/offline/data/offline_file_system.h"
#include "features/offline/domain/offline_cache_entry.h"
#include "features/offline/domain/offline_partial_download.h"

#include <QTimer>

#include <algorithm>

namespace velorune {

namespace {

const QString kModule = QStringLiteral("offline");
// The track id follows the prefix, so track "42" has the task id "offline-download:42". Entries,
// partials and new downloads share the scheme, which keeps a task's id the same from the first
// request to the finished file.
const QString kTaskPrefix = QStringLiteral("offline-download:");

// A stored entry is complete, so its size serves as both the downloaded and the total bytes.
OfflineDownloadTask taskOfEntry(const OfflineCacheEntry& entry, const OfflineCacheScope& scope, const QUrl& source)
{
    return OfflineDownloadTask(kTaskPrefix + entry.trackId(), scope, entry.trackId(), source,
                               OfflineDownloadStatus::completed, entry.bytes(), entry.bytes(), entry.metadata(),
                               entry.trackSnapshot());
}

// A partial read from disk has no run behind it, so it comes back as paused and waits for resume.
// Its total may be unknown, as with the requests stored by keepRequest.
OfflineDownloadTask taskOfPartial(const OfflinePartialDownload& partial, const OfflineCacheScope& scope,
                                  const QUrl& source)
{
    return OfflineDownloadTask(kTaskPrefix + partial.trackId(), scope, partial.trackId(), source,
                               OfflineDownloadStatus::paused, partial.downloadedBytes(), partial.totalBytes(),
                               partial.metadata(), partial.trackSnapshot());
}

// Gives -1 when the track has no task. Callers replace the task at the index or append a new one,
// which keeps the list at one task per track.
qsizetype indexOfTask(const QList<OfflineDownloadTask>& tasks, const QString& trackId)
{
    for (qsizetype i = 0; i < tasks.size(); ++i) {
        if (tasks[i].trackId() == trackId)
            return i;
    }
    return -1;
}

} // namespace

// Takes only what stays the same while a download progresses: a progress report replaces a task
// but changes neither the quota, the usage, the folder nor the set of track ids.
OfflineDownloadsOverview OfflineDownloadsOverview::fromState(const OfflineDownloadsState& state)
{
    OfflineDownloadsOverview overview{state.quotaBytes, state.usedBytes, state.isReady, state.directoryPath, {}};
    overview.trackIds.reserve(state.tasks.size());
    for (const OfflineDownloadTask& task : state.tasks)
        overview.trackIds.append(task.trackId());
    // Sorting makes the ids independent of the order of the tasks: tasks b, a and tasks a, b both
    // give a, b.
    std::sort(overview.trackIds.begin(), overview.trackIds.end());
    return overview;
}

// For track "42" the path segments are api, v1, tracks, 42 and offline, with embed=tags as the
// query.
QUrl offlinePermanentSourceUri(const QString& serverBaseUrl, const QString& trackId)
{
    return buildServerUri(serverBaseUrl, {QStringLiteral("api"), QStringLiteral("v1"), QStringLiteral("tracks"), trackId,
                                          QStringLiteral("offline")},
                          {{QStringLiteral("embed"), QStringLiteral("tags")}});
}

OfflineDownloadsController::OfflineDownloadsController()
    : m_runs(std::make_shared<OfflineRunTable>())
{
}

OfflineDownloadsController::~OfflineDownloadsController() = default;

// The folder and the scope's cache key together identify a store. Comparing this key with m_served
// tells whether a run or a measurement still belongs to the state being shown.
OfflineDownloadsController::StoreKey OfflineDownloadsController::keyOf(const OfflineCacheRepository& store)
{
    return StoreKey{store.rootPath(), store.scope().cacheKey()};
}

QCoro::Task<OfflineDownloadsState> OfflineDownloadsController::build()
{
    // A rebuild (account, server or directory change) or the end pauses
    // every run; the old runs' last reports no longer reach the state.
    m_served.reset();
    // Builds can overlap and finish in any order. If build 1 is still reading when build 2 starts,
    // build 1 later compares 1 with 2 and leaves m_served alone.
    const int generation = ++m_buildGeneration;
    // The callback holds the table itself and not the controller, so it can pause the runs
    // whatever has become of the controller by then.
    const std::shared_ptr<OfflineRunTable> runs = m_runs;
    ref().onDispose([runs] { runs->pauseAll(); });

    const qint64 quota = ref().read(offlineQuotaStoreProvider)->read();
    // Both providers are watched before the first co_await. The reading below then needs only
    // locals, and members are touched again only after the liveness check at the end.
    auto storeLoading = ref().watch(offlineCacheRepositoryProvider.future());
    auto directoryLoading = ref().watch(offlineDownloadDirectoryProvider.future());
    const LivenessToken alive = liveness();
    const std::shared_ptr<OfflineCacheRepository> store = co_await storeLoading;
    // Without a store the state is empty and not ready but still carries the quota and the folder.
    // m_served stays unset, so no run can publish into this state.
    if (!store) {
        const OfflineDownloadDirectory directory = co_await directoryLoading;
        co_return OfflineDownloadsState{.quotaBytes = quota, .usedBytes = 0, .tasks = {}, .isReady = false,
                                        .directoryPath = directory.path};
    }
    auto initializing = store->initialize();
    co_await initializing;
    auto listing = store->listEntries();
    const QList<OfflineCacheEntry> entries = co_await listing;
    auto listingPartials = store->listIndexedPartials();
    const QList<OfflinePartialDownload> partials = co_await listingPartials;
    auto checking = store->hasPartialIndex();
    const bool indexed = co_await checking;

    const OfflineCacheScope& scope = store->scope();
    QList<OfflineDownloadTask> tasks;
    tasks.reserve(entries.size() + partials.size());
    for (const OfflineCacheEntry& entry : entries)
        tasks.append(taskOfEntry(entry, scope, offlinePermanentSourceUri(scope.serverBaseUrl(), entry.trackId())));
    for (const OfflinePartialDownload& partial : partials) {
        // Every run asks the current server, never a stored address.
        OfflineDownloadTask task =
            taskOfPartial(partial, scope, offlinePermanentSourceUri(scope.serverBaseUrl(), partial.trackId()));
        // A track can have both a finished entry and a partial, and the partial wins in the
        // entry's place. Entries A, B with partials B, C give A completed, B paused and C paused.
        const qsizetype at = indexOfTask(tasks, partial.trackId());
        if (at >= 0)
            tasks[at] = std::move(task);
        else
            tasks.append(std::move(task));
    }
    // The usage here is computed from the two lists just read; refreshUsage replaces it with the
    // store's own measurement when a run ends.
    OfflineDownloadsState state{.quotaBytes = quota,
                                .usedBytes = OfflineCacheRepository::estimatedStorageUsage(entries, partials),
                                .tasks = std::move(tasks),
                                .isReady = true,
                                .directoryPath = store->rootPath()};
    // An older build finishing late serves nothing.
    if (!alive || generation != m_buildGeneration)
        co_return state;
    m_served = keyOf(*store);
    // Without an index the partials listed above may not be all of them. The full listing runs
    // detached, so the state does not have to wait for it.
    if (!indexed)
        runDetached(restorePartials(store), QStringLiteral("offline partial restoration"));
    co_return state;
}

QCoro::Task<void> OfflineDownloadsController::restorePartials(std::shared_ptr<OfflineCacheRepository> store)
{
    const LivenessToken alive = liveness();
    try {
        auto listing = store->listPartials();
        const QList<OfflinePartialDownload> partials = co_await listing;
        if (!alive || partials.isEmpty())
            co_return;
        // Wait for the build that started this to publish its state.
        auto settling = future();
        co_await settling;
        // A rebuild for another folder or account may have taken over during the waits, and these
        // partials would not belong in its list.
        if (!alive || partials.isEmpty() || m_served != keyOf(*store))
            co_return;
        // The copy is taken after the last co_await and set without a further one, so no task
        // published in between gets lost.
        std::optional<OfflineDownloadsState> current = state().value();
        if (!current)
            co_return;
        bool added = false;
        for (const OfflinePartialDownload& partial : partials) {
            // A task already in the list is the newer truth, for instance a download started while
            // the files were being listed.
            if (current->taskFor(partial.trackId()))
                continue;
            current->tasks.append(taskOfPartial(
                partial, store->scope(), offlinePermanentSourceUri(store->scope().serverBaseUrl(), partial.trackId())));
            added = true;
        }
        if (added)
            setData(*current);
    } catch (...) {
        DiagLog::warn(kModule, QStringLiteral("legacy_partial_restore_failed"),
                      {.error = DiagLog::errorText(std::current_exception())});
    }
}

// Copies the current state, replaces or appends the one task and sets the result without
// suspending, so reports from several runs cannot overwrite each other. Before the first state
// there is no list to put the task in, and the report is dropped.
void OfflineDownloadsController::publishTask(const OfflineDownloadTask& task)
{
    if (!mounted())
        return;
    std::optional<OfflineDownloadsState> current = state().value();
    if (!current)
        return;
    const qsizetype at = indexOfTask(current->tasks, task.trackId());
    if (at >= 0)
        current->tasks[at] = task;
    else
        current->tasks.append(task);
    setData(std::move(*current));
}

void OfflineDownloadsController::removeTask(const QString& trackId)
{
    if (!mounted())
        return;
    std::optional<OfflineDownloadsState> current = state().value();
    if (!current)
        return;
    const qsizetype at = indexOfTask(current->tasks, trackId);
    if (at < 0)
        return;
    current->tasks.remove(at);
    setData(std::move(*current));
}

// Turns a missing store into a StateError, so callers can use the result without a null check. The
// provider is read and not watched, as an action should not make the controller depend on it.
QCoro::Task<std::shared_ptr<OfflineCacheRepository>> OfflineDownloadsController::requireStore()
{
    auto loading = ref().read(offlineCacheRepositoryProvider.future());
    std::shared_ptr<OfflineCacheRepository> store = co_await loading;
    if (!store)
        throw StateError(kSignedOutMessage);
    co_return store;
}

// Queues the track and starts a run for it. The track is taken by value because the coroutine can
// outlive the caller's object; the other coroutines here take their arguments by value for the
// same reason.
QCoro::Task<void> OfflineDownloadsController::downloadTrack(Track track)
{
    const LivenessToken alive = liveness();
    auto settling = future();
    co_await settling;
    if (!alive)
        co_return;
    auto requiring = requireStore();
    const std::shared_ptr<OfflineCacheRepository> store = co_await requiring;
    if (!alive)
        co_return;
    const std::optional<OfflineDownloadsState> current = state().value();
    // This points into the local copy of the state, so it stays valid while the new task is put
    // together below.
    const OfflineDownloadTask* existing = current ? current->taskFor(track.id) : nullptr;
    if (existing && existing->status() == OfflineDownloadStatus::downloading)
        co_return;
    // An existing task keeps its id and progress: one paused at 3 of 10 MB is queued again at 3 of
    // 10 MB. A new one starts at 0 with an unknown total. The track snapshot is taken afresh in
    // both cases.
    const OfflineDownloadTask task(existing ? existing->taskId() : kTaskPrefix + track.id, store->scope(), track.id,
                                   offlinePermanentSourceUri(store->scope().serverBaseUrl(), track.id),
                                   OfflineDownloadStatus::queued, existing ? existing->downloadedBytes() : 0,
                                   existing ? existing->totalBytes() : std::nullopt,
                                   existing ? existing->metadata() : OfflineMediaMetadata{},
                                   OfflineTrackSnapshot::fromTrack(track));
    // Published before the run starts, because the run may report at once and a later "queued"
    // would overwrite that report.
    publishTask(task);
    startRun(task, keyOf(*store));
}

QCoro::Task<void> OfflineDownloadsController::pause(QString trackId)
{
    const LivenessToken alive = liveness();
    auto settling = future();
    co_await settling;
    if (!alive)
        co_return;
    const std::optional<OfflineDownloadsState> current = state().value();
    const OfflineDownloadTask* task = current ? current->taskFor(trackId) : nullptr;
    if (!task || task->status() != OfflineDownloadStatus::downloading)
        co_return;
    // The paused task is shown right away, while the run itself ends in its own time.
    const OfflineDownloadTask paused = task->copyWith({.status = OfflineDownloadStatus::paused});
    // A restart still wanted for the track would otherwise begin as soon as the paused run has
    // ended.
    m_restartWanted.remove(trackId);
    m_runs->pause(trackId);
    publishTask(paused);
}

QCoro::Task<void> OfflineDownloadsController::resume(QString trackId)
{
    const LivenessToken alive = liveness();
    auto settling = future();
    co_await settling;
    if (!alive)
        co_return;
    const std::optional<OfflineDownloadsState> current = state().value();
    const OfflineDownloadTask* task = current ? current->taskFor(trackId) : nullptr;
    if (!task || task->status() == OfflineDownloadStatus::completed
        || task->status() == OfflineDownloadStatus::downloading)
        co_return;
    // With no store served there is no key to start a run under, so the task is only shown as
    // queued, with its error cleared.
    if (!m_served) {
        publishTask(task->copyWith({.status = OfflineDownloadStatus::queued, .clearError = true}));
        co_return;
    }
    // The URL of the run is the current server's, whatever the task held.
    const OfflineDownloadTask queued(task->taskId(), task->scope(), trackId,
                                     offlinePermanentSourceUri(task->scope().serverBaseUrl(), trackId),
                                     OfflineDownloadStatus::queued, task->downloadedBytes(), task->totalBytes(),
                                     task->metadata(), task->trackSnapshot());
    publishTask(queued);
    startRun(queued, *m_served);
}

// Starts the run at once if the track has none registered. Otherwise it notes the wish in
// m_restartWanted, and the ending run picks it up, so two runs of one track do not write the same
// part file.
void OfflineDownloadsController::startRun(OfflineDownloadTask task, StoreKey key)
{
    const std::shared_ptr<OfflineDownloadControl> control = m_runs->begin(task.trackId());
    // The track's previous run is still ending (a pause just before): this
    // one starts once it has.
    if (!control) {
        // A second wish for the same track replaces the first, so the latest task and store count.
        m_restartWanted.insert(task.trackId(), {task, key});
        // A run that only waits to try again stops at once.
        if (const auto waiting = m_waitingRetry.value(task.trackId()); waiting && waiting == m_runs->control(task.trackId()))
            waiting->pause();
        return;
    }
    // This run fulfils whatever restart was noted earlier; left in place, the wish would start the
    // track once more when the run ends.
    m_restartWanted.remove(task.trackId());
    runDetached(run(std::move(task), control, std::move(key)), QStringLiteral("offline download"));
}

// Carries one download through its attempts and the waits between them. Whichever way the loop
// ends, the run leaves the table; if the controller is still there, a restart wanted meanwhile is
// started and the storage usage is measured again.
QCoro::Task<void> OfflineDownloadsController::run(OfflineDownloadTask task,
                                                  std::shared_ptr<OfflineDownloadControl> control, StoreKey key)
{
    const LivenessToken alive = liveness();
    // Held separately from the controller, so the run can still be taken out of the table after
    // the controller is gone.
    const std::shared_ptr<OfflineRunTable> runs = m_runs;
    const QString trackId = task.trackId();
    const QList<std::chrono::milliseconds> retryDelays = ref().read(offlineDownloadTimingsProvider).retryDelays;
    // A failed run's report waits until it is known whether a retry follows.
    auto failed = std::make_shared<std::optional<OfflineDownloadTask>>();
    // The liveness token comes first, since the members read after it may no longer exist.
    const auto publishable = [this, alive, runs, control, key](const OfflineDownloadTask& next) {
        // Only the track's registered run, and only into the store it writes.
        return alive && runs->control(next.trackId()) == control && m_served == key;
    };
    // The attempt number is also the index into retryDelays. With three delays, attempts 0, 1 and
    // 2 can each be followed by another one, and attempt 3 is the last.
    for (int attempt = 0;; ++attempt) {
        // C++ allows no co_await inside a catch block, so the exception is kept here and dealt
        // with after it.
        std::exception_ptr failure;
        try {
            auto managerLoading = ref().read(offlineDownloadManagerProvider.future());
            const std::shared_ptr<OfflineDownloadManager> manager = co_await managerLoading;
            const std::optional<OfflineDownloadsState> current = alive ? state().value() : std::nullopt;
            // If the manager now writes to another store, or there is no state, nothing is
            // downloaded and no failure is set. The loop then ends below like a finished run.
            if (alive && manager && current && keyOf(*manager->repository()) == key) {
                const auto changed = [this, publishable, failed](const OfflineDownloadTask& next) {
                    if (!publishable(next))
                        return;
                    if (next.status() == OfflineDownloadStatus::failed) {
                        *failed = next;
                        return;
                    }
                    publishTask(next);
                    // Lyrics and artwork looked up before the file was complete are asked for
                    // again.
                    if (next.status() == OfflineDownloadStatus::completed)
                        forgetStoredResources(next.trackId());
                };
                // The quota comes from the state read for this attempt, so a quota changed during
                // a wait applies to the retry.
                auto downloading = manager->download(task, control, current->quotaBytes, changed);
                co_await downloading;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure)
            break;
        // Taken out and cleared, so the next attempt cannot be judged by this one's report. An
        // error without a report, such as a manager that failed to load, is not retried.
        const std::optional<OfflineDownloadTask> report = *failed;
        failed->reset();
        // A passing failure of the network is tried again after a wait; the
        // partial resumes. The failure shows with its reason meanwhile, and
        // continuing the task ends the wait at once (this run stops, the
        // next starts as it ends).
        const bool retrying =
            report && alive && attempt < retryDelays.size() && isTransientOfflineDownloadFailure(failure);
        // Marked before the failure is published: as soon as it shows, the task can be resumed,
        // and startRun must find this mark to cut the wait short.
        if (retrying)
            m_waitingRetry.insert(trackId, control);
        if (report && publishable(*report))
            publishTask(*report);
        // build lists only entries and partials. A download that failed before storing anything
        // would be gone after the next build if its request were not kept here.
        if (report && alive) {
            auto keeping = keepRequest(*report, key);
            co_await keeping;
        }
        // A pause may have arrived while the request was being stored; the run then ends without
        // waiting.
        if (retrying && alive && !control->isPaused()) {
            DiagLog::warn(kModule, QStringLiteral("download_retry"),
                          {.error = DiagLog::errorText(failure),
                           .fields = {{QStringLiteral("trackId"), trackId}, {QStringLiteral("attempt"), attempt + 1}}});
            // The retry goes on from the failed report, so it keeps the progress and metadata
            // reached so far.
            task = report->copyWith({.status = OfflineDownloadStatus::queued, .clearError = true});
            QTimer wait;
            wait.setSingleShot(true);
            NextSignal next;
            // Whichever comes first ends the wait, the delay running out or a pause of this run.
            next.on(&wait, &QTimer::timeout).on(control.get(), &OfflineDownloadControl::paused);
            wait.start(retryDelays.at(attempt));
            // If the control is paused already, its signal may not come again and only the timer
            // would end the wait.
            if (!control->isPaused())
                co_await next;
            if (alive && !control->isPaused()) {
                // The run is about to download again, so a new start must no longer treat it as
                // one that merely waits.
                m_waitingRetry.remove(trackId);
                if (publishable(task))
                    publishTask(task);
                continue;
            }
            break;
        }
        DiagLog::warn(kModule, QStringLiteral("fallback_after_error"), {.error = DiagLog::errorText(failure)});
        break;
    }
    // This must come before the restart below, because begin gives no control while the track's
    // old run is registered. It also happens when the controller is gone, so that whoever waits
    // for the run can go on.
    runs->end(trackId, control);
    if (!alive)
        co_return;
    // Compared with this run's control, so that the mark of another run stays.
    if (m_waitingRetry.value(trackId) == control)
        m_waitingRetry.remove(trackId);
    // Continued while this run was ending.
    if (const auto wanted = m_restartWanted.constFind(trackId); wanted != m_restartWanted.constEnd()) {
        // Copied out first, because erasing the element ends the life of what the iterator refers
        // to.
        const auto [next, nextKey] = *wanted;
        m_restartWanted.erase(wanted);
        // A wish made for a store that is no longer served is dropped.
        if (m_served == nextKey) {
            publishTask(next);
            startRun(next, nextKey);
        }
    }
    auto refreshing = refreshUsage(key);
    co_await refreshing;
}

// Stores a failed download as an empty partial, so that the next build lists it as paused at 0
// bytes. An existing partial or finished entry already brings the track back and is left
// untouched. A failure here is only logged: the task stays in the current state but may be missing
// after a rebuild.
QCoro::Task<void> OfflineDownloadsController::keepRequest(OfflineDownloadTask task, StoreKey key)
{
    const LivenessToken alive = liveness();
    const QString trackId = task.trackId();
    try {
        auto loading = ref().read(offlineCacheRepositoryProvider.future());
        const std::shared_ptr<OfflineCacheRepository> store = co_await loading;
        if (!alive || !store || keyOf(*store) != key)
            co_return;
        auto readingPartial = store->readPartial(trackId);
        if (co_await readingPartial)
            co_return;
        auto readingEntry = store->readEntry(trackId);
        if (co_await readingEntry)
            co_return;
        // A partial is its state and its part file, here empty.
        auto opening = store->openPartWriter(trackId, false);
        const std::unique_ptr<OfflineFileWriter> writer = co_await opening;
        auto closing = writer->close();
        co_await closing;
        // The address is stored without its token. build makes a new address from the server's
        // base URL, so the stored one is not needed to resume.
        auto writing = store->writePartial(OfflinePartialDownload(store->scope(), trackId,
                                                                  offlineSourceWithoutToken(task.sourceUri()), 0,
                                                                  std::nullopt, task.metadata(), task.trackSnapshot(),
                                                                  Instant::now()));
        co_await writing;
    } catch (...) {
        DiagLog::warn(kModule, QStringLiteral("fallback_after_error"),
                      {.error = DiagLog::errorText(std::current_exception()),
                       .fields = {{QStringLiteral("trackId"), trackId}}});
    }
}

QCoro::Task<void> OfflineDownloadsController::refreshUsage(StoreKey key)
{
    const LivenessToken alive = liveness();
    try {
        auto loading = ref().read(offlineCacheRepositoryProvider.future());
        const std::shared_ptr<OfflineCacheRepository> store = co_await loading;
        // Checked twice: here that the right store is measured, and after the measurement that the
        // state on show still belongs to it.
        if (!alive || !store || keyOf(*store) != key)
            co_return;
        auto measuring = store->storageUsage();
        const qint64 used = co_await measuring;
        if (!alive || m_served != key)
            co_return;
        if (std::optional<OfflineDownloadsState> current = state().value())
            setData(current->copyWith({.usedBytes = used}));
    } catch (...) {
        DiagLog::warn(kModule, QStringLiteral("fallback_after_error"),
                      {.error = DiagLog::errorText(std::current_exception())});
    }
}

void OfflineDownloadsController::forgetStoredResources(const QString& trackId)
{
    if (!mounted())
        return;
    ref().invalidate(offlineCachedLyricsProvider(trackId));
    ref().invalidate(offlineCachedArtworkUriProvider(trackId));
}

// Pauses the track's run and waits until it has left the table. The result is false if the
// controller went away during the wait, and the caller must then return without using its members.
QCoro::Task<bool> OfflineDownloadsController::stopRun(QString trackId)
{
    const LivenessToken alive = liveness();
    const std::shared_ptr<OfflineRunTable> runs = m_runs;
    // Dropped before the pause, as the ending run would otherwise find the wish and start the
    // track again.
    m_restartWanted.remove(trackId);
    runs->pause(trackId);
    auto ending = runs->waitFor(trackId);
    co_await ending;
    co_return bool(alive);
}

QCoro::Task<void> OfflineDownloadsController::deleteDownload(QString trackId)
{
    // The files may go only after the run has ended; a run still writing could put them back.
    auto stopping = stopRun(trackId);
    if (!co_await stopping)
        co_return;
    auto removing = removeStored(trackId);
    co_await removing;
}

QCoro::Task<void> OfflineDownloadsController::removeStored(QString trackId)
{
    const LivenessToken alive = liveness();
    auto requiring = requireStore();
    const std::shared_ptr<OfflineCacheRepository> store = co_await requiring;
    // A track can have a finished entry and a partial at once. Both removals are begun before
    // either is awaited.
    auto removing = store->removeEntry(trackId);
    auto discarding = store->discardPartial(trackId);
    co_await removing;
    co_await discarding;
    if (!alive)
        co_return;
    auto forgetting = forgetInMoveSource(store, trackId);
    co_await forgetting;
    if (!alive)
        co_return;
    // A rebuild begun meanwhile may have listed the track before its files went. Waiting for it
    // means the task is taken out of the newest state.
    auto settling = future();
    co_await settling;
    auto measuring = store->storageUsage();
    const qint64 used = co_await measuring;
    if (!alive)
        co_return;
    if (m_served == keyOf(*store)) {
        if (std::optional<OfflineDownloadsState> current = state().value()) {
            const qsizetype at = indexOfTask(current->tasks, trackId);
            if (at >= 0)
                current->tasks.remove(at);
            // Tasks and usage go out in one update, so the state never shows the track gone with
            // its bytes still counted.
            current->usedBytes = used;
            setData(std::move(*current));
        }
    }
    forgetStoredResources(trackId);
}

// The folder a move takes its files from: the remembered one, or the default folder when none is
// stored.
QString OfflineDownloadsController::moveSourceDirectory()
{
    const std::optional<QString> stored = ref().read(offlineDownloadDirectoryStoreProvider)->readMigrationSource();
    if (stored)
        return *stored;
    return defaultOfflineDownloadDirectory(ref().read(offlineApplicationDataDirectoryProvider));
}

QCoro::Task<void> OfflineDownloadsController::forgetInMoveSource(std::shared_ptr<OfflineCacheRepository> store,
                                                                 QString trackId)
{
    // The earlier folder's copy, moved already by a move that was stopped
    // or still to be moved, would come back with the next move.
    const QString source = moveSourceDirectory();
    // When both are the same folder, removeStored has already removed the files.
    if (isSameOfflineDirectory(source, store->rootPath()))
        co_return;
    try {
        const auto earlier = std::make_shared<OfflineCacheRepository>(source, store->scope(), store->fileSystem());
        // A folder holding no store files is left alone.
        auto looking = earlier->holdsStoreFiles();
        if (!co_await looking)
            co_return;
        auto removing = earlier->removeEntry(trackId);
        co_await removing;
        auto discarding = earlier->discardPartial(trackId);
        co_await discarding;
    } catch (...) {
        DiagLog::warn(kModule, QStringLiteral("fallback_after_error"),
                      {.error = DiagLog::errorText(std::current_exception()),
                       .fields = {{QStringLiteral("trackId"), trackId}}});
    }
}

// Stops the run, then decides by what is on disk. Without an available entry the partial and the
// task are removed as in a delete; with one, only the renewed download is dropped and the task
// returns to completed.
QCoro::Task<void> OfflineDownloadsController::cancel(QString trackId)
{
    const LivenessToken alive = liveness();
    auto stopping = stopRun(trackId);
    if (!co_await stopping)
        co_return;
    auto requiring = requireStore();
    const std::shared_ptr<OfflineCacheRepository> store = co_await requiring;
    auto evaluating = store->evaluateAvailability(trackId);
    const OfflineAvailability availability = co_await evaluating;
    if (!alive)
        co_return;
    if (availability.reason != OfflineAvailabilityReason::available || !availability.entry) {
        auto removing = removeStored(trackId);
        co_await removing;
        co_return;
    }
    // A finished download queued again: the stop leaves the file as it was.
    if (m_served == keyOf(*store)) {
        publishTask(taskOfEntry(*availability.entry, store->scope(),
                                offlinePermanentSourceUri(store->scope().serverBaseUrl(), trackId)));
    }
}

QCoro::Task<void> OfflineDownloadsController::setQuotaBytes(qint64 bytes)
{
    // Zero is accepted; a negative quota fails before the state or the stored value changes.
    if (bytes < 0)
        throw RangeError(QStringLiteral("RangeError (quotaBytes): Value not in range: %1").arg(bytes));
    const LivenessToken alive = liveness();
    auto settling = future();
    const OfflineDownloadsState previous = co_await settling;
    if (!alive)
        co_return;
    // Shown before it is written, so the new quota appears at once.
    setData(previous.copyWith({.quotaBytes = bytes}));
    const std::shared_ptr<OfflineQuotaStore> quotaStore = ref().read(offlineQuotaStoreProvider);
    try {
        auto writing = quotaStore->write(bytes);
        co_await writing;
    } catch (...) {
        if (alive) {
            // Only the quota goes back to its old value. The rest comes from the current state, so
            // progress published during the write survives.
            if (std::optional<OfflineDownloadsState> current = state().value())
                setData(current->copyWith({.quotaBytes = previous.quotaBytes}));
        }
        throw;
    }
}

QCoro::Task<void> OfflineDownloadsController::pauseAllAndWait()
{
    // After the wait only this local is used, so no liveness check is needed here; callers make
    // their own.
    const std::shared_ptr<OfflineRunTable> runs = m_runs;
    runs->pauseAll();
    auto waiting = runs->waitForAll();
    co_await waiting;
}

// Lets the user pick a folder and switches the store to it. The result is true if the chosen
// folder is in use afterwards, even if it was before, and false if the choice was cancelled or
// cannot be used.
QCoro::Task<bool> OfflineDownloadsController::selectDownloadDirectory()
{
    const LivenessToken alive = liveness();
    auto settling = future();
    const OfflineDownloadsState current = co_await settling;
    if (!alive)
        co_return false;
    const std::shared_ptr<OfflineDownloadDirectoryPicker> picker = ref().read(offlineDownloadDirectoryPickerProvider);
    const QString applicationData = ref().read(offlineApplicationDataDirectoryProvider);
    auto picking = picker->selectDirectory(current.directoryPath.isEmpty() ? std::nullopt
                                                                           : std::optional(current.directoryPath));
    const std::optional<QString> chosen = co_await picking;
    if (!alive || !chosen || chosen->trimmed().isEmpty())
        co_return false;
    // Just chosen: a folder that is not there yet is made (a stored choice
    // that vanished later is not).
    auto probing = isWritableOfflineDownloadDirectory(chosen->trimmed());
    // The answer is not used here; the resolution below decides whether the folder is accepted.
    co_await probing;
    if (!alive)
        co_return false;
    auto resolving = resolveOfflineDownloadDirectory(chosen, applicationData);
    const OfflineDownloadDirectory resolved = co_await resolving;
    // Ending up at the default folder counts as a choice that could not be used, and nothing is
    // changed.
    if (!alive || resolved.isDefault)
        co_return false;
    if (isSameOfflineDirectory(resolved.path, current.directoryPath))
        co_return true;
    auto pausing = pauseAllAndWait();
    co_await pausing;
    if (!alive)
        co_return false;
    // The playback cache lives in the download folder: the old one is
    // emptied rather than left behind unseen (its runs stop first).
    try {
        auto clearing = ref().read(playbackCacheProvider.notifier())->clear();
        co_await clearing;
    } catch (...) {
        DiagLog::warn(kModule, QStringLiteral("fallback_after_error"),
                      {.error = DiagLog::errorText(std::current_exception())});
    }
    if (!alive)
        co_return false;
    const std::shared_ptr<OfflineDownloadDirectoryStore> directories = ref().read(offlineDownloadDirectoryStoreProvider);
    // The old folder is remembered before the new one is written. If the app stops in between, the
    // old folder is still in use; the other way round, a later move would not know where the files
    // are. With no tasks there is nothing to move.
    if (!current.tasks.isEmpty() && !current.directoryPath.isEmpty()) {
        auto remembering = directories->writeMigrationSource(current.directoryPath);
        co_await remembering;
    }
    auto writing = directories->write(resolved.path);
    co_await writing;
    // The choice is already stored, so this is a success even without a controller left to
    // rebuild.
    if (!alive)
        co_return true;
    ref().invalidate(offlineDownloadDirectoryProvider);
    ref().invalidate(offlineCacheRootDirectoryProvider);
    ref().invalidate(offlineCacheRepositoryProvider);
    ref().invalidate(offlineDownloadManagerProvider);
    ref().invalidateSelf();
    co_return true;
}

// Moves the files of the earlier folder into the current store, with the runs paused throughout.
// An empty result means there was nothing to move from or the controller went away first.
QCoro::Task<OfflineCacheTransferResult>
OfflineDownloadsController::transferDownloadsToCurrentDirectory(TransferProgress progress)
{
    const LivenessToken alive = liveness();
    auto settling = future();
    co_await settling;
    auto pausing = pauseAllAndWait();
    co_await pausing;
    if (!alive)
        co_return OfflineCacheTransferResult{};
    auto requiring = requireStore();
    const std::shared_ptr<OfflineCacheRepository> store = co_await requiring;
    if (!alive)
        co_return OfflineCacheTransferResult{};
    const std::shared_ptr<OfflineDownloadDirectoryStore> directories = ref().read(offlineDownloadDirectoryStoreProvider);
    QString source = moveSourceDirectory();
    if (!directories->readMigrationSource()) {
        // The default folder is made when missing.
        auto resolving = resolveOfflineDownloadDirectory(std::nullopt, ref().read(offlineApplicationDataDirectoryProvider));
        const OfflineDownloadDirectory fallback = co_await resolving;
        source = fallback.path;
    }
    if (isSameOfflineDirectory(source, store->rootPath()))
        co_return OfflineCacheTransferResult{};
    const OfflineCacheRepository sourceStore(source, store->scope(), store->fileSystem());
    auto transferring = store->transferFrom(sourceStore, std::move(progress));
    const OfflineCacheTransferResult result = co_await transferring;
    // Cleared only once the transfer has returned. If it throws, the source stays remembered and a
    // later call can go on from it.
    auto clearing = directories->clearMigrationSource();
    co_await clearing;
    if (alive) {
        ref().invalidate(offlineCacheRepositoryProvider);
        ref().invalidate(offlineDownloadManagerProvider);
        // The whole families are dropped, not single tracks, since the transfer can bring files
        // for many tracks.
        ref().invalidate(offlineCachedLyricsProvider);
        ref().invalidate(offlineCachedArtworkUriProvider);
        ref().invalidateSelf();
    }
    co_return result;
}

const AsyncNotifierProvider<OfflineDownloadsController> offlineDownloadsProvider(
    QStringLiteral("offlineDownloadsProvider"));

const Provider<std::shared_ptr<OfflineQuotaStore>> offlineQuotaStoreProvider(
    QStringLiteral("offlineQuotaStoreProvider"),
    [](Ref& ref) { return std::make_shared<OfflineQuotaStore>(ref.watch(sharedPreferencesProvider)); });

// Picks one track's task out of the state; empty while there is no state or the track has no task.
const ProviderFamily<Provider<std::optional<OfflineDownloadTask>>, QString> offlineDownloadTaskProvider =
    Provider<std::optional<OfflineDownloadTask>>::autoDisposeFamily<QString>(
        QStringLiteral("offlineDownloadTaskProvider"), [](Ref& ref, const QString& trackId) {
            const AsyncValue<OfflineDownloadsState> state = ref.watch(offlineDownloadsProvider);
            const OfflineDownloadTask* task = state.value() ? state.value()->taskFor(trackId) : nullptr;
            return task ? std::optional(*task) : std::nullopt;
        });

const Provider<OfflineCompletedDownloadTasks> offlineCompletedDownloadTasksProvider(
    QStringLiteral("offlineCompletedDownloadTasksProvider"), [](Ref& ref) {
        OfflineCompletedDownloadTasks completed;
        const AsyncValue<OfflineDownloadsState> state = ref.watch(offlineDownloadsProvider);
        // A reload counts as loading even when it still carries the old value, so this list is
        // empty until the build settles. The overview below keeps the old value instead.
        if (state.isLoading() || state.hasError() || !state.value())
            return completed;
        for (const OfflineDownloadTask& task : state.value()->tasks) {
            if (task.status() == OfflineDownloadStatus::completed)
                completed.tasks.append(task);
        }
        return completed;
    });

const Provider<AsyncValue<OfflineDownloadsOverview>> offlineDownloadsOverviewProvider(
    QStringLiteral("offlineDownloadsOverviewProvider"), [](Ref& ref) {
        const AsyncValue<OfflineDownloadsState> state = ref.watch(offlineDownloadsProvider);
        AsyncValue<OfflineDownloadsOverview> overview;
        if (state.kind() == AsyncValue<OfflineDownloadsState>::Kind::Error)
            overview = AsyncValue<OfflineDownloadsOverview>::error(state.error(), state.errorMessage());
        else if (state.kind() == AsyncValue<OfflineDownloadsState>::Kind::Data)
            overview = AsyncValue<OfflineDownloadsOverview>::data(OfflineDownloadsOverview::fromState(*state.value()));
        // A settled state, or a first load with nothing to show yet, needs no earlier value merged
        // in.
        if (!state.isLoading() || !state.value())
            return overview;
        // Loading again keeps what was shown.
        return overview.copyWithPrevious(AsyncValue<OfflineDownloadsOverview>::data(
                                             OfflineDownloadsOverview::fromState(*state.value())),
                                         !state.isReloading());
    });

} // namespace velorune
