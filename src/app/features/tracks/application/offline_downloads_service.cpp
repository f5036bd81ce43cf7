#include "features/tracks/application/offline_downloads_service.h"

#include "l10n/track_l10n.h"

namespace velorune {

OfflineTrackSnapshot OfflineTrackSnapshot::fromTrack(const Track& track)
{
    OfflineTrackSnapshot snapshot;
    snapshot.displayTitle = TrackL10n::localizedTitle(track);
    snapshot.displayArtist = track.artist;
    snapshot.displayAlbum = track.album;
    snapshot.durationSeconds = track.durationSeconds;
    snapshot.genres = track.genres;
    snapshot.artworkUrl = track.artworkUrl;
    snapshot.fileName = track.fileName;
    snapshot.extension = track.extension;
    snapshot.format = track.format;
    return snapshot;
}

Track OfflineTrackSnapshot::toTrack(const QString& trackId) const
{
    Track track;
    track.id = trackId;
    track.title = displayTitle;
    track.artist = displayArtist;
    track.album = displayAlbum;
    track.durationSeconds = durationSeconds;
    track.genres = genres;
    track.artworkUrl = artworkUrl;
    track.fileName = fileName;
    track.extension = extension;
    track.format = format;
    return track;
}

const OfflineDownloadTask* OfflineDownloadsState::taskFor(const QString& trackId) const
{
    for (const OfflineDownloadTask& task : tasks) {
        if (task.trackId == trackId)
            return &task;
    }
    return nullptr;
}

QCoro::Task<void> OfflineDownloadsController::downloadTrack(Track track)
{
    OfflineDownloadsState next = state();
    for (OfflineDownloadTask& task : next.tasks) {
        if (task.trackId != track.id)
            continue;
        if (task.status == OfflineDownloadStatus::downloading)
            co_return;
        task.status = OfflineDownloadStatus::queued;
        setState(next);
        co_return;
    }
    next.tasks.append({track.id, OfflineDownloadStatus::queued, OfflineTrackSnapshot::fromTrack(track)});
    setState(next);
    co_return;
}

QCoro::Task<void> OfflineDownloadsController::deleteDownload(QString trackId)
{
    OfflineDownloadsState next = state();
    const qsizetype before = next.tasks.size();
    next.tasks.removeIf([&](const OfflineDownloadTask& task) { return task.trackId == trackId; });
    if (next.tasks.size() != before)
        setState(next);
    co_return;
}

QCoro::Task<void> OfflineDownloadsController::pause(QString trackId)
{
    OfflineDownloadsState next = state();
    for (OfflineDownloadTask& task : next.tasks) {
        if (task.trackId == trackId && task.status == OfflineDownloadStatus::downloading) {
            task.status = OfflineDownloadStatus::paused;
            setState(next);
        }
    }
    co_return;
}

QCoro::Task<void> OfflineDownloadsController::resume(QString trackId)
{
    OfflineDownloadsState next = state();
    for (OfflineDownloadTask& task : next.tasks) {
        if (task.trackId == trackId
            && (task.status == OfflineDownloadStatus::paused || task.status == OfflineDownloadStatus::failed)) {
            task.status = OfflineDownloadStatus::queued;
            setState(next);
        }
    }
    co_return;
}

const NotifierProvider<OfflineDownloadsController> offlineDownloadsProvider(QStringLiteral("offlineDownloadsProvider"));

const Provider<OfflineCompletedDownloadTasks> offlineCompletedDownloadTasksProvider(
    QStringLiteral("offlineCompletedDownloadTasksProvider"), [](Ref& ref) {
        OfflineCompletedDownloadTasks completed;
        for (const OfflineDownloadTask& task : ref.watch(offlineDownloadsProvider).tasks) {
            if (task.status == OfflineDownloadStatus::completed)
                completed.tasks.append(task);
        }
        return completed;
    });

} // namespace velorune
