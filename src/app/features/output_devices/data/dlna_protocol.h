#pragma once

// What DLNA renderers and we say to each other, apart from the sockets: the
// SSDP search and its answers, device descriptions, SOAP envelopes with
// DIDL-Lite metadata and the SOAP answers of a status read. Every reader
// takes what a renderer sent as bytes and never fails on it.
//
// Renderers write their XML loosely (any namespace prefix, any letter case),
// so elements are found by name as text, not by a strict parser; the texts
// found have their entity references decoded.

#include "features/output_devices/domain/cast_devices.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace velorune::dlna {

inline constexpr QStringView kMediaRendererTarget = u"urn:schemas-upnp-org:device:MediaRenderer:1";
inline constexpr QStringView kAvTransportType = u"urn:schemas-upnp-org:service:AVTransport:1";
inline constexpr QStringView kRenderingControlType = u"urn:schemas-upnp-org:service:RenderingControl:1";
inline constexpr QStringView kAllTarget = u"ssdp:all";

// The M-SEARCH datagram for one search target. HOST always names the SSDP
// group, wherever the datagram goes: renderers drop a search with another.
QByteArray searchDatagram(QStringView searchTarget);

// The LOCATION of an SSDP datagram (an answer or an announcement), trimmed;
// none without one. The header's name may be written in any case.
std::optional<QString> ssdpLocation(QByteArrayView datagram);

// The location worth fetching: an http(s) URL whose host is the address the
// datagram came from. Anything else would let one datagram send us, and the
// stream URLs we hand a renderer later, to another host.
std::optional<QUrl> acceptedSsdpLocation(QByteArrayView datagram, const QHostAddress& sender);

// Whether the datagram's ST (an answer) or NT (an announcement) names a
// renderer: the MediaRenderer device type or the AVTransport service type,
// of any version.
bool ssdpNamesRenderer(QByteArrayView datagram);

// The text of the first element of that name (any prefix, attributes and
// letter case), trimmed and decoded; none without one.
std::optional<QString> elementText(QStringView xml, QStringView name);

// The five predefined entities and numeric character references decoded;
// anything else that starts with "&" is kept as it is.
QString decodeXmlEntities(QStringView text);

// The controlURL of the first service block that mentions the service name,
// as written (decoded); none when no such block has one.
std::optional<QString> findServiceControlUrl(QStringView description, QStringView serviceName);

// A control URL made absolute: a relative one against URLBase when there is
// one, else against the description URL, with the scheme's port written out;
// an absolute one as it is. None unless the result is an http(s) URL on the
// host that served the description: the same name, or an address that name
// resolved to (descriptionHostAddresses, given when it is a name).
std::optional<QString> resolveControlUrl(const QString& controlUrl, const QUrl& descriptionUrl,
                                         const std::optional<QString>& urlBase,
                                         const QList<QHostAddress>& descriptionHostAddresses = {});

// The renderer a description document describes; none when it has no
// friendly name or no usable AVTransport control URL.
std::optional<DlnaDevice> readDeviceDescription(QByteArrayView document, const QUrl& descriptionUrl,
                                                const QList<QHostAddress>& descriptionHostAddresses = {});

// "h:mm:ss" with at least two digits each; "00:00:00" for none or under 1 s.
QString formatDuration(std::optional<qint64> seconds);

struct TrackMetadata {
    QString title;
    std::optional<QString> artist;
    std::optional<QString> album;
    std::optional<qint64> durationSeconds;
    QString streamUrl;
};

// The DIDL-Lite item of one track, on one line. Characters XML does not
// allow are left out of the texts.
QString didlLite(const TrackMetadata& track);

// The SOAP envelope of one action, arguments in order, as UTF-8.
QByteArray soapEnvelope(QStringView serviceType, QStringView action,
                        const QList<QPair<QString, QString>>& arguments);

// What a status read takes from each SOAP answer.
// CurrentTransportState; none without one.
std::optional<QString> readTransportState(QByteArrayView answer);
struct PositionInfo {
    std::optional<QString> relTime;
    std::optional<QString> trackDuration;
};
PositionInfo readPositionInfo(QByteArrayView answer);
// CurrentVolume as a decimal integer; none when missing or no number.
std::optional<int> readCurrentVolume(QByteArrayView answer);

} // namespace velorune::dlna
