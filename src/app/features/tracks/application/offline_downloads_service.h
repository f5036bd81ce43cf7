#pragma once

// The offline downloads as the track library uses them. This is the least
// form: tasks are recorded for the session and never fetch anything, until
// the offline feature with its media store and download manager takes these
// names over.

#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "features/offline/domain/offline_download_task.h"
#include "features/tracks/domain/track.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

namespace velorune {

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
