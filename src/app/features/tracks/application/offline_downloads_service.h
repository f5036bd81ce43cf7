#pragma once

// The offline downloads as the track library uses them. This is the least
// form: tasks are recorded for the session and never fetch anything, until
// the offline feature with its media store and download manager takes these
// names over.

#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "features/tracks/domain/track.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velorune {

enum class OfflineDownloadStatus { queued, downloading, paused, failed, completed };

// A track's data at download time.
struct OfflineTrackSnapshot {
    QString displayTitle;
    std::optional<QString> displayArtist;
    std::optional<QString> displayAlbum;
    std::optional<qint64> durationSeconds;
    QStringList genres;
    std::optional<QString> artworkUrl;
    std::optional<QString> fileName;
    std::optional<QString> extension;
    std::optional<QString> format;

    static OfflineTrackSnapshot fromTrack(const Track& track);
    // A track with this id and the snapshot's data; the other fields absent.
    Track toTrack(const QString& trackId) const;

    bool operator==(const OfflineTrackSnapshot&) const = default;
};

struct OfflineDownloadTask {
    QString trackId;
    OfflineDownloadStatus status = OfflineDownloadStatus::queued;
    OfflineTrackSnapshot trackSnapshot;
    qint64 downloadedBytes = 0;
    std::optional<qint64> totalBytes; // unknown until the server tells

    bool operator==(const OfflineDownloadTask&) const = default;
};

struct OfflineDownloadsState {
    // One task per track id, in the order of the task map.
    QList<OfflineDownloadTask> tasks;

    const OfflineDownloadTask* taskFor(const QString& trackId) const;
    bool operator==(const OfflineDownloadsState&) const = default;
};

class OfflineDownloadsController : public Notifier<OfflineDownloadsState> {
public:
    OfflineDownloadsState build() override { return {}; }

    // Queues a download of the track unless one is running; returns once
    // it is queued.
    virtual QCoro::Task<void> downloadTrack(Track track);
    // Removes the track's stored download and its task.
    virtual QCoro::Task<void> deleteDownload(QString trackId);
    // A running download stops where it is.
    virtual QCoro::Task<void> pause(QString trackId);
    // A paused or failed download is queued again.
    virtual QCoro::Task<void> resume(QString trackId);
};

extern const NotifierProvider<OfflineDownloadsController> offlineDownloadsProvider;

struct OfflineCompletedDownloadTasks {
    QList<OfflineDownloadTask> tasks;

    bool operator==(const OfflineCompletedDownloadTasks&) const = default;
};

// The completed tasks, in the order of the task map.
extern const Provider<OfflineCompletedDownloadTasks> offlineCompletedDownloadTasksProvider;

} // namespace velorune
