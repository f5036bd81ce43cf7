#pragma once

// Downloads as the controllers hold them and the screens show them; never
// stored.

#include "features/offline/domain/offline_cache_scope.h"
#include "features/offline/domain/offline_media_metadata.h"
#include "features/offline/domain/offline_track_snapshot.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace velorune {

enum class OfflineDownloadStatus { queued, downloading, paused, failed, completed };

// "OfflineDownloadStatus." and the value's name.
QString offlineDownloadStatusText(OfflineDownloadStatus status);

// One download of one track into one store.
class OfflineDownloadTask {
public:
    OfflineDownloadTask() = default;
    OfflineDownloadTask(QString taskId, OfflineCacheScope scope, QString trackId, QUrl sourceUri,
                        OfflineDownloadStatus status, qint64 downloadedBytes, std::optional<qint64> totalBytes,
                        OfflineMediaMetadata metadata, OfflineTrackSnapshot trackSnapshot,
                        std::optional<QString> errorMessage = std::nullopt);

    // "offline-download:" or "playback-cache:" and the track id.
    const QString& taskId() const { return m_taskId; }
    // The store the task writes into.
    const OfflineCacheScope& scope() const { return m_scope; }
    const QString& trackId() const { return m_trackId; }
    // Where the media bytes come from.
    const QUrl& sourceUri() const { return m_sourceUri; }
    OfflineDownloadStatus status() const { return m_status; }
    qint64 downloadedBytes() const { return m_downloadedBytes; }
    // Full size when known.
    std::optional<qint64> totalBytes() const { return m_totalBytes; }
    // Empty before the first response.
    const OfflineMediaMetadata& metadata() const { return m_metadata; }
    const OfflineTrackSnapshot& trackSnapshot() const { return m_trackSnapshot; }
    // The failure that ended the last run.
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }

    // Task id, scope, track and source never change in a copy; clearError
    // wins over a given message.
    struct Changes {
        std::optional<OfflineDownloadStatus> status;
        std::optional<qint64> downloadedBytes;
        std::optional<qint64> totalBytes;
        std::optional<OfflineMediaMetadata> metadata;
        std::optional<OfflineTrackSnapshot> trackSnapshot;
        std::optional<QString> errorMessage;
        bool clearError = false;
    };
    OfflineDownloadTask copyWith(const Changes& changes) const;

    bool operator==(const OfflineDownloadTask&) const = default;

private:
    QString m_taskId;
    OfflineCacheScope m_scope;
    QString m_trackId;
    QUrl m_sourceUri;
    OfflineDownloadStatus m_status = OfflineDownloadStatus::queued;
    qint64 m_downloadedBytes = 0;
    std::optional<qint64> m_totalBytes;
    OfflineMediaMetadata m_metadata;
    OfflineTrackSnapshot m_trackSnapshot;
    std::optional<QString> m_errorMessage;
};

// Every known download of the account, with the store's quota and usage.
struct OfflineDownloadsState {
    static constexpr qint64 kDefaultQuotaBytes = 5LL * 1024 * 1024 * 1024;

    qint64 quotaBytes = kDefaultQuotaBytes;
    // Bytes the downloads store occupies.
    qint64 usedBytes = 0;
    // One task per track id, in insertion order.
    QList<OfflineDownloadTask> tasks;
    // An account is signed in and its downloads store exists.
    bool isReady = false;
    // The download directory (the store's root).
    QString directoryPath;

    const OfflineDownloadTask* taskFor(const QString& trackId) const;

    // Readiness and directory are kept.
    struct Changes {
        std::optional<qint64> quotaBytes;
        std::optional<QList<OfflineDownloadTask>> tasks;
        std::optional<qint64> usedBytes;
    };
    OfflineDownloadsState copyWith(const Changes& changes) const;

    bool operator==(const OfflineDownloadsState&) const = default;
};

} // namespace velorune
