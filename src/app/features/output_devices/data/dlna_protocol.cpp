/*
 * Translates between renderer traffic and typed values, with no socket and no state kept between
 * calls. Coming in, datagrams yield a location, a description becomes a DlnaDevice and SOAP
 * answers yield status values; the description and SOAP readers rest on elementText, which uses
 * the two tag scanners and the entity decoder. Control URLs pass through resolveControlUrl, which
 * holds them to the host that served the description. Going out, didlLite writes a track's
 * metadata and soapEnvelope wraps an action's arguments. Unreadable input gives an empty result,
 * while a failed XML write throws FormatError.
 */
#include "features/output_devices/data/dlna_protocol.h"

#include "core/util/errors.h"
#include "core/util/text_codec.h"
#include "core/util/shown_name.h"
#include "core/util/text_parse.h"

#include <QRegularExpression>
#include <QXmlStreamWriter>

#include <algorithm>
#include <limits>

namespace velorune::dlna {

namespace {

const QString kEnvelopeNamespace = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");
const QString kEncodingStyle = QStringLiteral("http://schemas.xmlsoap.org/soap/encoding/");
const QString kDidlNamespace = QStringLiteral("urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/");
const QString kDublinCoreNamespace = QStringLiteral("http://purl.org/dc/elements/1.1/");
const QString kUpnpNamespace = QStringLiteral("urn:schemas-upnp-org:metadata-1-0/upnp/");

// The tag scanner below follows what the pattern
//     <(?:\w+:)?NAME(?:\s[^>]*)?>([\s\S]*?)</(?:\w+:)?NAME>
// matches (case-insensitive, ASCII \w and \s), without the regular
// expression: on a document with many unclosed tags it would take time
// quadratic in the document's length.

bool isWordChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

bool isTagSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || (u >= u'\t' && u <= u'\r');
}

// Where NAME ends when it stands at `at`; -1 when it does not.
qsizetype nameEnd(QStringView text, qsizetype at, QStringView name)
{
    // A match says nothing about the character after the name: in "<serviceList>" the name
    // "service" stands at 1 and ends at 8, where an "L" follows. Callers therefore check the
    // character at the returned offset.
    if (at + name.size() > text.size())
        return -1;
    return text.mid(at, name.size()).compare(name, Qt::CaseInsensitive) == 0 ? at + name.size() : -1;
}

// The ends of the two ways "(?:\w+:)?NAME" can stand at `at`: with a
// prefix and without. At most one of them is followed by what a tag needs.
std::pair<qsizetype, qsizetype> qualifiedNameEnds(QStringView text, qsizetype at, QStringView name)
{
    // For "s:Body>" and the name "Body", the run stops at the colon at 1, the prefixed form ends
    // at 6 and the plain form gives -1.
    qsizetype run = at;
    while (run < text.size() && isWordChar(text[run]))
        ++run;
    const qsizetype prefixed =
        run > at && run < text.size() && text[run] == u':' ? nameEnd(text, run + 1, name) : qsizetype(-1);
    return {prefixed, nameEnd(text, at, name)};
}

// Offsets count from the start of the searched view. When hopeless is set both are -1, so callers
// test it before they slice.
struct TagSearch {
    qsizetype begin = -1; // where the tag starts
    qsizetype end = -1;   // just after its ">"
    bool hopeless = false; // no later tag can match either
};

TagSearch findStartTag(QStringView text, QStringView name, qsizetype from)
{
    for (qsizetype open = text.indexOf(u'<', from); open >= 0; open = text.indexOf(u'<', open + 1)) {
        const auto [prefixed, plain] = qualifiedNameEnds(text, open + 1, name);
        for (const qsizetype after : {prefixed, plain}) {
            if (after < 0 || after >= text.size())
                continue;
            if (text[after] == u'>')
                return {open, after + 1, false};
            if (isTagSpace(text[after])) {
                const qsizetype close = text.indexOf(u'>', after + 1);
                // Without a ">" in the rest of the text no later start tag can close either. Going
                // on would search to the end again from each further opening, which is the
                // quadratic cost to avoid.
                if (close < 0)
                    return {-1, -1, true};
                return {open, close + 1, false};
            }
        }
    }
    return {-1, -1, true};
}

TagSearch findEndTag(QStringView text, QStringView name, qsizetype from)
{
    // The name must be followed at once by ">", so "</serviceList>" does not end a "service"
    // element.
    for (qsizetype open = text.indexOf(u"</", from); open >= 0; open = text.indexOf(u"</", open + 2)) {
        const auto [prefixed, plain] = qualifiedNameEnds(text, open + 2, name);
        for (const qsizetype after : {prefixed, plain}) {
            if (after >= 0 && after < text.size() && text[after] == u'>')
                return {open, after + 1, false};
        }
    }
    return {-1, -1, true};
}

std::optional<char32_t> characterReference(QStringView digits)
{
    bool ok = false;
    uint value = 0;
    if (digits.startsWith(u'x') || digits.startsWith(u'X')) {
        const QStringView hex = digits.mid(1);
        // Six hexadecimal digits hold 10FFFF and seven decimal ones hold 1114111, so the limits
        // admit each code point written without leading zeros and keep the value far from
        // overflowing.
        if (hex.isEmpty() || hex.size() > 6)
            return std::nullopt;
        value = hex.toUInt(&ok, 16);
    } else {
        if (digits.isEmpty() || digits.size() > 7)
            return std::nullopt;
        value = digits.toUInt(&ok, 10);
    }
    // toUInt takes a sign and blanks; a reference has neither.
    for (const QChar c : digits) {
        if (c == u'+' || c == u'-' || isTagSpace(c))
            return std::nullopt;
    }
    // XML allows none of these as a character; decodeXmlEntities then leaves the reference as
    // written.
    if (!ok || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return char32_t(value);
}

// The text without the characters an XML document cannot hold: control
// characters other than tab and line ends, unpaired surrogates, U+FFFE and
// U+FFFF.
QString xmlSafe(const QString& text)
{
    QString safe;
    safe.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A valid pair must be taken whole before the surrogate test below, which drops the halves
        // it meets. U+1F3B5, stored as D83C DFB5, would otherwise vanish from a title.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            safe.append(c);
            safe.append(text[++i]);
            continue;
        }
        const char16_t u = c.unicode();
        if (c.isSurrogate() || u == 0xFFFE || u == 0xFFFF)
            continue;
        if (u >= 0x20 || u == u'\t' || u == u'\n' || u == u'\r')
            safe.append(c);
    }
    return safe;
}

