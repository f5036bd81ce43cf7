/*
 * Parses server addresses into ServerUrlParts and writes them back in one normal form, so
 * spellings that differ in host case, default port or needless escapes end up as the same string.
 * parseServerUrl does the splitting and drops any query or fragment. requireServerUrl turns its
 * empty result into ArgumentError, and the normalising functions serialise the parts with
 * toUrlString. User info survives normalizeServerUrl but is refused by normalizeStoredServerUrl
 * and normalizeServerAddress. Deduplication and the server identity compare the normalised
 * strings, so a change to the normal form changes them too.
 */
#include "core/config/server_url.h"

#include "core/config/server_defaults.h"
#include "core/util/errors.h"
#include "core/util/ordered_json.h"
#include "core/util/text_codec.h"
#include "core/util/text_parse.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>

namespace velorune {
namespace {

const QString kInvalidServerUrl = QStringLiteral("Server URL must be an http(s) URL with a host.");
const QString kServerUrlWithUserInfo = QStringLiteral("Server address must not contain a user name or password.");
const QString kLoopbackDefaultServerUrl = QStringLiteral("http://127.0.0.1:8080");

// The "//" is required, so "localhost:8080" counts as an address without a scheme, not as the
// scheme "localhost".
bool startsWithScheme(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z][a-zA-Z0-9+.-]*://"));
    return pattern.match(text).hasMatch();
}

bool isAsciiAlnum(char16_t ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

bool isUnreserved(char16_t ch)
{
    return isAsciiAlnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~';
}

bool isSubDelim(char16_t ch)
{
    return QStringView(u"!$&'()*+,;=").contains(QChar(ch));
}

// Leaves out "/", so a slash decoded from "%2F" inside a segment is written back as "%2F" and does
// not become a separator.
bool isPathChar(char16_t ch)
{
    return isUnreserved(ch) || isSubDelim(ch) || ch == ':' || ch == '@';
}

// Leaves out "@": in "a@b@host" the user info becomes "a%40b", and the written URL has a single
// "@" before the host.
bool isUserInfoChar(char16_t ch)
{
    return isUnreserved(ch) || isSubDelim(ch) || ch == ':';
}

int hexValue(char16_t ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// The bytes a component stands for: valid "%XX" escapes decoded, everything
// else (a stray "%" included) as its UTF-8.
QByteArray componentBytes(QStringView text)
{
    QByteArray bytes;
    qsizetype i = 0;
    while (i < text.size()) {
        const char16_t ch = text[i].unicode();
        // Both digits must be present, so "%4" at the end of the text is taken literally.
        if (ch == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1].unicode());
            const int low = hexValue(text[i + 2].unicode());
            if (high >= 0 && low >= 0) {
                bytes.append(char(high * 16 + low));
                i += 3;
                continue;
            }
        }
        qsizetype end = i + 1;
        // A surrogate pair is converted as one unit, because half of it has no UTF-8 form.
        if (QChar::isHighSurrogate(ch) && end < text.size() && text[end].isLowSurrogate())
            ++end;
        bytes.append(text.mid(i, end - i).toUtf8());
        i = end;
    }
    return bytes;
}

// Bytes written back with only the allowed ASCII characters left as they are.
template<class Allowed>
QString encodeBytes(const QByteArray& bytes, Allowed allowed)
{
    static const char* const hex = "0123456789ABCDEF";
    QString out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // Where char is signed, bytes from 0x80 up would be negative and index outside `hex`
        // without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && allowed(char16_t(byte))) {
            out.append(QChar(char16_t(byte)));
        } else {
            // "%" itself is in none of the allowed sets, so a stray one becomes "%25". As escapes
            // were decoded first, "%41" comes out as "A" and "%20" stays "%20" instead of turning
            // into "%2520".
            out.append(QChar('%'));
            out.append(QChar(hex[byte >> 4]));
            out.append(QChar(hex[byte & 0xF]));
        }
    }
    return out;
}

