/*
 * Turns the renderer's data into XML and reads the control side's XML back: the device
 * description, SOAP answers and faults, incoming SOAP calls, DIDL-Lite metadata and h:mm:ss times.
 * Each function works from its arguments alone, so calls need no set order. The writers fill a
 * byte array through QXmlStreamWriter. The readers return a struct whose wellFormed flag tells
 * whether the text parsed to its end and held the element looked for; fields read before an error
 * stay filled.
 */
#include "dlna_renderer_xml.h"

#include <QStringList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace velorune::standin {

namespace {

// Both readers compare namespaces as exact text, so a changed version number or a missing final
// slash makes an element go unrecognised.
const QString kDeviceNamespace = QStringLiteral("urn:schemas-upnp-org:device-1-0");
const QString kEnvelopeNamespace = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");
const QString kEncodingStyle = QStringLiteral("http://schemas.xmlsoap.org/soap/encoding/");
const QString kDidlNamespace = QStringLiteral("urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/");
const QString kDublinCoreNamespace = QStringLiteral("http://purl.org/dc/elements/1.1/");
const QString kUpnpNamespace = QStringLiteral("urn:schemas-upnp-org:metadata-1-0/upnp/");
const QString kControlNamespace = QStringLiteral("urn:schemas-upnp-org:control-1-0");

// Writes the description's elements in the spelling the test picked.
class DescriptionWriter {
public:
    DescriptionWriter(QByteArray* out, const RendererDescription& shape, QString origin)
        : m_writer(out)
        , m_shape(shape)
        , m_origin(std::move(origin))
    {
        m_writer.setAutoFormatting(true);
    }

    // Capitals come before the prefix, so the prefix stays in lower case and matches the xmlns:dev
    // declaration on the root: with both flags set, friendlyName becomes dev:FRIENDLYNAME.
    QString tag(const QString& name) const
    {
        const QString spelled = m_shape.upperCaseTags ? name.toUpper() : name;
        return m_shape.prefixedTags ? QStringLiteral("dev:") + spelled : spelled;
    }
    // Works on a copy because QString::replace changes its string in place. Text without the
    // placeholder, such as a relative path, comes out as it was.
    QString url(const QString& text) const
    {
        QString replaced = text;
        return replaced.replace(QStringLiteral("{origin}"), m_origin);
    }
    void start(const QString& name) { m_writer.writeStartElement(tag(name)); }
    void end() { m_writer.writeEndElement(); }
    void text(const QString& name, const QString& value) { m_writer.writeTextElement(tag(name), value); }

    void service(const QString& type, const QString& id, const QString& controlUrl)
    {
        start(QStringLiteral("service"));
        text(QStringLiteral("serviceType"), type);
        text(QStringLiteral("serviceId"), QStringLiteral("urn:upnp-org:serviceId:") + id);
        text(QStringLiteral("SCPDURL"), QStringLiteral("/upnp/") + id + QStringLiteral(".xml"));
        start(QStringLiteral("controlURL"));
        if (m_shape.controlUrlAttributes)
            m_writer.writeAttribute(QStringLiteral("kind"), QStringLiteral("soap"));
        m_writer.writeCharacters(url(controlUrl));
        end();
        text(QStringLiteral("eventSubURL"), QStringLiteral("/upnp/event/") + id);
        end();
    }

