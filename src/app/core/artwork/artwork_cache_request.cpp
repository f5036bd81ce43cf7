/*
 * Hashes and prints artwork requests and derives the key that separates servers and users.
 */
#include "core/artwork/artwork_cache_request.h"

#include "core/util/ordered_json.h"
#include "core/util/text_codec.h"

#include <QDebug>
#include <QHashFunctions>

namespace velorune {

// Covers the same fields as operator==, so equal requests hash alike.
std::size_t qHash(const ArtworkCacheRequest& request, std::size_t seed) noexcept
{
    return qHashMulti(seed, request.url, request.cacheIdentity, request.size);
}

QDebug operator<<(QDebug debug, const ArtworkCacheRequest& request)
{
    const QDebugStateSaver saver(debug);
    debug.nospace().noquote() << request.cacheIdentity << '@' << request.size;
    return debug;
}

QString ArtworkCacheScope::key() const
{
    // JSON quoting keeps ("a", "bc") and ("ab", "c") from giving the same text.
    const OrderedJsonObject scope{{QStringLiteral("server"), server}, {QStringLiteral("user"), user}};
    return sha256Hex(scope.toCompactJson());
}

} // namespace velorune
