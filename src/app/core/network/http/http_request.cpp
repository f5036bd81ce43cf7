/*
 * Builds the URL a request goes to and holds the rules for comparing origins and for repeating a
 * method. The request's own methods only forward their fields to the free functions, so other code
 * can apply the same rules without a request. Joining works on plain text first, and the result is
 * then parsed and checked before the query is added.
 */
#include "core/network/http/http_request.h"

namespace velorune {

namespace {

bool isAbsolutePath(const QString& path)
{
    return path.startsWith(QLatin1String("http:")) || path.startsWith(QLatin1String("https:"));
}

int defaultPort(const QString& scheme)
{
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
        return 80;
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return 443;
    // QUrl::port(-1) gives -1 for a missing port, so under other schemes a missing port matches
    // only a missing port.
    return -1;
}

} // namespace

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    // Without this check two empty URLs would compare equal.
    if (!a.isValid() || !b.isValid() || a.host().isEmpty() || b.host().isEmpty())
        return false;
    const QString scheme = a.scheme().toLower();
    if (scheme != b.scheme().toLower() || a.host().compare(b.host(), Qt::CaseInsensitive) != 0)
        return false;
    const int port = defaultPort(scheme);
    return a.port(port) == b.port(port);
}

bool httpMayBeRepeated(const QByteArray& method, bool sentOnce)
{
    if (sentOnce)
        return false;
    // The client sends the method in upper case.
    const QByteArray sent = method.toUpper();
    return sent == "GET" || sent == "HEAD" || sent == "PUT" || sent == "DELETE" || sent == "OPTIONS";
}

bool HttpRequest::mayBeRepeated() const
{
    return httpMayBeRepeated(method, sentOnce);
}

bool HttpRequest::isAbsolute() const
{
    return isAbsolutePath(path);
}

QUrl HttpRequest::url() const
{
    return joinRequestUrl(baseUrl, path, query);
}

QUrl joinRequestUrl(const QString& baseUrl, const QString& path,
                    const QList<QPair<QString, QString>>& query)
{
    QString text;
    if (isAbsolutePath(path)) {
        text = path;
    } else {
        // Plain string joining keeps the base's path; QUrl::resolved would drop it.
        QString base = baseUrl.trimmed();
        while (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        qsizetype start = 0;
        while (start < path.size() && path.at(start) == QLatin1Char('/'))
            ++start;
        text = path.size() > start ? base + QLatin1Char('/') + path.mid(start) : base;
    }

    QUrl url(text, QUrl::TolerantMode);
    // An empty base with "/api/x" ends here, as the text has no scheme or host.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return {};
    if (query.isEmpty())
        return url;

    // A query already in the URL stays in front: "x=1" with q = "a&b" becomes "x=1&q=a%26b".
    QByteArray encoded = url.query(QUrl::FullyEncoded).toLatin1();
    for (const auto& [key, value] : query) {
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += QUrl::toPercentEncoding(key);
        encoded += '=';
        encoded += QUrl::toPercentEncoding(value);
    }
    url.setQuery(QString::fromLatin1(encoded), QUrl::TolerantMode);
    return url;
}

} // namespace velorune