// The writer escapes the value, so markup passed as an argument, such as a DIDL-Lite item, travels
// as text and not as child elements. The caller removes the characters XML forbids first.
void writeArgument(QXmlStreamWriter& writer, const QString& name, const QString& value)
{
    writer.writeCharacters(QStringLiteral("\n  "));
    writer.writeTextElement(name, value);
}

QString answerText(QByteArrayView answer)
{
    return decodeUtf8Lenient(answer);
}

// QUrl lower-cases the scheme when it parses, so an exact comparison also accepts "HTTP:". A
// relative URL has an empty scheme and is refused.
bool isWebScheme(const QUrl& url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

// Whether `a` names the host of the description URL `b`, whose host name
// resolved to `addressesOfB` (none for an address, or unresolved).
bool sameHost(const QUrl& a, const QUrl& b, const QList<QHostAddress>& addressesOfB)
{
    // No lookup happens here: a name in `a` has to equal the name in `b`, and a second name for
    // the same machine is refused. An address in `a` may also match a resolved address.
    const QString hostA = a.host();
    const QString hostB = b.host();
    if (hostA.isEmpty() || hostB.isEmpty())
        return false;
    if (hostA.compare(hostB, Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress addressA(hostA);
    if (addressA.isNull())
        return false;
    QList<QHostAddress> candidates = addressesOfB;
    if (const QHostAddress addressB(hostB); !addressB.isNull())
        candidates.append(addressB);
    return std::any_of(candidates.cbegin(), candidates.cend(), [&addressA](const QHostAddress& candidate) {
        return addressA.isEqual(candidate, QHostAddress::ConvertV4MappedToIPv4);
    });
}

} // namespace

QByteArray searchDatagram(QStringView searchTarget)
{
    // MX lets a renderer delay its answer by up to 2 seconds, so the caller has to listen at least
    // that long after the last search; the default listenWindow of 3000 ms covers it. The empty
    // line ends the request.
    const QString text = QStringLiteral("M-SEARCH * HTTP/1.1\r\n") + QStringLiteral("HOST: 239.255.255.250:1900\r\n")
        + QStringLiteral("MAN: \"ssdp:discover\"\r\n") + QStringLiteral("MX: 2\r\n") + QStringLiteral("ST: ")
        + searchTarget.toString() + QStringLiteral("\r\n\r\n");
    return text.toUtf8();
}

std::optional<QString> ssdpLocation(QByteArrayView datagram)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    const QString text = decodeUtf8Lenient(datagram);
    for (const QString& line : text.split(lineBreak)) {
        if (line.startsWith(u"location:", Qt::CaseInsensitive)) {
            // "location:" is 9 characters long. The first such line decides: when its value is
            // blank the datagram has no location, even if another line follows.
            const QString location = trimText(line.mid(9));
            if (location.isEmpty())
                return std::nullopt;
            return location;
        }
    }
    return std::nullopt;
}

bool ssdpNamesRenderer(QByteArrayView datagram)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    const QString text = decodeUtf8Lenient(datagram);
    for (const QString& line : text.split(lineBreak)) {
        // Both prefixes are 3 characters long, which the cut below relies on. A line that names
        // another type does not end the loop, so a later ST or NT can still match.
        if (!line.startsWith(u"st:", Qt::CaseInsensitive) && !line.startsWith(u"nt:", Qt::CaseInsensitive))
            continue;
        const QString type = trimText(line.mid(3));
        if (type.startsWith(u"urn:schemas-upnp-org:device:MediaRenderer:", Qt::CaseInsensitive)
            || type.startsWith(u"urn:schemas-upnp-org:service:AVTransport:", Qt::CaseInsensitive))
            return true;
    }
    return false;
}

