/*
 * Compares server addresses by their normalised text, so spellings that normalise alike count as
 * the same server.
 */
#include "features/auth/domain/qr_login_server_match.h"

#include "core/config/server_url.h"
#include "core/util/errors.h"

#include <QSet>

namespace velorune {

bool qrLoginServerMatches(const QStringList& endpointUrls, const QString& qrServerUrl,
                          const QString& sessionBaseUrl)
{
    try {
        const QString target = normalizeServerUrl(qrServerUrl);
        QSet<QString> known{normalizeServerUrl(sessionBaseUrl)};
        // One endpoint that cannot be normalised makes the answer false, even if the session URL
        // matches.
        for (const QString& url : endpointUrls)
            known.insert(normalizeServerUrl(url));
        return known.contains(target);
    } catch (const ArgumentError&) {
        return false;
    }
}

} // namespace velorune
