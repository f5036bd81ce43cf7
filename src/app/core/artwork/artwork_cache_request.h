#pragma once

#include <QString>
#include <QtGlobal>

#include <cstddef>

class QDebug;

namespace velorune {

// What a view asks the artwork cache for.
struct ArtworkCacheRequest {
    // The full image URL, access_token query parameter included.
    QString url;
    // Names the image independently of the token: a track id, or the URL
    // without its token, as the calling view chooses.
    QString cacheIdentity;
    // The requested edge in pixels (the backdrop asks for 1024).
    int size = 0;

    bool operator==(const ArtworkCacheRequest&) const = default;
};

std::size_t qHash(const ArtworkCacheRequest& request, std::size_t seed = 0) noexcept;
// For the names of the lookup providers in diagnostics; the URL is left out
// because it carries the access token.
QDebug operator<<(QDebug debug, const ArtworkCacheRequest& request);

// Separates cached artwork per server and per user inside the one directory.
struct ArtworkCacheScope {
    QString server; // the configuration's cacheScopeId
    QString user;   // the session's stableUserId

    bool operator==(const ArtworkCacheScope&) const = default;

    // Lower-case hex SHA-256 of the compact JSON {"server":...,"user":...}
    // (members in that order).
    QString key() const;
};

} // namespace velorune