    void write()
    {
        m_writer.writeStartDocument();
        start(QStringLiteral("root"));
        // The declaration must directly follow the root's start tag to land on it. Prefixed tags
        // need dev bound; plain tags get the same namespace as the default one.
        if (m_shape.prefixedTags)
            m_writer.writeAttribute(QStringLiteral("xmlns:dev"), kDeviceNamespace);
        else
            m_writer.writeDefaultNamespace(kDeviceNamespace);
        start(QStringLiteral("specVersion"));
        text(QStringLiteral("major"), QStringLiteral("1"));
        text(QStringLiteral("minor"), QStringLiteral("0"));
        end();
        if (m_shape.urlBase)
            text(QStringLiteral("URLBase"), url(*m_shape.urlBase));
        start(QStringLiteral("device"));
        text(QStringLiteral("deviceType"), QStringLiteral("urn:schemas-upnp-org:device:MediaRenderer:1"));
        text(QStringLiteral("friendlyName"), m_shape.friendlyName);
        if (m_shape.manufacturer)
            text(QStringLiteral("manufacturer"), *m_shape.manufacturer);
        if (m_shape.modelName)
            text(QStringLiteral("modelName"), *m_shape.modelName);
        if (m_shape.udn)
            text(QStringLiteral("UDN"), *m_shape.udn);
        start(QStringLiteral("serviceList"));
        // The two services are lambdas so that either order can be written below. The check for a
        // left-out RenderingControl sits inside its lambda and so holds for both orders.
        const auto avTransport = [this] {
            service(renderer_xml::kAvTransport, QStringLiteral("AVTransport"), m_shape.avTransportControlUrl);
        };
        const auto renderingControl = [this] {
            if (m_shape.withRenderingControl)
                service(renderer_xml::kRenderingControl, QStringLiteral("RenderingControl"),
                        m_shape.renderingControlUrl);
        };
        if (m_shape.renderingControlFirst) {
            renderingControl();
            avTransport();
        } else {
            avTransport();
            renderingControl();
        }
        end(); // serviceList
        end(); // device
        end(); // root
        m_writer.writeEndDocument();
    }

private:
    QXmlStreamWriter m_writer;
    // A reference, not a copy: the description must outlive the writer.
    const RendererDescription& m_shape;
    QString m_origin;
};

// Leaves Envelope and Body open. The caller adds its content and then calls writeEndDocument(),
// which closes whatever is still open. The namespace is bound first so that the prefix is s and
// not one the writer makes up.
void writeEnvelopeStart(QXmlStreamWriter& writer)
{
    writer.writeStartDocument();
    writer.writeNamespace(kEnvelopeNamespace, QStringLiteral("s"));
    writer.writeStartElement(kEnvelopeNamespace, QStringLiteral("Envelope"));
    writer.writeAttribute(kEnvelopeNamespace, QStringLiteral("encodingStyle"), kEncodingStyle);
    writer.writeStartElement(kEnvelopeNamespace, QStringLiteral("Body"));
}

} // namespace

// Names match case-sensitively, and the first of several equal names wins. A missing argument
// gives a null string, which compares equal to an empty one.
QString RendererSoapCall::argument(const QString& name) const
{
    for (const auto& [key, value] : arguments) {
        if (key == name)
            return value;
    }
    return {};
}

// Fills body, service type, action and arguments; path and headers are left for the caller.
RendererSoapCall DlnaRenderer::readSoapCall(const QByteArray& body)
{
    RendererSoapCall call;
    call.body = body;
    QXmlStreamReader reader(body);
    bool inAction = false;
    if (reader.readNextStartElement() && reader.name() == QLatin1String("Envelope")
        && reader.namespaceUri() == kEnvelopeNamespace) {
        while (reader.readNextStartElement()) {
            if (reader.name() == QLatin1String("Body") && reader.namespaceUri() == kEnvelopeNamespace)
                break;
            // Passes over a Header with all its children, so the loop sees only direct children of
            // Envelope.
            reader.skipCurrentElement();
        }
        // If no Body was found, the reader stands at Envelope's end tag and the name test fails.
        if (reader.name() == QLatin1String("Body") && reader.readNextStartElement()) {
            inAction = true;
            call.serviceType = reader.namespaceUri().toString();
            call.action = reader.name().toString();
            while (reader.readNextStartElement()) {
                // The name is copied before readElementText() moves the reader on. A child element
                // inside an argument is an error there, so DIDL-Lite has to arrive escaped as
                // text.
                const QString name = reader.name().toString();
                call.arguments.append({name, reader.readElementText()});
            }
        }
    }
    // Reads the rest so that a missing end tag or stray text after the action still counts. An
    // error also makes atEnd() true, so the loop ends.
    while (!reader.atEnd())
        reader.readNext();
    call.wellFormed = inAction && !reader.hasError();
    return call;
}

