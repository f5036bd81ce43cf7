#pragma once

// The JSON files of the offline store: reading them from their bytes or text,
// and writing them. The readers take what is on disk as outside data: each
// answers for any input, and throws only where the store lets a bad file fail
// the operation that asked.

#include "features/offline/domain/offline_cache_entry.h"
#include "features/offline/domain/offline_cache_scope.h"
#include "features/offline/domain/offline_partial_download.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <utility>

namespace velorune {

// Finished downloads by track id, in ascending code-unit order of the ids.
using OfflineIndex = QMap<QString, OfflineCacheEntry>;

// "index.json" as read.
struct OfflineIndexFile {
    // False for text that is not JSON (or not UTF-8), a top level that is
    // not an object, and "entries" that is not an array: the index is empty.
    bool readable = false;
    // "version" is not the integer 5: the file is written again.
    bool needsWrite = false;
    // The usable entries, in file order (a later one of a track replaces an
    // earlier one): objects whose track id is not blank, whose size is not
    // negative and whose file name is a safe managed name.
    QList<OfflineCacheEntry> entries;
};

// An element that is an object with a member of the wrong type throws
// TypeError: the store refuses to work on such an index.
OfflineIndexFile readOfflineIndexFile(QByteArrayView bytes);
OfflineIndexFile readOfflineIndexText(const QString& text);

// The compact JSON of each entry as last written, so that a change of one
// entry encodes that entry alone.
using OfflineEntryTexts = QHash<QString, std::pair<OfflineCacheEntry, QByteArray>>;

// {"entries":[…],"scope":{…},"version":5}, compact. With `kept`, entries equal
// to the kept ones reuse their text, and `kept` ends up holding exactly the
// index's entries.
QByteArray encodeOfflineIndex(const OfflineIndex& index, const OfflineCacheScope& scope,
                              OfflineEntryTexts* kept = nullptr);

// "partials.json" as read.
struct OfflinePartialIndexFile {
    // False for text that is not JSON (or not UTF-8), a top level that is
    // not an object, and "partials" that is not an array.
    bool readable = false;
    // The elements that read as partials of the scope (its cache key) with a
    // track id that is not blank; an element that does not read is skipped.
    QList<OfflinePartialDownload> partials;
};

OfflinePartialIndexFile readOfflinePartialIndexFile(QByteArrayView bytes, const OfflineCacheScope& scope);
OfflinePartialIndexFile readOfflinePartialIndexText(const QString& text, const OfflineCacheScope& scope);

// {"partials":[…],"scope":{…},"version":1}, compact; the partials in the
// map's order.
QByteArray encodeOfflinePartialIndex(const QMap<QString, OfflinePartialDownload>& partials,
                                     const OfflineCacheScope& scope);

// A part state file: none for text that is not JSON (or not UTF-8), a value
// that is not an object and a source URI that does not parse. Another member
// of the wrong type, or a stored scope that fails its checks, throws.
std::optional<OfflinePartialDownload> readOfflinePartialStateFile(QByteArrayView bytes);
std::optional<OfflinePartialDownload> readOfflinePartialStateText(const QString& text);

// A lyrics side file (a leading byte-order mark skipped): bytes that are not
// UTF-8 throw FormatError; then
// OfflineCachedLyrics::tryDecode.
std::optional<OfflineCachedLyrics> readOfflineLyricsFile(QByteArrayView bytes);

} // namespace velorune
