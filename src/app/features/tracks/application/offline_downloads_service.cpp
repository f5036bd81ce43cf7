/*
 * Keeps download tasks as a list in a notifier's state and derives the completed ones from it.
 * Each command copies the state, changes the copy by track id and publishes it with setState,
 * which the watching provider follows. The commands only queue, pause or remove tasks; none of
 * them sets a task to downloading or completed.
 */
#include "features/tracks/application/offline_downloads_service.h"

namespace velorune {

QCoro::Task<void> OfflineDownloadsController::downloadTrack(Track track)
{
    OfflineDownloadsState next = state();
    for (OfflineDownloadTask& task : next.tasks) {
        if (task.trackId() != track.id)
            continue;
        if (task.status() == OfflineDownloadStatus::downloading)
            co_return;
        // A task on record is reused whatever its other status, so a completed, paused or failed
        // one goes back to queued and the track gets no second entry.
        task = task.copyWith({.status = OfflineDownloadStatus::queued});
        setState(next);
        co_return;
    }
    next.tasks.append(OfflineDownloadTask(QStringLiteral("offline-download:") + track.id, OfflineCacheScope(), track.id,
                                          QUrl(), OfflineDownloadStatus::queued, 0, std::nullopt, {},
                                          OfflineTrackSnapshot::fromTrack(track)));
    setState(next);
    co_return;
}

QCoro::Task<void> OfflineDownloadsController::deleteDownload(QString trackId)
{
    OfflineDownloadsState next = state();
    const qsizetype before = next.tasks.size();
    next.tasks.removeIf([&](const OfflineDownloadTask& task) { return task.trackId() == trackId; });
    // An unknown track id removes nothing, and then nothing is published.
    if (next.tasks.size() != before)
        setState(next);
    co_return;
}

QCoro::Task<void> OfflineDownloadsController::pause(QString trackId)
{
    OfflineDownloadsState next = state();
    for (OfflineDownloadTask& task : next.tasks) {
        if (task.trackId() == trackId && task.status() == OfflineDownloadStatus::downloading) {
            task = task.copyWith({.status = OfflineDownloadStatus::paused});
            setState(next);
        }
    }
    co_return;
}

QCoro::Task<void> OfflineDownloadsController::resume(QString trackId)
{
    OfflineDownloadsState next = state();
    for (OfflineDownloadTask& task : next.tasks) {
        // Queued, running and completed tasks are left as they are.
        if (task.trackId() == trackId
            && (task.status() == OfflineDownloadStatus::paused || task.status() == OfflineDownloadStatus::failed)) {
            task = task.copyWith({.status = OfflineDownloadStatus::queued});
            setState(next);
        }
    }
    co_return;
}

const NotifierProvider<OfflineDownloadsController> offlineDownloadsProvider(QStringLiteral("offlineDownloadsProvider"));

const Provider<OfflineCompletedDownloadTasks> offlineCompletedDownloadTasksProvider(
    QStringLiteral("offlineCompletedDownloadTasksProvider"), [](Ref& ref) {
        OfflineCompletedDownloadTasks completed;
        // Watching, not just reading, makes this list recompute when the tasks change.
        for (const OfflineDownloadTask& task : ref.watch(offlineDownloadsProvider).tasks) {
            if (task.status() == OfflineDownloadStatus::completed)
                completed.tasks.append(task);
        }
        return completed;
    });

} // namespace velorune
