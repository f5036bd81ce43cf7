/*
 * Gives download states their text names, looks tasks up by track, and makes changed copies of
 * tasks and of the whole state. A change is described by a Changes value whose unset members mean
 * "keep", and it is applied to a copy, so the object it starts from stays as it was.
 */
#include "features/offline/domain/offline_download_task.h"

namespace velorune {

QString offlineDownloadStatusText(OfflineDownloadStatus status)
{
    switch (status) {
    case OfflineDownloadStatus::queued:
        return QStringLiteral("OfflineDownloadStatus.queued");
    case OfflineDownloadStatus::downloading:
        return QStringLiteral("OfflineDownloadStatus.downloading");
    case OfflineDownloadStatus::paused:
        return QStringLiteral("OfflineDownloadStatus.paused");
    case OfflineDownloadStatus::failed:
        return QStringLiteral("OfflineDownloadStatus.failed");
    case OfflineDownloadStatus::completed:
        return QStringLiteral("OfflineDownloadStatus.completed");
    }
    // The switch has no default case, which lets a compiler warn when a new enumerator lacks its
    // text. A value outside the enum ends here with a null string.
    return {};
}

OfflineDownloadTask::OfflineDownloadTask(QString taskId, OfflineCacheScope scope, QString trackId, QUrl sourceUri,
                                         OfflineDownloadStatus status, qint64 downloadedBytes,
                                         std::optional<qint64> totalBytes, OfflineMediaMetadata metadata,
                                         OfflineTrackSnapshot trackSnapshot, std::optional<QString> errorMessage)
    : m_taskId(std::move(taskId))
    , m_scope(std::move(scope))
    , m_trackId(std::move(trackId))
    , m_sourceUri(std::move(sourceUri))
    , m_status(status)
    , m_downloadedBytes(downloadedBytes)
    , m_totalBytes(totalBytes)
    , m_metadata(std::move(metadata))
    , m_trackSnapshot(std::move(trackSnapshot))
    , m_errorMessage(std::move(errorMessage))
{
}

OfflineDownloadTask OfflineDownloadTask::copyWith(const Changes& changes) const
{
    OfflineDownloadTask copy = *this;
    if (changes.status)
        copy.m_status = *changes.status;
    if (changes.downloadedBytes)
        copy.m_downloadedBytes = *changes.downloadedBytes;
    // Since unset means "keep", a total that is already known can be replaced but not turned back
    // into unknown through a copy.
    if (changes.totalBytes)
        copy.m_totalBytes = changes.totalBytes;
    if (changes.metadata)
        copy.m_metadata = *changes.metadata;
    if (changes.trackSnapshot)
        copy.m_trackSnapshot = *changes.trackSnapshot;
    // An unset errorMessage cannot express removal, so a separate flag does; it is tested first
    // and therefore wins when both are given.
    if (changes.clearError)
        copy.m_errorMessage.reset();
    else if (changes.errorMessage)
        copy.m_errorMessage = changes.errorMessage;
    return copy;
}

// Scans the list from the front and returns the first match, or nullptr. The pointer refers to an
// element of this state's own list, so it must not be used after the state is destroyed or its
// tasks are changed.
const OfflineDownloadTask* OfflineDownloadsState::taskFor(const QString& trackId) const
{
    for (const OfflineDownloadTask& task : tasks) {
        if (task.trackId() == trackId)
            return &task;
    }
    return nullptr;
}

OfflineDownloadsState OfflineDownloadsState::copyWith(const Changes& changes) const
{
    OfflineDownloadsState copy = *this;
    if (changes.quotaBytes)
        copy.quotaBytes = *changes.quotaBytes;
    // The given list replaces the old one whole, with no merging by track: an empty list that is
    // set removes all tasks.
    if (changes.tasks)
        copy.tasks = *changes.tasks;
    if (changes.usedBytes)
        copy.usedBytes = *changes.usedBytes;
    return copy;
}

} // namespace velorune
