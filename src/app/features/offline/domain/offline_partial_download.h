#pragma once

// The state of one unfinished download: one element of "partials.json" and
// the whole content of the partial's state file.

#include "core/util/iso_date_time.h"
#include "core/util/ordered_json.h"
#include "features/offline/domain/offline_cache_scope.h"
#include "features/offline/domain/offline_media_metadata.h"
#include "features/offline/domain/offline_track_snapshot.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace velorune {

class OfflinePartialDownload {
public:
    OfflinePartialDownload() = default;
    OfflinePartialDownload(OfflineCacheScope scope, QString trackId, QUrl sourceUri, qint64 downloadedBytes,
                           std::optional<qint64> totalBytes, OfflineMediaMetadata metadata,
                           OfflineTrackSnapshot trackSnapshot, Instant updatedAt);

    const OfflineCacheScope& scope() const { return m_scope; }
    const QString& trackId() const { return m_trackId; }
    // Where the bytes are fetched from.
    const QUrl& sourceUri() const { return m_sourceUri; }
    // Bytes already in the part file.
    qint64 downloadedBytes() const { return m_downloadedBytes; }
    // The full size, when known.
    std::optional<qint64> totalBytes() const { return m_totalBytes; }
    const OfflineMediaMetadata& metadata() const { return m_metadata; }
    const OfflineTrackSnapshot& trackSnapshot() const { return m_trackSnapshot; }
    // The last checkpoint.
    Instant updatedAt() const { return m_updatedAt; }

    // Scope, track, source, total size and snapshot never change in a copy.
    struct Changes {
        std::optional<qint64> downloadedBytes;
        std::optional<OfflineMediaMetadata> metadata;
        std::optional<Instant> updatedAt;
    };
    OfflinePartialDownload copyWith(const Changes& changes) const;

    // The scope is read from "scope" (an empty object when absent, which
    // fails its checks with ArgumentError). A "sourceUri" that is no URI
    // throws FormatError; a member of another type throws TypeError.
    static OfflinePartialDownload fromJson(const QJsonObject& json);
    // "downloadedBytes", "metadata", "trackSnapshot", "scope", "sourceUri",
    // "totalBytes", "trackId", "updatedAt".
    OrderedJsonObject toJson() const;

    bool operator==(const OfflinePartialDownload&) const = default;

private:
    OfflineCacheScope m_scope;
    QString m_trackId;
    QUrl m_sourceUri;
    qint64 m_downloadedBytes = 0;
    std::optional<qint64> m_totalBytes;
    OfflineMediaMetadata m_metadata;
    OfflineTrackSnapshot m_trackSnapshot;
    Instant m_updatedAt;
};

// The text of a URI as the offline records write it (fully percent-encoded).
QString offlineUriText(const QUrl& uri);
// The URI of such a text: the empty text gives the empty URI; text that does
// not parse as a URI throws FormatError.
QUrl parseOfflineUri(const QString& text);

} // namespace velorune
