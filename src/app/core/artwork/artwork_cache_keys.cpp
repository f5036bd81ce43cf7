/*
 * Derives the keys, file names and expiry times of cached artwork. A key hashes the scope,
 * identity, size and URL without its access token, so a renewed token still finds the same image.
 * The file name joins that key to a version taken from the entity tag or the image bytes, so
 * changed content gets another name.
 */
#include "core/artwork/artwork_cache_keys.h"

#include "core/network/http/http_headers.h"
#include "core/util/text_codec.h"

#include <QDir>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace velorune {

namespace {

constexpr qint64 kDefaultMaxAgeSeconds = 3600;
constexpr qint64 kMinMaxAgeSeconds = 60;
constexpr qint64 kMaxMaxAgeSeconds = 86400;

const QString kAccessTokenParameter = QStringLiteral("access_token");

} // namespace

QString artworkCacheDirectory(const QString& root)
{
    return QDir(root).filePath(kArtworkCacheDirectoryName);
}

QString stripAccessToken(const QString& url)
{
    QUrl parsed(url);
    if (!parsed.isValid() || !parsed.hasQuery())
        return url;
    // Work on the encoded query so every other parameter keeps its exact text.
    const QStringList parts = parsed.query(QUrl::FullyEncoded).split(QLatin1Char('&'));
    QStringList kept;
    kept.reserve(parts.size());
    for (const QString& part : parts) {
        // The name is decoded just for the comparison, so "access%5Ftoken" matches too, while the
        // part itself is kept encoded.
        const QString name = QUrl::fromPercentEncoding(part.section(QLatin1Char('='), 0, 0).toUtf8());
        if (name != kAccessTokenParameter)
            kept.append(part);
    }
    // With nothing removed the URL goes back as given, since rebuilding it could change its
    // spelling and so the cache key.
    if (kept.size() == parts.size())
        return url;
    // A null query also removes the "?", so a URL whose sole parameter was the token ends at its
    // path.
    if (kept.isEmpty())
        parsed.setQuery(QString());
    else
        parsed.setQuery(kept.join(QLatin1Char('&')), QUrl::StrictMode);
    return parsed.toString(QUrl::FullyEncoded);
}

QString artworkCacheKey(const QString& scopeKey, const ArtworkCacheRequest& request)
{
    const QString joined = QStringList{scopeKey, request.cacheIdentity, QString::number(request.size),
                                       stripAccessToken(request.url)}
                               .join(QLatin1Char('|'));
    return sha256Hex(joined.toUtf8());
}

QString artworkVersionFor(const std::optional<QString>& etag, const QByteArray& bytes)
{
    // An empty tag counts as none; otherwise different images with empty tags would share one
    // version.
    const QString digest = (etag && !etag->isEmpty()) ? sha256Hex(etag->toUtf8()) : sha256Hex(bytes);
    return digest.left(16);
}

QString artworkFileName(const QString& key, const QString& version)
{
    return key + QLatin1Char('-') + version + QStringLiteral(".image");
}

std::chrono::seconds artworkMaxAge(const QString& cacheControl)
{
    // [0-9], not \d: QRegularExpression's \d also takes other scripts' digits.
    static const QRegularExpression maxAge(QStringLiteral("max-age=([0-9]+)"));
    qint64 seconds = kDefaultMaxAgeSeconds;
    const QRegularExpressionMatch match = maxAge.match(cacheControl);
    if (match.hasMatch()) {
        bool ok = false;
        const qint64 parsed = match.captured(1).toLongLong(&ok);
        // A number too large for qint64 fails to parse and leaves the default of 3600.
        if (ok)
            seconds = parsed;
    }
    // For example, "max-age=0" gives 60 seconds, 7200 stays as it is, and 604800 becomes 86400.
    return std::chrono::seconds(std::clamp(seconds, kMinMaxAgeSeconds, kMaxMaxAgeSeconds));
}

QDateTime artworkExpiryFrom(const HttpHeaders& headers, const QDateTime& now)
{
    return now.addSecs(artworkMaxAge(headers.value(QStringLiteral("Cache-Control"))).count());
}

bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && !name.contains(QChar(u'\0'));
}

} // namespace velorune
