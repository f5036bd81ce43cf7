#pragma once

// One finished, indexed download and the side files that go with it.

#include "core/util/iso_date_time.h"
#include "core/util/ordered_json.h"
#include "features/offline/domain/offline_media_metadata.h"
#include "features/offline/domain/offline_track_snapshot.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace velorune {

// The names of a track's side files inside its store directory.
struct OfflineSupplementalResources {
    std::optional<QString> lyricsFileName;
    std::optional<QString> artworkFileName;
    std::optional<QString> artworkContentType; // as the artwork was served

    // The arguments of copyWith: an absent member keeps the old value; the
    // clear flags win over a given value.
    struct Changes {
        std::optional<QString> lyricsFileName;
        std::optional<QString> artworkFileName;
        std::optional<QString> artworkContentType;
        bool clearLyrics = false;
        bool clearArtwork = false; // the artwork name and its content type
    };
    OfflineSupplementalResources copyWith(const Changes& changes) const;

    // A member that is not text throws TypeError.
    static OfflineSupplementalResources fromJson(const QJsonObject& json);
    // "artworkContentType", "artworkFileName", "lyricsFileName".
    OrderedJsonObject toJson() const;

    bool operator==(const OfflineSupplementalResources&) const = default;
};

// The content of a lyrics side file: the server's lyrics as they came, but
// for a leading byte-order mark (withoutByteOrderMark).
struct OfflineCachedLyrics {
    std::optional<QString> path;
    std::optional<QString> encoding;
    QString content;

    // "content" reads as empty text when absent; a member that is not text
    // throws TypeError.
    static OfflineCachedLyrics fromJson(const QJsonObject& json);
    // The text without a leading U+FEFF: what a lyrics file's encoding left,
    // and what Qt's JSON reader drops at the start of a string value that
    // holds no escape, so it would not read back as written.
    static QString withoutByteOrderMark(QString content);
    // "content", "encoding", "path".
    OrderedJsonObject toJson() const;
    // The compact JSON text of toJson, in UTF-8: what the side file holds.
    QByteArray encode() const;
    // The record of a JSON object text; none for any other JSON value or
    // text that is not JSON. A member of the wrong type still throws.
    static std::optional<OfflineCachedLyrics> tryDecode(const QString& text);

    bool operator==(const OfflineCachedLyrics&) const = default;
};

// One element of the "entries" of "index.json".
class OfflineCacheEntry {
public:
    OfflineCacheEntry() = default;
    OfflineCacheEntry(QString trackId, QString fileName, qint64 bytes, OfflineMediaMetadata metadata,
                      OfflineTrackSnapshot trackSnapshot, OfflineSupplementalResources resources,
                      Instant completedAt, Instant lastAccessedAt);

    const QString& trackId() const { return m_trackId; }
    // The media file's name inside the store directory.
    const QString& fileName() const { return m_fileName; }
    qint64 bytes() const { return m_bytes; }
    const OfflineMediaMetadata& metadata() const { return m_metadata; }
    const OfflineTrackSnapshot& trackSnapshot() const { return m_trackSnapshot; }
    const OfflineSupplementalResources& resources() const { return m_resources; }
    Instant completedAt() const { return m_completedAt; }
    Instant lastAccessedAt() const { return m_lastAccessedAt; }

    // Track, size, metadata and completion time never change in a copy.
    struct Changes {
        std::optional<QString> fileName;
        std::optional<OfflineTrackSnapshot> trackSnapshot;
        std::optional<OfflineSupplementalResources> resources;
        std::optional<Instant> lastAccessedAt;
    };
    OfflineCacheEntry copyWith(const Changes& changes) const;

    // Absent members take their defaults (empty texts, 0, empty records,
    // the epoch); a member of another type throws TypeError.
    static OfflineCacheEntry fromJson(const QJsonObject& json);
    // "bytes", "completedAt", "fileName", "lastAccessedAt", "metadata",
    // "resources", "trackSnapshot", "trackId".
    OrderedJsonObject toJson() const;

    bool operator==(const OfflineCacheEntry&) const = default;

private:
    QString m_trackId;
    QString m_fileName;
    qint64 m_bytes = 0;
    OfflineMediaMetadata m_metadata;
    OfflineTrackSnapshot m_trackSnapshot;
    OfflineSupplementalResources m_resources;
    Instant m_completedAt;
    Instant m_lastAccessedAt;
};

} // namespace velorune
