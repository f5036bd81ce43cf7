/*
 * Builds storage keys in layers, from server and user to account to secret; stored entries are
 * found only while these forms stay unchanged.
 */
#include "features/auth/data/auth_session_keys.h"

#include "core/util/text_codec.h"
#include "core/util/text_parse.h"

namespace velorune {

QString authScopeKey(const QString& baseUrl, const std::optional<QString>& serverScopeId)
{
    if (serverScopeId) {
        const QString scopeId = trimText(*serverScopeId);
        if (!scopeId.isEmpty())
            return QStringLiteral("scope:") + scopeId;
    }
    return QStringLiteral("url:") + trimText(baseUrl).toLower();
}

QString authUserKey(const QString& username)
{
    return trimText(username).toLower();
}

QString authAccountKey(const QString& scopeKey, const QString& userKey)
{
    // The separator keeps the two parts apart: without it "url:a" with "bc" and "url:ab" with "c"
    // would be the same account.
    return scopeKey + QChar(u'\0') + userKey;
}

QString authAccountSecretKey(const QString& accountKey)
{
    return QStringLiteral("auth_session_secret.v1:") + encodeUriComponent(accountKey);
}

QString authLegacySessionSecretKey(const QString& scopeKey)
{
    return QStringLiteral("auth_legacy_session_secret.v1:") + encodeUriComponent(scopeKey);
}

} // namespace velorune
