/*
 * Reads the text of a login QR code and reduces it to a server address with, depending on the
 * form, a session id or a ready token. The session link is tried first, then JSON, and a plain
 * address when the text is not JSON. The form readers return none for "not this form", so the next
 * can be tried. Once the text has proved to be JSON, a fault ends in a FormatError.
 */
#include "features/auth/domain/qr_login_payload.h"

#include "core/util/errors.h"
#include "core/util/json_read.h"
#include "core/util/text_parse.h"

#include <QJsonObject>
#include <QUrl>

namespace velorune {

namespace {

const QString kSessionsPath = QStringLiteral("/api/v1/auth/qr/sessions/");

// Form 1: a link to one of the server's QR login sessions.
std::optional<QRLoginPayload> sessionUrlPayload(const QString& text)
{
    const QUrl url(text, QUrl::TolerantMode);
    // JSON objects drop out here, as they have neither a scheme nor a host, and go on to the later
    // forms.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    // The encoded path, so that an encoded "/" inside the id does not end it.
    const QString path = url.path(QUrl::FullyEncoded);
    const qsizetype at = path.indexOf(kSessionsPath);
    if (at < 0)
        return std::nullopt;
    const qsizetype start = at + kSessionsPath.size();
    qsizetype end = path.indexOf(QLatin1Char('/'), start);
    // Without a further "/" the id runs to the end of the path. For
    // "/app/api/v1/auth/qr/sessions/a%2Fb/x" the part before the match is "/app", the segment is
    // "a%2Fb" and the resulting token is "a/b".
    if (end < 0)
        end = path.size();
    const QString segment = path.mid(start, end - start);
    if (segment.isEmpty())
        return std::nullopt;

    QUrl server(url);
    // The path is still percent-encoded. The default mode of setPath would take its percent signs
    // literally and encode them again. Scheme, host and port stay as copied from the link.
    server.setPath(path.left(at), QUrl::TolerantMode);
    server.setQuery(QString());
    server.setFragment(QString());
    return QRLoginPayload{
        .serverUrl = server.toString(QUrl::FullyEncoded),
        .qrToken = QUrl::fromPercentEncoding(segment.toUtf8()),
    };
}

// Form 5: a plain server address.
std::optional<QRLoginPayload> plainAddressPayload(const QString& text)
{
    const QUrl url(text, QUrl::TolerantMode);
    const QString scheme = url.scheme();
    // QUrl lower-cases the scheme, so "HTTP" passes too.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.host().isEmpty())
        return std::nullopt;
    return QRLoginPayload{.serverUrl = url.toString(QUrl::FullyEncoded)};
}

// A member as text, trimmed; empty when absent or null.
QString memberText(const QJsonObject& json, QLatin1StringView key)
{
    return trimText(readText(json, {key}).value_or(QString()));
}

bool isExpired(const QJsonObject& json, const QDateTime& nowUtc)
{
    const std::optional<QDateTime> expiresAt = readDateTime(json, {"expires_at"});
    // A missing or unreadable time gives false, and a time equal to now counts as expired.
    return expiresAt && *expiresAt <= nowUtc;
}

} // namespace

QRLoginPayload QRLoginPayload::parse(const QString& text, QDateTime nowUtc)
{
    const QString trimmed = trimText(text);
    if (std::optional<QRLoginPayload> payload = sessionUrlPayload(trimmed))
        return *payload;

    const std::optional<QJsonValue> decoded = parseJsonValue(trimmed);
    // A bare number or a quoted string is valid JSON, so it does not get here and is refused by
    // the object test below.
    if (!decoded) {
        if (std::optional<QRLoginPayload> payload = plainAddressPayload(trimmed))
            return *payload;
        throw FormatError(QStringLiteral("不是有效的 Velorune 二维码。"));
    }
    if (!decoded->isObject())
        throw FormatError(QStringLiteral("不是 Velorune 登录二维码。"));

    const QJsonObject json = decoded->toObject();
    const QString type = memberText(json, QLatin1StringView("type"));
    const QString serverUrl = memberText(json, QLatin1StringView("server_url"));

    if (type == QLatin1String("velorune-mobile-login")) {
        const QString token = memberText(json, QLatin1StringView("token"));
        // Missing members are reported before expiry, so a code with both faults is called
        // incomplete.
        if (serverUrl.isEmpty() || token.isEmpty())
            throw FormatError(QStringLiteral("二维码缺少服务器地址或授权令牌。"));
        if (isExpired(json, nowUtc))
            throw FormatError(QStringLiteral("移动端登录二维码已过期。"));
        // Here the token goes into "token" and qrToken stays empty; the web-login form below does
        // the reverse.
        return QRLoginPayload{
            .serverUrl = serverUrl,
            .token = token,
            .username = trimmedOrNone(readText(json, {QLatin1StringView("username")})),
            .mobileLogin = true,
        };
    }
    if (type == QLatin1String("velorune-login") || type == QLatin1String("velorune-auth")) {
        const QString qrToken = memberText(json, QLatin1StringView("qr_token"));
        if (serverUrl.isEmpty() || qrToken.isEmpty())
            throw FormatError(QStringLiteral("二维码缺少服务器地址或登录令牌。"));
        if (isExpired(json, nowUtc))
            throw FormatError(QStringLiteral("二维码登录请求已过期。"));
        return QRLoginPayload{.serverUrl = serverUrl, .qrToken = qrToken};
    }
    // No expiry is read in this form, as it carries just an address.
    if (type == QLatin1String("velorune-server") || type == QLatin1String("velorune-config")) {
        if (serverUrl.isEmpty())
            throw FormatError(QStringLiteral("二维码缺少服务器地址。"));
        return QRLoginPayload{.serverUrl = serverUrl};
    }
    throw FormatError(QStringLiteral("不是 Velorune 登录二维码。"));
}

} // namespace velorune
