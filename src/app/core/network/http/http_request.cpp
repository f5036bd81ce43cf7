#include "core/network/http/http_request.h"

namespace velorune {

namespace {

bool isAbsolutePath(const QString& path)
{
    return path.startsWith(QLatin1String("http:")) || path.startsWith(QLatin1String("https:"));
}

} // namespace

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
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return {};
    if (query.isEmpty())
        return url;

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
