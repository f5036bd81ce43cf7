#pragma once

// A Velorune server found on the local network, and the readers of the two
// kinds of discovery reply (an SSDP answer or announcement, a probe answer).

#include <QHostAddress>
#include <QJsonValue>
#include <QMap>
#include <QString>

#include <optional>

namespace velorune {

// The SSDP service type of the music server.
inline const QString kVeloruneSsdpSearchTarget = QStringLiteral("urn:velorune:service:music:1");
// The SSDP header that carries the server's port.
inline const QString kVeloruneSsdpPortHeader = QStringLiteral("x-velorune-port");
// The service word of a probe answer.
inline const QString kVeloruneProbeService = QStringLiteral("velorune");

struct DiscoveredServer {
    // A normalised server URL; for SSDP and probe answers its host is the
    // address the answer came from.
    QString url;
    // The display name the server gave, if any.
    std::optional<QString> name;

    bool operator==(const DiscoveredServer&) const = default;

    // Reads an SSDP search answer ("st") or announcement ("nt") of the music
    // service. The host is always the sender's; the port is the LOCATION's own
    // when it has one, else the "x-velorune-port" header's. Throws FormatError
    // "Unrelated SSDP service." for another service type and "Missing server
    // location." when neither a location nor a port is usable (or, unless
    // allowLoopback, the sender is a loopback address).
    static DiscoveredServer fromSsdpPacket(const QString& text, const QHostAddress& sender,
                                           bool allowLoopback = false);

    // Reads a probe answer: a JSON object whose "service" is exactly
    // "velorune", with "url" and/or "port" and an optional "name". Throws
    // FormatError for text that is not JSON, "Unrelated discovery response."
    // for any other JSON, and "Missing discovery URL." as above.
    static DiscoveredServer fromProbePacket(const QString& text, const QHostAddress& sender,
                                            bool allowLoopback = false);
};

// The header lines of an SSDP datagram: lower-case name to trimmed value.
// Lines without a colon (the request or status line) or starting with one are
// skipped, so are pairs with an empty name or value; a later line replaces an
// earlier one of the same name.
QMap<QString, QString> parseSsdpHeaders(const QString& text);

namespace discovery_detail {

// A port from a header or JSON member: the text form, trimmed, as a decimal
// integer from 1 to 65535; none for anything else.
std::optional<int> parseDiscoveryPort(const std::optional<QString>& value);

// The server URL an answer from `sender` stands for: the advertised URL
// (normalised) with the sender as host and, unless the URL names its own port,
// `port`; a bare http URL of the sender when only a port is known. None when
// neither is usable, the URL is not an http(s) URL, or the result is a
// loopback URL and loopback is not allowed.
std::optional<QString> resolveDiscoveredUrl(const QString& rawUrl, std::optional<int> port,
                                            const QHostAddress& sender, bool allowLoopback = false);

// Whether the URL's host is "localhost", "::1" or a loopback address.
bool isLoopbackUrl(const QString& url);

// Any JSON text, scalars included; none when the text is not JSON.
std::optional<QJsonValue> decodeJsonText(const QString& text);

} // namespace discovery_detail

} // namespace velorune