std::optional<QUrl> acceptedSsdpLocation(QByteArrayView datagram, const QHostAddress& sender)
{
    const std::optional<QString> location = ssdpLocation(datagram);
    if (!location)
        return std::nullopt;
    // StrictMode refuses a malformed URL, where QUrl's default would try to repair it.
    const QUrl url(*location, QUrl::StrictMode);
    if (!url.isValid() || !isWebScheme(url))
        return std::nullopt;
    // This parses address literals and looks nothing up, so a location with a host name gives a
    // null address and is refused. The mapped comparison matters because a dual-stack socket can
    // report an IPv4 sender in IPv6 form.
    const QHostAddress host(url.host());
    if (host.isNull() || !host.isEqual(sender, QHostAddress::ConvertV4MappedToIPv4))
        return std::nullopt;
    return url;
}

std::optional<QString> elementText(QStringView xml, QStringView name)
{
    const TagSearch start = findStartTag(xml, name, 0);
    if (start.hopeless)
        return std::nullopt;
    // The first end tag after the start closes the element, even that of a nested element of the
    // same name. An element that is present but empty gives an empty string, not none, so callers
    // that need a value check for both.
    const TagSearch end = findEndTag(xml, name, start.end);
    if (end.hopeless)
        return std::nullopt;
    // Trimming comes before decoding, so blanks written as references, such as "&#32;", survive.
    // Child tags are left in the text.
    return decodeXmlEntities(trimTextView(xml.mid(start.end, end.begin - start.end)));
}

