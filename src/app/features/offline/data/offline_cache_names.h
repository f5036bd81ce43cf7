#pragma once

// The names and paths of the offline store's files. Every name the store
// reads from an index or builds from a snapshot passes these rules, so that
// no path the store touches leaves its scope directory.

#include "features/offline/domain/offline_track_snapshot.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace velorune {

// a + b when a ends with "/" or "\", else a + "/" + b. Paths are never
// cleaned: a "saf://" path would lose a slash of its prefix.
QString joinOfflinePath(const QString& directory, const QString& name);

// The text after the last "/" or "\"; the whole text when there is none.
QString offlineFileNameOf(QStringView path);

// The lower-case hex SHA-256 of the trimmed track id. A blank id throws
// ArgumentError naming "trackId" ("Must not be empty.").
QString offlineTrackKey(const QString& trackId);

// A name component made safe for every file system: none or blank gives none;
// \ / : * ? " < > | become "_", U+0000..U+001F are removed, white-space runs
// become one blank, the text is trimmed and loses trailing dots and blanks;
// "", "." and ".." give none. A longer text is cut to 120 UTF-16 units and to
// `maxUtf8Bytes` bytes of UTF-8 (by default what leaves room for the suffix
// and an extension within a file name's 255 bytes), both at a code-point
// boundary, and trimmed again.
std::optional<QString> sanitizeOfflineFileNameComponent(const std::optional<QString>& text,
                                                        qsizetype maxUtf8Bytes = 234);

// Trimmed, lower-cased, its first dot removed; accepted only as 1 to 8
// characters of a-z and 0-9.
std::optional<QString> sanitizeOfflineExtension(const std::optional<QString>& text);

// The readable media file name: stem, " (", the first 8 digits of the track
// key, ")", "." and an extension, from the snapshot's file name or its title
// and extension ("Evening Song (1f3a09c2).flac"); a stream placeholder's
// "strm" becomes the format (else "mp3"); the track key + ".media" when the
// snapshot gives no usable name. At most 255 bytes of UTF-8.
QString offlineHumanMediaFileName(const QString& trackId, const OfflineTrackSnapshot& snapshot);

// Ends in " (" + 8 hex digits + ")." + 1 to 8 of a-z0-9.
bool isOfflineHumanMediaFileName(QStringView name);

// A name the store may take from its index: not empty, not "." or "..",
// without "/" or "\", and a media, lyrics or artwork name.
bool isSafeManagedOfflineFileName(const std::optional<QString>& name);

// A path whose file is a media, lyrics or artwork file of the store.
bool isManagedOfflineFile(QStringView path);

} // namespace velorune
