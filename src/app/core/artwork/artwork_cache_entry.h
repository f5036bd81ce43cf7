#pragma once

#include "core/util/ordered_json.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

namespace velorune {

// Bounds of what an index entry may say. An entry outside them was not
// written by this cache and is dropped on reading: a negative size would turn
// the quota off, a huge count would overflow.
constexpr qint64 kArtworkEntryMaxBytes = qint64(1) << 30;
constexpr qint64 kArtworkEntryMaxHits = qint64(1) << 40;

// hits + 1, kept at kArtworkEntryMaxHits.
qint64 nextArtworkHits(qint64 hits);

// One cached image in the index.
struct ArtworkCacheEntry {
    QString fileName;            // inside the cache directory
    std::optional<QString> etag; // trimmed entity tag of the stored image
    qint64 bytes = 0;            // size of the image file
    QDateTime lastAccessedAt;    // local time of the last use
    qint64 hits = 0;             // number of uses
    QDateTime expiresAt;         // local time after which the server is asked again

    bool operator==(const ArtworkCacheEntry&) const = default;

    // Members "fileName", "etag", "bytes", "lastAccessedAt", "hits",
    // "expiresAt" in this order; times as local ISO-8601 without a zone.
    OrderedJsonObject toJson() const;

    // A missing member, or one of another type, reads as: "" / null / 0 /
    // the epoch / 0 / the epoch (expired). A time that does not parse reads as
    // the epoch. None when the file name is not a plain name inside the
    // directory (empty, a path, ".."), or "bytes" or "hits" is outside
    // 0 .. kArtworkEntryMaxBytes / kArtworkEntryMaxHits.
    static std::optional<ArtworkCacheEntry> fromJson(const QJsonObject& json);
};

using ArtworkCacheEntries = QMap<QString, ArtworkCacheEntry>;

// The text of "index.json": {"version": 1, "entries": {key: entry, ...}}.
QByteArray encodeArtworkCacheIndex(const ArtworkCacheEntries& entries);

// The entries of an index text. Text that is not JSON, or JSON that is not an
// object with "version" 1 and an object "entries", gives no entries; so does
// an entry that is not an object or has an unusable file name.
ArtworkCacheEntries decodeArtworkCacheIndex(const QByteArray& text);

} // namespace velorune