QString decodeXmlEntities(QStringView text)
{
    if (!text.contains(u'&'))
        return text.toString();
    QString decoded;
    decoded.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c != u'&') {
            decoded.append(c);
            ++i;
            continue;
        }
        // The longest reference is "&#x10FFFF;".
        const qsizetype semicolon = text.mid(i, 11).indexOf(u';');
        // For "&lt;" the semicolon is at 3, the name is the 2 characters "lt" and i moves on by 4.
        // "&;" puts it at 1 and gives an empty name, which matches nothing.
        const QStringView name = semicolon > 1 ? text.mid(i + 1, semicolon - 1) : QStringView();
        std::optional<char32_t> replacement;
        if (name == u"amp")
            replacement = U'&';
        else if (name == u"lt")
            replacement = U'<';
        else if (name == u"gt")
            replacement = U'>';
        else if (name == u"quot")
            replacement = U'"';
        else if (name == u"apos")
            replacement = U'\'';
        else if (name.startsWith(u'#'))
            replacement = characterReference(name.mid(1));
        // The "&" alone is copied and reading resumes right after it, so a real reference further
        // along is still decoded: "&x;&amp;" becomes "&x;&".
        if (!replacement) {
            decoded.append(c);
            ++i;
            continue;
        }
        // A code point above U+FFFF becomes two UTF-16 units. The result is not scanned again, so
        // "&amp;lt;" ends as "&lt;" and not as "<".
        decoded.append(QStringView(QChar::fromUcs4(*replacement)));
        i += semicolon + 1;
    }
    return decoded;
}

std::optional<QString> findServiceControlUrl(QStringView description, QStringView serviceName)
{
    qsizetype from = 0;
    for (;;) {
        const TagSearch close = findEndTag(description, u"service", from);
        // A piece runs from the end of one service to the end of the next. Past the last end tag
        // the remaining text is tried too, which still finds a service whose end tag is missing.
        const QStringView piece = close.hopeless ? description.mid(from) : description.mid(from, close.begin - from);
        // The name is matched in exact case and anywhere in the piece, so a service type or a
        // service id can mention it. A piece without a usable control URL does not end the search.
        if (piece.contains(serviceName)) {
            const std::optional<QString> controlUrl = elementText(piece, u"controlURL");
            if (controlUrl && !controlUrl->isEmpty())
                return controlUrl;
        }
        if (close.hopeless)
            return std::nullopt;
        from = close.end;
    }
}

std::optional<QString> resolveControlUrl(const QString& controlUrl, const QUrl& descriptionUrl,
                                         const std::optional<QString>& urlBase,
                                         const QList<QHostAddress>& descriptionHostAddresses)
{
    const QUrl reference(controlUrl);
    if (!reference.isValid())
        return std::nullopt;
    // A reference that starts with "//" and a host has no scheme, so it counts as relative; the
    // host check after resolving covers it.
    if (!reference.isRelative()) {
        if (!isWebScheme(reference) || !sameHost(reference, descriptionUrl, descriptionHostAddresses))
            return std::nullopt;
        return controlUrl;
    }
    // For a description at /dev/desc.xml, "ctl" resolves to /dev/ctl and "/ctl" to /ctl. When
    // URLBase leads to another host the result is refused, with no second try against the
    // description URL.
    const QUrl base = urlBase && !urlBase->isEmpty() ? QUrl(*urlBase) : descriptionUrl;
    QUrl resolved = base.resolved(reference);
    if (!resolved.isValid() || !isWebScheme(resolved) || !sameHost(resolved, descriptionUrl, descriptionHostAddresses))
        return std::nullopt;
    // QUrl reports -1 for a port that is not written. The host check ignores ports, so a control
    // service may listen on another port than the description.
    if (resolved.port() < 0)
        resolved.setPort(resolved.scheme() == QLatin1String("https") ? 443 : 80);
    return resolved.toString(QUrl::FullyEncoded);
}

