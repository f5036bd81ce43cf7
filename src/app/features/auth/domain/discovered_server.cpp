/*
 * Turns the text of a discovery reply and the address it came from into a server entry. Both
 * packet readers first check that the reply belongs to this service, then read an optional port
 * and pass it with the advertised URL to one shared resolver. The resolver puts the sender's
 * address in place of the advertised host and reports an unusable result as none. The packet
 * readers turn that none into a FormatError with a text of their own.
 */
#include "features/auth/domain/discovered_server.h"

#include "core/config/server_url.h"
#include "core/util/errors.h"
#include "core/util/json_read.h"
#include "core/util/text_parse.h"

#include <QJsonObject>
#include <QRegularExpression>

namespace velorune {

namespace {

const QString kUnrelatedSsdpService = QStringLiteral("Unrelated SSDP service.");
const QString kMissingServerLocation = QStringLiteral("Missing server location.");
const QString kUnrelatedDiscoveryResponse = QStringLiteral("Unrelated discovery response.");
const QString kMissingDiscoveryUrl = QStringLiteral("Missing discovery URL.");

// The address as a URL host: IPv4 senders that reach an IPv6 socket arrive
// as mapped addresses and are written as plain IPv4.
std::optional<std::pair<QString, bool>> senderHost(const QHostAddress& sender)
{
    // Without a sender there is no host to build a URL from, so resolveDiscoveredUrl gives none as
    // well.
    if (sender.isNull())
        return std::nullopt;
    if (sender.protocol() == QAbstractSocket::IPv6Protocol) {
        bool mapped = false;
        // The flag tells a mapped address from a real IPv6 one; the number alone could not, as a
        // failed conversion also returns a value.
        const quint32 ipv4 = sender.toIPv4Address(&mapped);
        if (mapped)
            return std::pair{QHostAddress(ipv4).toString(), false};
        QHostAddress plain(sender);
        // The scope id names a network interface of this machine, as in "fe80::1%eth0", so it is
        // taken off before the address becomes part of a URL.
        plain.setScopeId(QString());
        return std::pair{plain.toString(), true};
    }
    return std::pair{sender.toString(), false};
}

} // namespace

namespace discovery_detail {

std::optional<QJsonValue> decodeJsonText(const QString& text)
{
    return parseJsonValue(text);
}

std::optional<int> parseDiscoveryPort(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    // A sign is accepted, so "+4533" reads as 4533, while "-1" passes here and fails the range
    // check below. "80.5" and "0x50" stop at this pattern.
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    const QString text = trimText(*value);
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    const std::optional<qint64> number = parseIntText(text);
    // 0 and 65536 are both refused; the bounds also make the narrowing to int lossless.
    if (!number || *number < 1 || *number > 65535)
        return std::nullopt;
    return int(*number);
}

bool isLoopbackUrl(const QString& url)
{
    const std::optional<ServerUrlParts> parts = parseServerUrl(url);
    if (!parts)
        return false;
    const QString host = parts->host.toLower();
    if (host == QLatin1String("localhost") || host == QLatin1String("::1"))
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

std::optional<QString> resolveDiscoveredUrl(const QString& rawUrl, std::optional<int> port,
                                            const QHostAddress& sender, bool allowLoopback)
{
    const QString raw = trimText(rawUrl);
    std::optional<ServerUrlParts> advertised;
    // A blank URL is no error in itself, because a known port is enough to build an address.
    if (!raw.isEmpty()) {
        try {
            advertised = parseServerUrl(normalizeServerUrl(raw));
        } catch (const ArgumentError&) {
            // A URL that cannot be normalised rejects the whole reply, even when a usable port
            // came with it.
            return std::nullopt;
        }
        // The advertised URL's own port wins over the separate port value.
        if (advertised && advertised->port)
            port = advertised->port;
    }
    if (!advertised && !port)
        return std::nullopt;
    const auto host = senderHost(sender);
    if (!host)
        return std::nullopt;

    // With no advertised URL the parts start as plain http. Otherwise the scheme and the remaining
    // parts are kept and just the host, and perhaps the port, change. An advertised port 4533
    // beside a header port 8080 ends as 4533.
    ServerUrlParts parts = advertised.value_or(ServerUrlParts{.scheme = QStringLiteral("http")});
    parts.host = host->first;
    parts.ipv6Host = host->second;
    if (port)
        parts.port = port;
    QString url;
    try {
        // Normalised a second time because the host was exchanged after the first pass.
        url = normalizeServerUrl(parts.toUrlString());
    } catch (const ArgumentError&) {
        return std::nullopt;
    }
    // Tested on the finished URL, so the sender's address decides: an advertised "localhost" from
    // another machine passes, while a reply sent from this machine is refused.
    if (!allowLoopback && isLoopbackUrl(url))
        return std::nullopt;
    return url;
}

} // namespace discovery_detail

QMap<QString, QString> parseSsdpHeaders(const QString& text)
{
    // "\r\n" stands first so that it counts as one break rather than two.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QMap<QString, QString> headers;
    for (const QString& line : text.split(lineBreak)) {
        // The first colon splits the line, so the colons inside a LOCATION URL stay in the value.
        // A colon at index 0 would leave no name.
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 1)
            continue;
        const QString name = trimText(line.left(colon)).toLower();
        const QString value = trimText(line.mid(colon + 1));
        if (name.isEmpty() || value.isEmpty())
            continue;
        headers.insert(name, value);
    }
    return headers;
}

DiscoveredServer DiscoveredServer::fromSsdpPacket(const QString& text, const QHostAddress& sender,
                                                  bool allowLoopback)
{
    // When both headers are present "nt" decides alone: a foreign "nt" refuses the packet even if
    // "st" matches.
    const QMap<QString, QString> headers = parseSsdpHeaders(text);
    // Announcements carry "nt", search answers "st".
    const auto type = headers.constFind(QStringLiteral("nt")) != headers.constEnd()
        ? headers.constFind(QStringLiteral("nt"))
        : headers.constFind(QStringLiteral("st"));
    // The packet's type is lower-cased before the comparison, so the search target constant must
    // itself stay lower case.
    if (type == headers.constEnd() || type->toLower() != kVeloruneSsdpSearchTarget)
        throw FormatError(kUnrelatedSsdpService);

    const std::optional<int> port = discovery_detail::parseDiscoveryPort(
        headers.contains(kVeloruneSsdpPortHeader) ? std::optional(headers.value(kVeloruneSsdpPortHeader))
                                                  : std::nullopt);
    // A missing "location" comes back as an empty string, which the resolver treats as no
    // advertised URL.
    const std::optional<QString> url = discovery_detail::resolveDiscoveredUrl(
        headers.value(QStringLiteral("location")), port, sender, allowLoopback);
    if (!url)
        throw FormatError(kMissingServerLocation);

    const QString name = trimText(headers.value(QStringLiteral("server")));
    // parseSsdpHeaders drops empty values, so an empty name here means that the header was absent.
    return DiscoveredServer{.url = *url, .name = name.isEmpty() ? std::nullopt : std::optional(name)};
}

DiscoveredServer DiscoveredServer::fromProbePacket(const QString& text, const QHostAddress& sender,
                                                   bool allowLoopback)
{
    const std::optional<QJsonValue> json = discovery_detail::decodeJsonText(text);
    if (!json)
        throw FormatError(QStringLiteral("Discovery response is not JSON."));
    // toObject() on a scalar or an array gives an empty object, so this lookup is harmless before
    // the isObject() test.
    const QJsonValue service = json->toObject().value(QStringLiteral("service"));
    if (!json->isObject() || !service.isString() || service.toString() != kVeloruneProbeService)
        throw FormatError(kUnrelatedDiscoveryResponse);
    const QJsonObject object = json->toObject();

    const QString rawUrl = trimText(readText(object, {QStringLiteral("url")}).value_or(QString()));
    // A port that does not read becomes none and does not refuse the packet; the URL may still be
    // enough.
    const std::optional<int> port = discovery_detail::parseDiscoveryPort(readText(object, {QStringLiteral("port")}));
    const std::optional<QString> url = discovery_detail::resolveDiscoveredUrl(rawUrl, port, sender, allowLoopback);
    if (!url)
        throw FormatError(kMissingDiscoveryUrl);

    // Unlike SSDP answers, an empty name stays an empty name.
    const std::optional<QString> name = readText(object, {QStringLiteral("name")});
    return DiscoveredServer{.url = *url, .name = name ? std::optional(trimText(*name)) : std::nullopt};
}

} // namespace velorune
