/*
 * Turns a profile id, a user id and a server address into a checked identity whose hash names a
 * store. Text is trimmed and the address normalised before anything is derived, so different
 * spellings of one account give the same key. Reading from JSON goes through the checking
 * constructor, so stored records meet the same rules as fresh ones.
 */
#include "features/offline/domain/offline_cache_scope.h"

#include "core/util/json_read.h"
#include "core/util/text_codec.h"
#include "core/util/text_parse.h"
#include "features/offline/domain/offline_errors.h"

#include <QHashFunctions>
#include <QUrl>

namespace velorune {

namespace {

QString required(const QString& value, const QString& name)
{
    QString trimmed = trimText(value);
    if (trimmed.isEmpty())
        throw offlineArgumentError(name, QStringLiteral("Must not be empty."));
    return trimmed;
}

} // namespace

QString normalizeOfflineServerUrl(const QString& text)
{
    const QUrl url(trimText(text), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Text without a scheme, such as "example.com", fails here too. The error quotes the text as
    // it was given, before trimming.
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty()) {
        throw offlineArgumentError(QStringLiteral("serverBaseUrl"), QStringLiteral("Must be an http(s) URL with a host."),
                                   QStringLiteral("\"%1\"").arg(text));
    }
    QUrl normalized;
    normalized.setScheme(scheme);
    normalized.setUserInfo(url.userInfo(QUrl::FullyEncoded), QUrl::StrictMode);
    normalized.setHost(url.host(QUrl::FullyEncoded).toLower());
    const int defaultPort = scheme == u"http" ? 80 : 443;
    if (url.port() != -1 && url.port() != defaultPort)
        normalized.setPort(url.port());
    QString path = url.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    normalized.setPath(path, QUrl::StrictMode);
    return normalized.toString(QUrl::FullyEncoded);
}

// Members are initialised in declaration order, so m_serverBaseUrl must stay declared before
// m_serverIdentity, which falls back to it. An identity that is given but blank is refused, not
// replaced by the address.
OfflineCacheScope::OfflineCacheScope(const QString& profileId, const QString& userId, const QString& serverBaseUrl,
                                     const std::optional<QString>& serverIdentity)
    : m_profileId(required(profileId, QStringLiteral("profileId")))
    , m_userId(required(userId, QStringLiteral("userId")))
    , m_serverBaseUrl(normalizeOfflineServerUrl(serverBaseUrl))
    , m_serverIdentity(required(serverIdentity.value_or(m_serverBaseUrl), QStringLiteral("serverIdentity")))
{
    // Names, order and values all feed the hash, so changing any of them gives existing scopes a
    // different key. Without a separate identity the normalised address stands here, and a new
    // address then means a new key.
    const OrderedJsonObject key{
        {QStringLiteral("profileId"), m_profileId},
        {QStringLiteral("serverIdentity"), m_serverIdentity},
        {QStringLiteral("userId"), m_userId},
    };
    m_cacheKey = sha256Hex(key.toCompactJson());
}

OfflineCacheScope OfflineCacheScope::fromJson(const QJsonObject& json)
{
    const auto text = [&json](const char* key) {
        return readString(json.value(QLatin1StringView(key)), QString::fromLatin1(key));
    };
    // The identity is passed on as an optional, because empty text would be refused where an
    // absent one falls back to the address.
    return OfflineCacheScope(text("profileId").value_or(QString()), text("userId").value_or(QString()),
                             text("serverBaseUrl").value_or(QString()), text("serverIdentity"));
}

OrderedJsonObject OfflineCacheScope::toJson() const
{
    return OrderedJsonObject{
        {QStringLiteral("profileId"), m_profileId},
        {QStringLiteral("serverIdentity"), m_serverIdentity},
        {QStringLiteral("serverBaseUrl"), m_serverBaseUrl},
        {QStringLiteral("userId"), m_userId},
    };
}

QString OfflineCacheScope::toString() const
{
    return QStringLiteral("OfflineCacheScope(profileId: %1, userId: %2, serverIdentity: %3)")
        .arg(m_profileId, m_userId, m_serverIdentity);
}

// Uses the same three members as operator==, so equal scopes hash alike; adding the address would
// break that for scopes that differ only there.
size_t qHash(const OfflineCacheScope& scope, size_t seed) noexcept
{
    return qHashMulti(seed, scope.profileId(), scope.userId(), scope.serverIdentity());
}

} // namespace velorune