std::optional<DlnaDevice> readDeviceDescription(QByteArrayView document, const QUrl& descriptionUrl,
                                                const QList<QHostAddress>& descriptionHostAddresses)
{
    if (document.isEmpty())
        return std::nullopt;
    const QString text = decodeUtf8Lenient(document);
    const std::optional<QString> friendlyName = elementText(text, u"friendlyName");
    // A name of control characters alone would show as nothing.
    if (!friendlyName || shownNameText(*friendlyName).isEmpty())
        return std::nullopt;
    const std::optional<QString> urlBase = elementText(text, u"URLBase");
    const auto controlUrlOf = [&](QStringView service) -> std::optional<QString> {
        const std::optional<QString> written = findServiceControlUrl(text, service);
        return written ? resolveControlUrl(*written, descriptionUrl, urlBase, descriptionHostAddresses) : std::nullopt;
    };
    // Playback goes through this service, so a device without it is refused, whereas a missing or
    // refused RenderingControl URL below is merely left unset.
    const std::optional<QString> avTransport = controlUrlOf(u"AVTransport");
    if (!avTransport)
        return std::nullopt;

    DlnaDevice device;
    // An empty UDN names no renderer: two such would pass for one.
    const std::optional<QString> udn = elementText(text, u"UDN");
    device.id = udn && !udn->isEmpty() ? *udn : descriptionUrl.toString();
    device.friendlyName = *friendlyName;
    device.manufacturer = elementText(text, u"manufacturer");
    device.modelName = elementText(text, u"modelName");
    device.avTransportControlUrl = *avTransport;
    device.renderingControlUrl = controlUrlOf(u"RenderingControl");
    device.host = descriptionUrl.host();
    return device;
}

