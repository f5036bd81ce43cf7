/*
 * Keeps the tokens, the base URL and the allowed endpoints in one process-wide holder behind a
 * mutex, and rewrites URLs from them. A refresh first decides whether a URL is concerned, then the
 * append step checks its origin, picks the token and rebuilds the query. Endpoints must be set
 * before any URL can receive a token, because an empty list matches no origin.
 */
#include "core/network/media_access_token.h"

#include "core/network/http/http_request.h"
#include "core/util/text_parse.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <algorithm>

namespace velorune {
namespace {

const QString kAccessToken = QStringLiteral("access_token");

struct Holder {
    // Guards every field below. It is not recursive, so code that holds it must not call another
    // accessor of MediaAccessToken.
    QMutex mutex;
    std::optional<QString> mediaToken;
    std::optional<QString> sessionToken;
    std::optional<QString> serverBaseUrl;
    QList<QUrl> endpoints;
};

Holder& holder()
{
    // Created on first use; the language makes that initialisation thread-safe.
    static Holder instance;
    return instance;
}

QString withoutTrailingSlashes(QString text)
{
    while (text.endsWith(QChar('/')))
        text.chop(1);
    return text;
}

// The decoded name of one "name=value" piece of an encoded query.
QString queryPieceName(const QString& piece)
{
    // The plus sign is replaced before percent-decoding, so "a+b" becomes "a b" while an encoded
    // "%2B" stays a plus. A piece without "=" is all name.
    const qsizetype eq = piece.indexOf(QChar('='));
    QString name = eq < 0 ? piece : piece.left(eq);
    name.replace(QChar('+'), QChar(' '));
    return QUrl::fromPercentEncoding(name.toUtf8());
}

bool hasAccessToken(const QUrl& uri)
{
    if (!uri.hasQuery())
        return false;
    // Names are compared decoded, so "access%5Ftoken=x" is found as well.
    const QStringList pieces = uri.query(QUrl::FullyEncoded).split(QChar('&'), Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        if (queryPieceName(piece) == kAccessToken)
            return true;
    }
    return false;
}

} // namespace

std::optional<QString> MediaAccessToken::mediaToken()
{
    auto& h = holder();
    QMutexLocker lock(&h.mutex);
    return h.mediaToken;
}

void MediaAccessToken::setMediaToken(const std::optional<QString>& token)
{
    auto& h = holder();
    QMutexLocker lock(&h.mutex);
    h.mediaToken = token;
}

std::optional<QString> MediaAccessToken::sessionToken()
{
    auto& h = holder();
    QMutexLocker lock(&h.mutex);
    return h.sessionToken;
}

std::optional<QString> MediaAccessToken::serverBaseUrl()
{
    auto& h = holder();
    QMutexLocker lock(&h.mutex);
    return h.serverBaseUrl;
}

void MediaAccessToken::useSession(const QString& baseUrl, const QString& sessionToken)
{
    const auto token = trimmedOrNone(sessionToken);
    const auto base = trimmedOrNone(withoutTrailingSlashes(trimText(baseUrl)));
    auto& h = holder();
    QMutexLocker lock(&h.mutex);
    // A media token belongs to the session that fetched it.
    if (token != h.sessionToken || base != h.serverBaseUrl)
        h.mediaToken.reset();
    // The comparison above uses the cleaned values, so repeating the same session with extra
    // spaces or slashes keeps the media token.
    h.sessionToken = token;
    h.serverBaseUrl = base;
}

void MediaAccessToken::clear()
{
    auto& h = holder();
    QMutexLocker lock(&h.mutex);
    h.mediaToken.reset();
    h.sessionToken.reset();
    h.serverBaseUrl.reset();
}

QStringList MediaAccessToken::serverEndpoints()
{
    auto& h = holder();
    QMutexLocker lock(&h.mutex);
    QStringList endpoints;
    for (const QUrl& endpoint : h.endpoints)
        endpoints.append(endpoint.toString());
    return endpoints;
}

void MediaAccessToken::useServerEndpoints(const QStringList& endpoints)
{
    QList<QUrl> urls;
    for (const QString& endpoint : endpoints) {
        // Entries that do not parse strictly or have no host are dropped silently. The parsing is
        // done before the lock is taken, and the new list replaces the old one whole.
        const QUrl url(trimText(endpoint), QUrl::StrictMode);
        if (url.isValid() && !url.host().isEmpty())
            urls.append(url);
    }
    auto& h = holder();
    QMutexLocker lock(&h.mutex);
    h.endpoints = std::move(urls);
}

bool MediaAccessToken::isServerOrigin(const QUrl& uri)
{
    auto& h = holder();
    QMutexLocker lock(&h.mutex);
    return std::any_of(h.endpoints.cbegin(), h.endpoints.cend(),
                       [&uri](const QUrl& endpoint) { return sameOrigin(uri, endpoint); });
}

std::optional<QString> MediaAccessToken::effectiveToken()
{
    auto& h = holder();
    QMutexLocker lock(&h.mutex);
    // A blank media token counts as none, so the session token takes over.
    if (auto media = trimmedOrNone(h.mediaToken))
        return media;
    return trimmedOrNone(h.sessionToken);
}

// A token passed in replaces the effective one even when it is blank. A blank one therefore does
// not fall back to the stored tokens but removes the parameter.
QUrl appendMediaAccessToken(const QUrl& uri, const std::optional<QString>& token)
{
    // Another origin never gets the token, whoever gave it.
    const auto chosen = MediaAccessToken::isServerOrigin(uri)
        ? trimmedOrNone(token ? token : MediaAccessToken::effectiveToken())
        : std::nullopt;
    if (!chosen && !hasAccessToken(uri))
        return uri;

    // Other parameters keep their own encoding; a repeated name keeps its
    // first place and its last value.
    QStringList names;
    // Runs parallel to names: the same index means the same parameter. "a=1&b=2&a=3" ends as
    // "a=3", "b=2".
    QStringList pieces;
    if (uri.hasQuery()) {
        const QStringList raw = uri.query(QUrl::FullyEncoded).split(QChar('&'), Qt::SkipEmptyParts);
        for (const QString& piece : raw) {
            const QString name = queryPieceName(piece);
            const qsizetype index = names.indexOf(name);
            if (index >= 0) {
                pieces[index] = piece;
            } else {
                names.append(name);
                pieces.append(piece);
            }
        }
    }

    const qsizetype tokenIndex = names.indexOf(kAccessToken);
    if (chosen) {
        // Encoding keeps characters such as "&" and "+" from splitting or changing the value:
        // "a+b/c" is written as "a%2Bb%2Fc".
        const QString piece = kAccessToken + QChar('=') + QString::fromLatin1(QUrl::toPercentEncoding(*chosen));
        if (tokenIndex >= 0)
            pieces[tokenIndex] = piece;
        else
            pieces.append(piece);
    } else {
        // The index is valid here: without a chosen token the early return lets only URLs through
        // that carry the parameter.
        pieces.removeAt(tokenIndex);
    }

    QUrl result = uri;
    if (pieces.isEmpty())
        result.setQuery(QString());
    else
        result.setQuery(pieces.join(QChar('&')), QUrl::StrictMode);
    return result;
}

QUrl refreshMediaAccessToken(const QUrl& uri)
{
    const QString path = uri.path(QUrl::FullyEncoded);
    // The path may have a prefix before "/api/v1/tracks/", so "/music/api/v1/tracks/7/stream"
    // matches. "/api/v1/tracks/7" does not, and is touched only if it already carries the
    // parameter.
    const bool mediaEndpoint = path.contains(QStringLiteral("/api/v1/tracks/"))
        && (path.endsWith(QStringLiteral("/stream")) || path.endsWith(QStringLiteral("/artwork"))
            || path.endsWith(QStringLiteral("/lyrics")));
    if (!mediaEndpoint && !hasAccessToken(uri))
        return uri;
    return appendMediaAccessToken(uri);
}

QString refreshMediaAccessTokenUrl(const QString& text)
{
    const QUrl uri(text, QUrl::StrictMode);
    if (!uri.isValid())
        return text;
    const QUrl refreshed = refreshMediaAccessToken(uri);
    // Returning the caller's own text avoids changing its encoding when the URL stays equal.
    if (refreshed == uri)
        return text;
    return refreshed.toString(QUrl::FullyEncoded);
}

} // namespace velorune
