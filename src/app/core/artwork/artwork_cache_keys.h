#pragma once

// The naming rules of the artwork cache: its directory, cache keys, file
// names and expiry times.

#include "core/artwork/artwork_cache_request.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

namespace velorune {

class HttpHeaders;

// Image files together may take this many bytes (250 MiB).
inline constexpr qint64 kArtworkCacheQuotaBytes = 262144000;
// Downloads that may run at once in the whole application.
inline constexpr int kArtworkFetchLimit = 4;

inline const QString kArtworkCacheDirectoryName = QStringLiteral("velorune-artwork-cache");
inline const QString kArtworkCacheIndexFileName = QStringLiteral("index.json");

// The cache directory under the application support directory `root`.
QString artworkCacheDirectory(const QString& root);

// The URL without its access_token query parameters, so a renewed token finds
// the same entry. A URL that does not parse, or has no such parameter, comes
// back unchanged.
QString stripAccessToken(const QString& url);

// Lower-case hex SHA-256 of scope key, identity, size and token-less URL,
// joined by "|".
QString artworkCacheKey(const QString& scopeKey, const ArtworkCacheRequest& request);

// The first 16 hex digits of the SHA-256 of the entity tag when there is a
// non-empty one, else of the image bytes.
QString artworkVersionFor(const std::optional<QString>& etag, const QByteArray& bytes);

// key + "-" + version + ".image".
QString artworkFileName(const QString& key, const QString& version);

// The first "max-age=<digits>" of a Cache-Control value, 3600 s when there is
// none or it does not parse, clamped to 60..86400 s.
std::chrono::seconds artworkMaxAge(const QString& cacheControl);
// now + artworkMaxAge of the Cache-Control header.
QDateTime artworkExpiryFrom(const HttpHeaders& headers, const QDateTime& now);

// A name that stays inside the directory it is joined to: not empty, no
// separator, not "." or "..", no NUL.
bool isPlainFileName(const QString& name);

} // namespace velorune