QString formatDuration(std::optional<qint64> seconds)
{
    if (!seconds || *seconds < 1)
        return QStringLiteral("00:00:00");
    const qint64 total = *seconds;
    // 3725 s gives 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5, so "01:02:05". The width is a
    // minimum: 360000 s gives "100:00:00".
    return QStringLiteral("%1:%2:%3")
        .arg(total / 3600, 2, 10, QLatin1Char('0'))
        .arg((total / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(total % 60, 2, 10, QLatin1Char('0'));
}

QString didlLite(const TrackMetadata& track)
{
    QString didl;
    QXmlStreamWriter writer(&didl);
    // Namespaces declared before a start element are attached to it, so the three land on
    // DIDL-Lite and the elements inside reuse them. No XML declaration is written, as this text is
    // itself carried inside another XML document.
    writer.writeDefaultNamespace(kDidlNamespace);
    writer.writeNamespace(kDublinCoreNamespace, QStringLiteral("dc"));
    writer.writeNamespace(kUpnpNamespace, QStringLiteral("upnp"));
    writer.writeStartElement(kDidlNamespace, QStringLiteral("DIDL-Lite"));
    writer.writeStartElement(kDidlNamespace, QStringLiteral("item"));
    writer.writeAttribute(QStringLiteral("id"), QStringLiteral("0"));
    writer.writeAttribute(QStringLiteral("parentID"), QStringLiteral("-1"));
    writer.writeAttribute(QStringLiteral("restricted"), QStringLiteral("1"));
    const QString artist = xmlSafe(track.artist.value_or(QString()));
    writer.writeTextElement(kDublinCoreNamespace, QStringLiteral("title"), xmlSafe(track.title));
    writer.writeTextElement(kDublinCoreNamespace, QStringLiteral("creator"), artist);
    writer.writeTextElement(kUpnpNamespace, QStringLiteral("artist"), artist);
    writer.writeTextElement(kUpnpNamespace, QStringLiteral("album"), xmlSafe(track.album.value_or(QString())));
    writer.writeTextElement(kUpnpNamespace, QStringLiteral("class"), QStringLiteral("object.item.audioItem.musicTrack"));
    writer.writeStartElement(kDidlNamespace, QStringLiteral("res"));
    writer.writeAttribute(QStringLiteral("protocolInfo"), QStringLiteral("http-get:*:audio/mpeg:*"));
    writer.writeAttribute(QStringLiteral("duration"), formatDuration(track.durationSeconds));
    // The writer escapes this text, so an "&" between query parameters becomes "&amp;" here, and
    // "&amp;amp;" once soapEnvelope carries the item as an argument. The renderer undoes one layer
    // at each parse.
    writer.writeCharacters(xmlSafe(track.streamUrl));
    writer.writeEndElement(); // res
    writer.writeEndElement(); // item
    writer.writeEndElement(); // DIDL-Lite
    if (writer.hasError())
        throw FormatError(QStringLiteral("The track's metadata could not be written as XML."));
    return didl;
}

QByteArray soapEnvelope(QStringView serviceType, QStringView action, const QList<QPair<QString, QString>>& arguments)
{
    QByteArray envelope;
    QXmlStreamWriter writer(&envelope);
    // writeStartDocument would spell the encoding "UTF-8"; renderers are
    // used to "utf-8".
    writer.writeProcessingInstruction(QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"utf-8\""));
    writer.writeCharacters(QStringLiteral("\r\n"));
    writer.writeNamespace(kEnvelopeNamespace, QStringLiteral("s"));
    writer.writeStartElement(kEnvelopeNamespace, QStringLiteral("Envelope"));
    writer.writeAttribute(kEnvelopeNamespace, QStringLiteral("encodingStyle"), kEncodingStyle);
    writer.writeCharacters(QStringLiteral("\r\n  "));
    writer.writeStartElement(kEnvelopeNamespace, QStringLiteral("Body"));
    writer.writeCharacters(QStringLiteral("\r\n"));
    writer.writeNamespace(serviceType.toString(), QStringLiteral("u"));
    writer.writeStartElement(serviceType.toString(), action.toString());
    // UPnP expects arguments in the order the service defines; the list is written as given, so
    // the caller has to supply that order.
    for (const auto& [name, value] : arguments)
        writeArgument(writer, name, xmlSafe(value));
    writer.writeCharacters(QStringLiteral("\n"));
    writer.writeEndElement(); // the action
    writer.writeCharacters(QStringLiteral("\r\n  "));
    writer.writeEndElement(); // Body
    writer.writeCharacters(QStringLiteral("\r\n"));
    writer.writeEndElement(); // Envelope
    if (writer.hasError())
        throw FormatError(QStringLiteral("The SOAP request could not be written as XML."));
    return envelope;
}

std::optional<QString> readTransportState(QByteArrayView answer)
{
    // The state is passed on as the renderer wrote it, unknown words included. An answer without
    // the element, such as a SOAP fault, gives none.
    return elementText(answerText(answer), u"CurrentTransportState");
}

PositionInfo readPositionInfo(QByteArrayView answer)
{
    const QString text = answerText(answer);
    return {.relTime = elementText(text, u"RelTime"), .trackDuration = elementText(text, u"TrackDuration")};
}

std::optional<int> readCurrentVolume(QByteArrayView answer)
{
    const std::optional<QString> text = elementText(answerText(answer), u"CurrentVolume");
    const std::optional<qint64> volume = text ? parseIntText(*text) : std::nullopt;
    // The parsed value is 64 bits wide: without the range check 4294967346 would narrow to 50 and
    // pass as a real volume. Values outside 0..100 that fit an int are returned as they are.
    if (!volume || *volume < std::numeric_limits<int>::min() || *volume > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*volume);
}

} // namespace velorune::dlna