bool isIpv6Literal(const QString& literal)
{
    if (literal.isEmpty())
        return false;
    for (const QChar ch : literal) {
        if (hexValue(ch.unicode()) < 0 && ch != ':' && ch != '.')
            return false;
    }
    QHostAddress address;
    return address.setAddress(literal) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

// A host name, lower-cased; international names in their ASCII form. Only
// characters that DNS names and QUrl both accept pass.
std::optional<QString> normalizeHostName(QStringView text)
{
    QString host = text.toString();
    const bool ascii = std::all_of(host.cbegin(), host.cend(), [](QChar ch) { return ch.unicode() < 0x80; });
    if (!ascii) {
        // toAce gives an empty result for a name it cannot convert.
        const QByteArray ace = QUrl::toAce(host);
        if (ace.isEmpty())
            return std::nullopt;
        host = QString::fromLatin1(ace);
    }
    host = host.toLower();
    for (const QChar ch : host) {
        if (!isUnreserved(ch.unicode()))
            return std::nullopt;
    }
    return host;
}

std::optional<int> parsePort(QStringView text)
{
    // Nine digits make at most 999999999, which fits in an int, so the sum below cannot overflow
    // before the range check. Leading zeros are accepted: "08080" is 8080.
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (const QChar ch : text) {
        if (ch < '0' || ch > '9')
            return std::nullopt;
        value = value * 10 + (ch.unicode() - '0');
    }
    if (value > 65535)
        return std::nullopt;
    return value;
}

int defaultPort(const QString& scheme)
{
    return scheme == QLatin1String("https") ? 443 : 80;
}

// Path segments in their normal encoding, without "." and ".." and without
// trailing empty segments.
QStringList normalizePath(QStringView path)
{
    QStringList segments;
    if (path.isEmpty())
        return segments;
    const auto raw = path.mid(1).split(QChar('/'));  // the path starts with "/"
    for (const auto& piece : raw) {
        // Decoding comes before the dot tests, so "%2e%2e" acts as ".." and cannot slip through as
        // an ordinary segment.
        const QByteArray bytes = componentBytes(piece);
        if (bytes == ".")
            continue;
        if (bytes == "..") {
            // A ".." at the root is ignored. For example, "/a/./b/../c/" gives "a", "c".
            if (!segments.isEmpty())
                segments.removeLast();
            continue;
        }
        segments.append(encodeBytes(bytes, isPathChar));
    }
    // Makes "/app/" and "/app" equal. Empty segments in the middle, as in "/a//b", are kept.
    while (!segments.isEmpty() && segments.constLast().isEmpty())
        segments.removeLast();
    return segments;
}

QString encodeQueryComponent(const QString& text)
{
    // Escapes "&", "=" and "+" as well, so a value cannot break up the query; a space becomes
    // "%20".
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

ServerUrlParts requireServerUrl(const QString& value)
{
    auto parts = parseServerUrl(value);
    if (!parts)
        throw ArgumentError(kInvalidServerUrl);
    return *parts;
}

} // namespace

int ServerUrlParts::effectivePort() const
{
    // `port` is empty when the address named no port or the scheme's default one.
    return port.value_or(defaultPort(scheme));
}

QString ServerUrlParts::hostForUrl() const
{
    // Without the brackets the colons of an IPv6 address would read as the start of a port.
    return ipv6Host ? QStringLiteral("[") + host + QStringLiteral("]") : host;
}

QString ServerUrlParts::toUrlString() const
{
    QString text = scheme + QStringLiteral("://");
    if (!userInfo.isEmpty())
        text += userInfo + QChar('@');
    text += hostForUrl();
    if (port)
        text += QChar(':') + QString::number(*port);
    if (!pathSegments.isEmpty())
        text += QChar('/') + pathSegments.join(QChar('/'));
    return text;
}

std::optional<ServerUrlParts> parseServerUrl(const QString& value)
{
    QString text = trimText(value);
    if (!startsWithScheme(text))
        text.prepend(QStringLiteral("http://"));

    ServerUrlParts parts;
    const qsizetype schemeEnd = text.indexOf(QStringLiteral("://"));
    parts.scheme = text.left(schemeEnd).toLower();
    if (parts.scheme != QLatin1String("http") && parts.scheme != QLatin1String("https"))
        return std::nullopt;

    // The views from here on point into `text`, so it must not be changed any more.
    const QStringView rest = QStringView(text).mid(schemeEnd + 3);
    qsizetype authorityEnd = 0;
    while (authorityEnd < rest.size() && !QStringView(u"/?#").contains(rest[authorityEnd]))
        ++authorityEnd;
    qsizetype pathEnd = authorityEnd;
    while (pathEnd < rest.size() && rest[pathEnd] != '?' && rest[pathEnd] != '#')
        ++pathEnd;
    const QStringView authority = rest.left(authorityEnd);
    const QStringView path = rest.mid(authorityEnd, pathEnd - authorityEnd);

    QStringView hostPort = authority;
    // The last "@" is the separator; earlier ones belong to the user info.
    const qsizetype at = authority.lastIndexOf(QChar('@'));
    if (at >= 0) {
        parts.userInfo = encodeBytes(componentBytes(authority.left(at)), isUserInfoChar);
        hostPort = authority.mid(at + 1);
    }

    QStringView portText;
    if (hostPort.startsWith(QChar('['))) {
        const qsizetype close = hostPort.indexOf(QChar(']'));
        if (close < 0)
            return std::nullopt;
        const QString literal = hostPort.mid(1, close - 1).toString();
        if (!isIpv6Literal(literal))
            return std::nullopt;
        parts.host = literal.toLower();
        parts.ipv6Host = true;
        const QStringView after = hostPort.mid(close + 1);
        // Only a port may follow the closing bracket; "[::1]x" is refused.
        if (!after.isEmpty()) {
            if (after[0] != ':')
                return std::nullopt;
            portText = after.mid(1);
        }
    } else {
        // An IPv6 address without brackets is refused: "fe80::1" splits into the host "fe80" and
        // the port text ":1", which parsePort rejects.
        const qsizetype colon = hostPort.indexOf(QChar(':'));
        const auto host = normalizeHostName(colon < 0 ? hostPort : hostPort.left(colon));
        if (!host)
            return std::nullopt;
        parts.host = *host;
        if (colon >= 0)
            portText = hostPort.mid(colon + 1);
    }
    if (parts.host.isEmpty())
        return std::nullopt;

    // "host:" names no port.
    if (!portText.isEmpty()) {
        const auto port = parsePort(portText);
        if (!port)
            return std::nullopt;
        // Only a port that differs from the scheme's default is stored: 443 is dropped for https
        // but kept for http.
        if (*port != defaultPort(parts.scheme))
            parts.port = *port;
    }

    parts.pathSegments = normalizePath(path);
    return parts;
}

QString normalizeServerUrl(const QString& value)
{
    return requireServerUrl(value).toUrlString();
}

QString normalizeStoredServerUrl(const QString& value)
{
    const ServerUrlParts parts = requireServerUrl(value);
    if (!parts.userInfo.isEmpty())
        throw ArgumentError(kServerUrlWithUserInfo);
    return parts.toUrlString();
}

// False also covers text that cannot be parsed, so it does not show that the address is valid.
bool serverAddressHasUserInfo(const QString& value)
{
    const QString text = trimText(value);
    const auto parts = parseServerUrl(startsWithScheme(text) ? text : QStringLiteral("http://") + text);
    return parts && !parts->userInfo.isEmpty();
}

std::optional<QString> tryNormalizeServerAddress(const QString& value, bool useHttps)
{
    try {
        return normalizeServerAddress(value, useHttps);
    } catch (const ArgumentError&) {
        return std::nullopt;
    }
}

std::optional<QString> normalizeOptionalServerUrl(const std::optional<QString>& value)
{
    // Blank and unusable values both give none; a caller that must tell them apart needs
    // normalizeServerUrl, which throws.
    if (!value || isBlank(*value))
        return std::nullopt;
    try {
        return normalizeServerUrl(*value);
    } catch (const ArgumentError&) {
        return std::nullopt;
    }
}

QString normalizeServerAddress(const QString& value, bool useHttps)
{
    const QString text = trimText(value);
    if (text.isEmpty())
        throw ArgumentError(QStringLiteral("Server address is required."));
    // A scheme in the text wins over `useHttps`. On this path a query or fragment is dropped by
    // the parser, not refused as it is below.
    if (startsWithScheme(text))
        return normalizeStoredServerUrl(text);
    if (text.contains(QChar('?')) || text.contains(QChar('#')))
        throw ArgumentError(QStringLiteral("Server address must not contain query parameters or fragments."));
    return normalizeStoredServerUrl((useHttps ? QStringLiteral("https://") : QStringLiteral("http://")) + text);
}

QString serverAddressForEditing(const QString& url)
{
    const ServerUrlParts parts = requireServerUrl(url);
    QString text = parts.hostForUrl();
    if (parts.port)
        text += QChar(':') + QString::number(*parts.port);
    QString path = parts.pathSegments.join(QChar('/'));
    while (path.startsWith(QChar('/')))
        path.remove(0, 1);
    while (path.endsWith(QChar('/')))
        path.chop(1);
    if (!path.isEmpty())
        text += QChar('/') + path;
    return text;
}

bool serverUrlUsesHttps(const QString& url)
{
    return requireServerUrl(url).scheme == QLatin1String("https");
}

QUrl buildServerUri(const QString& baseUrl, const QStringList& pathSegments,
                    const ServerQueryParameters& queryParameters)
{
    ServerUrlParts parts = requireServerUrl(baseUrl);
    parts.pathSegments.removeAll(QString());
    // Each entry is raw text for exactly one segment: "a/b" becomes "a%2Fb", and an entry already
    // escaped is escaped again, "%20" becoming "%2520".
    for (const QString& segment : pathSegments)
        parts.pathSegments.append(encodeBytes(segment.toUtf8(), isPathChar));

    QString text = parts.toUrlString();
    if (!queryParameters.isEmpty()) {
        QStringList pairs;
        pairs.reserve(queryParameters.size());
        for (const auto& [name, value] : queryParameters)
            pairs.append(encodeQueryComponent(name) + QChar('=') + encodeQueryComponent(value));
        text += QChar('?') + pairs.join(QChar('&'));
    }
    // Strict mode makes QUrl report a malformed string as invalid instead of repairing it.
    return QUrl(text, QUrl::StrictMode);
}

QStringList deduplicateServerUrls(const QStringList& urls)
{
    QStringList result;
    for (const QString& url : urls) {
        if (isBlank(url))
            continue;
        // Blank entries are skipped, but an unusable one throws ArgumentError and ends the whole
        // call.
        const QString normalized = normalizeServerUrl(url);
        if (!result.contains(normalized))
            result.append(normalized);
    }
    return result;
}

QString serverIdentityForUrls(const QStringList& urls)
{
    QStringList unique = deduplicateServerUrls(urls);
    if (unique.isEmpty())
        throw ArgumentError(QStringLiteral("At least one URL is required."));
    // QString's operator< compares UTF-16 code units, as the identity needs.
    std::sort(unique.begin(), unique.end());
    QByteArray json("[");
    for (qsizetype i = 0; i < unique.size(); ++i) {
        if (i > 0)
            json.append(',');
        json.append(jsonStringLiteral(unique.at(i)));
    }
    json.append(']');
    return encodeBase64Url(json);
}

QString resolveDefaultServerUrl()
{
    const QString configured = ServerDefaults::current().defaultServerUrl;
    if (isBlank(configured))
        return kLoopbackDefaultServerUrl;
    // A configured default that is not a usable server URL throws ArgumentError here; only a blank
    // one falls back to loopback.
    return normalizeServerUrl(configured);
}

} // namespace velorune