// Scans all elements whatever their depth; when one repeats, the last value stays.
RendererMetadata DlnaRenderer::readMetadata(const QString& didl)
{
    RendererMetadata metadata;
    QXmlStreamReader reader(didl);
    bool sawItem = false;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView ns = reader.namespaceUri();
        const QStringView name = reader.name();
        if (ns == kDidlNamespace && name == QLatin1String("item")) {
            // Only noted, not consumed, so that the loop goes on into the item's children.
            sawItem = true;
        } else if (ns == kDublinCoreNamespace && name == QLatin1String("title")) {
            metadata.title = reader.readElementText();
        } else if (ns == kDublinCoreNamespace && name == QLatin1String("creator")) {
            metadata.creator = reader.readElementText();
        } else if (ns == kUpnpNamespace && name == QLatin1String("artist")) {
            metadata.artist = reader.readElementText();
        } else if (ns == kUpnpNamespace && name == QLatin1String("album")) {
            metadata.album = reader.readElementText();
        } else if (ns == kUpnpNamespace && name == QLatin1String("class")) {
            metadata.itemClass = reader.readElementText();
        } else if (ns == kDidlNamespace && name == QLatin1String("res")) {
            // Attributes are taken first, since readElementText() moves the reader to the end tag,
            // where they are gone.
            metadata.protocolInfo = reader.attributes().value(QStringLiteral("protocolInfo")).toString();
            metadata.duration = reader.attributes().value(QStringLiteral("duration")).toString();
            metadata.resource = reader.readElementText();
        }
    }
    metadata.wellFormed = sawItem && !reader.hasError();
    return metadata;
}

namespace renderer_xml {

QByteArray description(const RendererDescription& description, const QString& origin)
{
    QByteArray document;
    DescriptionWriter(&document, description, origin).write();
    return document;
}

// Action Play is answered by u:PlayResponse, with the arguments unprefixed and in the order given.
QByteArray actionAnswer(const QString& serviceType, const QString& action,
                        const QList<QPair<QString, QString>>& arguments)
{
    QByteArray answer;
    QXmlStreamWriter writer(&answer);
    writeEnvelopeStart(writer);
    writer.writeNamespace(serviceType, QStringLiteral("u"));
    writer.writeStartElement(serviceType, action + QStringLiteral("Response"));
    for (const auto& [name, value] : arguments)
        writer.writeTextElement(name, value);
    writer.writeEndDocument();
    return answer;
}

QByteArray fault(int errorCode, const QString& errorDescription)
{
    QByteArray answer;
    QXmlStreamWriter writer(&answer);
    writeEnvelopeStart(writer);
    writer.writeStartElement(kEnvelopeNamespace, QStringLiteral("Fault"));
    // The s in this text refers to the prefix bound in writeEnvelopeStart(); the two must stay the
    // same.
    writer.writeTextElement(QStringLiteral("faultcode"), QStringLiteral("s:Client"));
    writer.writeTextElement(QStringLiteral("faultstring"), QStringLiteral("UPnPError"));
    writer.writeStartElement(QStringLiteral("detail"));
    writer.writeDefaultNamespace(kControlNamespace);
    writer.writeStartElement(kControlNamespace, QStringLiteral("UPnPError"));
    writer.writeTextElement(kControlNamespace, QStringLiteral("errorCode"), QString::number(errorCode));
    writer.writeTextElement(kControlNamespace, QStringLiteral("errorDescription"), errorDescription);
    writer.writeEndDocument();
    return answer;
}

// Drops the part below a second and leaves hours unpadded: 3725900 ms is 3725 s, giving 1:02:05.
// Expects zero or more.
QString upnpTime(qint64 ms)
{
    const qint64 seconds = ms / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Cuts a fraction off, then needs exactly three non-negative numbers. Anything else gives 0, the
// same as a real 0:00:00.
qint64 upnpTimeMs(const QString& text)
{
    const QStringList parts = text.section(QLatin1Char('.'), 0, 0).split(QLatin1Char(':'));
    if (parts.size() != 3)
        return 0;
    qint64 seconds = 0;
    for (const QString& part : parts) {
        bool ok = false;
        const qint64 value = part.toLongLong(&ok);
        if (!ok || value < 0)
            return 0;
        // For 1:02:05 the sum runs 1, 62, 3725. Minutes or seconds above 59 are accepted and
        // carried: 0:90:00 is 5400 s.
        seconds = seconds * 60 + value;
    }
    return seconds * 1000;
}

} // namespace renderer_xml

} // namespace velorune::standin
