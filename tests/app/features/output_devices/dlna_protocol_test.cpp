// What the DLNA client writes and reads, apart from the sockets: SOAP and
// DIDL-Lite bytes, SSDP datagrams, device descriptions and SOAP answers.

#include "features/output_devices/data/dlna_protocol.h"
#include "standin-server/dlna_renderer.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;

namespace {

// The folder and the unusual port show which parts of this URL a resolved one has taken: ctl/av
// becomes /dev/ctl/av, /ctl/av loses the dev folder, and both keep 49152.
const QUrl kFolderDescription(QStringLiteral("http://10.0.0.5:49152/dev/desc.xml"));

// A description with the given service blocks inside the usual frame.
QByteArray describedAs(const QString& deviceFields, const QString& services)
{
    // Both arguments go in unescaped, so a caller writes an ampersand as &amp; itself and can also
    // pass broken or missing fields.
    return (QStringLiteral("<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n<device>\n")
            + deviceFields + QStringLiteral("\n<serviceList>\n") + services
            + QStringLiteral("</serviceList>\n</device>\n</root>\n"))
        .toUtf8();
}

QString serviceBlock(const QString& type, const QString& controlUrl)
{
    // The type fills both %1 places. Passing both values to one arg call replaces them in a single
    // pass, so a percent sign inside controlUrl is not taken for a placeholder.
    return QStringLiteral("<service><serviceType>urn:schemas-upnp-org:service:%1:1</serviceType>"
                          "<serviceId>urn:upnp-org:serviceId:%1</serviceId><controlURL>%2</controlURL></service>\n")
        .arg(type, controlUrl);
}

// A name and an id that are fine by themselves, so a row built on them is refused for its service
// block alone.
const QString kNamed = QStringLiteral("<friendlyName>Den</friendlyName><UDN>uuid:den</UDN>");

} // namespace

// Qt Test pairs a slot with the one of the same name plus _data: the _data slot fills a table, and
// the test runs once for each row. QFETCH finds a column by its name and type at run time, so a
// column renamed or retyped in one slot has to change in the other too.
class DlnaProtocolTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Compares bytes, not XML, because the line ends differ: the frame uses CRLF, the lines inside
    // the action end in a bare LF, and nothing follows the last closing tag. Reformatting that
    // leaves the XML equivalent still fails here.
    void pauseEnvelopeKeepsItsLayout()
    {
        const QByteArray expected =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
            "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
            "  <s:Body>\r\n"
            "<u:Pause xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">\n"
            "  <InstanceID>0</InstanceID>\n"
            "</u:Pause>\r\n"
            "  </s:Body>\r\n"
            "</s:Envelope>";
        QCOMPARE(dlna::soapEnvelope(dlna::kAvTransportType, u"Pause", {{QStringLiteral("InstanceID"), QStringLiteral("0")}}),
                 expected);
    }

    void searchDatagram()
    {
        // Only the search target is given, so the HOST line is expected to name the standard SSDP
        // group, whatever address a test sends the datagram to. The empty line at the end closes
        // the headers.
        QCOMPARE(dlna::searchDatagram(dlna::kMediaRendererTarget),
                 QByteArray("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
                            "MX: 2\r\nST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n\r\n"));
    }

    void duration_data()
    {
        // 3725 s is 1 * 3600 + 2 * 60 + 5, hence 01:02:05. Hours are padded to two digits but do
        // not wrap into days, so 360000 s reads 100:00:00. An unknown length gives the same text
        // as zero.
        QTest::addColumn<qint64>("seconds"); // -1: none
        QTest::addColumn<QString>("text");
        QTest::newRow("3725 s") << qint64(3725) << "01:02:05";
        QTest::newRow("0 s") << qint64(0) << "00:00:00";
        QTest::newRow("none") << qint64(-1) << "00:00:00";
        QTest::newRow("100 h") << qint64(360000) << "100:00:00";
        QTest::newRow("59 s") << qint64(59) << "00:00:59";
    }

    void duration()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        // The table marks a missing length with -1, which becomes nullopt here; the formatter is
        // not handed a negative number.
        QCOMPARE(dlna::formatDuration(seconds < 0 ? std::nullopt : std::optional(seconds)), text);
    }

    void didlLiteLayout()
    {
        // The missing artist still leaves dc:creator and upnp:artist in the output, both empty,
        // and the ampersand in the stream URL is escaped once.
        const QString didl = dlna::didlLite({.title = QStringLiteral("Tides"),
                                             .artist = std::nullopt,
                                             .album = QStringLiteral("Sea"),
                                             .durationSeconds = 3725,
                                             .streamUrl = QStringLiteral("http://h:1/s?a=1&b=2")});
        QCOMPARE(didl,
                 QStringLiteral("<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                                "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                                "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">"
                                "<item id=\"0\" parentID=\"-1\" restricted=\"1\">"
                                "<dc:title>Tides</dc:title><dc:creator></dc:creator><upnp:artist></upnp:artist>"
                                "<upnp:album>Sea</upnp:album><upnp:class>object.item.audioItem.musicTrack</upnp:class>"
                                "<res protocolInfo=\"http-get:*:audio/mpeg:*\" duration=\"01:02:05\">"
                                "http://h:1/s?a=1&amp;b=2</res></item></DIDL-Lite>"));
    }

    // Escaped once in the DIDL-Lite and once more as the text of
    // CurrentURIMetaData, and read back whole through both layers.
    void metadataSurvivesBothLayers()
    {
        // U+0001 may not appear in XML 1.0 even when escaped, so it has to be dropped. The space
        // after \x01 also ends the hex escape: with the e of encore right behind it, the compiler
        // would read \x01e as one character.
        const QString title = QStringLiteral("Rock & <Roll> \"live\" 'n'\x01 encore");
        const QString stream = QStringLiteral("http://127.0.0.1:8080/api/v1/tracks/t1/stream?transcode=mp3&access_token=x");
        const QString didl = dlna::didlLite({.title = title,
                                             .artist = QStringLiteral("A&B"),
                                             .album = QStringLiteral("<Best>"),
                                             .durationSeconds = 200,
                                             .streamUrl = stream});
        const QByteArray envelope = dlna::soapEnvelope(dlna::kAvTransportType, u"SetAVTransportURI",
                                                       {{QStringLiteral("InstanceID"), QStringLiteral("0")},
                                                        {QStringLiteral("CurrentURI"), stream},
                                                        {QStringLiteral("CurrentURIMetaData"), didl}});
        // An ampersand becomes &amp; in the DIDL-Lite and &amp;amp; in the envelope; likewise <
        // becomes &lt; and then &amp;lt;. The apostrophes stay as they are. With U+0001 gone, a
        // single space is left before encore.
        QVERIFY(envelope.contains("Rock &amp;amp; &amp;lt;Roll&amp;gt; &amp;quot;live&amp;quot; 'n' encore"));
        QVERIFY(!envelope.contains('\x01'));

        const standin::RendererSoapCall call = standin::DlnaRenderer::readSoapCall(envelope);
        QVERIFY(call.wellFormed);
        QCOMPARE(call.action, QStringLiteral("SetAVTransportURI"));
        QCOMPARE(call.argument(QStringLiteral("CurrentURI")), stream);
        const standin::RendererMetadata metadata =
            standin::DlnaRenderer::readMetadata(call.argument(QStringLiteral("CurrentURIMetaData")));
        QVERIFY(metadata.wellFormed);
        QCOMPARE(metadata.title, QStringLiteral("Rock & <Roll> \"live\" 'n' encore"));
        // The one artist value fills both creator and artist. The 200 s given above are 3 * 60 +
        // 20, hence 00:03:20.
        QCOMPARE(metadata.creator, QStringLiteral("A&B"));
        QCOMPARE(metadata.artist, QStringLiteral("A&B"));
        QCOMPARE(metadata.album, QStringLiteral("<Best>"));
        QCOMPARE(metadata.resource, stream);
        QCOMPARE(metadata.duration, QStringLiteral("00:03:20"));
    }

    void elementText_data()
    {
        // The rows fix how an element is found: by its local name, whatever the prefix or letter
        // case, with the first match winning and its text trimmed.
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text"); // "<none>": no element
        QTest::newRow("plain, trimmed") << "<a><UDN>\n  uuid:1 \n</UDN></a>" << "UDN" << "uuid:1";
        QTest::newRow("prefixed") << "<dev:UDN>uuid:2</dev:UDN>" << "UDN" << "uuid:2";
        QTest::newRow("upper case") << "<FRIENDLYNAME>Den</FRIENDLYNAME>" << "friendlyName" << "Den";
        QTest::newRow("attributes") << "<controlURL kind=\"soap\">/ctl</controlURL>" << "controlURL" << "/ctl";
        QTest::newRow("first of two") << "<x>1</x><x>2</x>" << "x" << "1";
        // &#38; and &#x26; are the same character, the ampersand, in decimal and in hex, so they
        // come out as the && after B.
        QTest::newRow("entities decoded") << "<n>A &amp; B &#38;&#x26; &lt;&gt;&quot;&apos;</n>" << "n" << "A & B && <>\"'";
        // Decoding makes a single pass: &amp;amp; becomes &amp; and is not decoded again. An
        // entity XML does not predefine, the character number 0 and a lone ampersand stay as
        // written.
        QTest::newRow("unknown entity kept") << "<n>&nbsp;&amp;amp;&#0;&</n>" << "n" << "&nbsp;&amp;&#0;&";
        // UDNs starts with UDN, so a match on the start of the tag name alone would wrongly return
        // x.
        QTest::newRow("longer name is another") << "<UDNs>x</UDNs><UDN>y</UDN>" << "UDN" << "y";
        QTest::newRow("unclosed") << "<UDN>x" << "UDN" << "<none>";
        QTest::newRow("start tag never ends") << "<UDN x=1" << "UDN" << "<none>";
        QTest::newRow("missing") << "<a>b</a>" << "UDN" << "<none>";
        QTest::newRow("empty") << "<UDN></UDN>" << "UDN" << "";
    }

    void elementText()
    {
        QFETCH(QString, xml);
        QFETCH(QString, name);
        QFETCH(QString, text);
        QCOMPARE(dlna::elementText(xml, name), text == QLatin1String("<none>") ? std::nullopt : std::optional(text));
    }

    void ssdpLocation_data()
    {
        // A location counts when it is an http or https URL whose host is the address the datagram
        // came from. The header name may be in any letter case, and lines may end in CRLF, LF or
        // CR alone.
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("accepted"); // empty: not accepted
        QTest::newRow("upper case") << QByteArray("HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.5:49152/d.xml\r\n\r\n")
                                    << "10.0.0.5" << "http://10.0.0.5:49152/d.xml";
        QTest::newRow("mixed case, LF, blanks")
            << QByteArray("HTTP/1.1 200 OK\nLocation:   http://10.0.0.5/d.xml  \nST: x\n") << "10.0.0.5"
            << "http://10.0.0.5/d.xml";
        // This row has bare CR line ends and is a NOTIFY, not an answer to a search; its location
        // is taken all the same.
        QTest::newRow("https") << QByteArray("NOTIFY * HTTP/1.1\rlocation: https://10.0.0.5:443/d\r") << "10.0.0.5"
                               << "https://10.0.0.5:443/d";
        QTest::newRow("names another host") << QByteArray("LOCATION: http://10.0.0.6/d.xml\r\n") << "10.0.0.5" << "";
        // A host name is refused even if it might belong to the sender, since the URL has to carry
        // the sender's address itself.
        QTest::newRow("host name") << QByteArray("LOCATION: http://renderer.lan/d.xml\r\n") << "10.0.0.5" << "";
        QTest::newRow("file") << QByteArray("LOCATION: file:///etc/passwd\r\n") << "127.0.0.1" << "";
        QTest::newRow("no location") << QByteArray("HTTP/1.1 200 OK\r\nST: ssdp:all\r\n\r\n") << "10.0.0.5" << "";
        QTest::newRow("empty location") << QByteArray("LOCATION:   \r\n") << "10.0.0.5" << "";
        // The bytes ff and fe never occur in valid UTF-8. They must not cost the header on the
        // next line.
        QTest::newRow("malformed UTF-8 before it") << QByteArray("X: \xff\xfe\r\nLOCATION: http://10.0.0.5/d\r\n")
                                                   << "10.0.0.5" << "http://10.0.0.5/d";
    }

    void ssdpLocation()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QString, sender);
        QFETCH(QString, accepted);
        const std::optional<QUrl> url = dlna::acceptedSsdpLocation(datagram, QHostAddress(sender));
        // A refused location becomes a null QString, which compares equal to the empty text in the
        // table.
        QCOMPARE(url ? url->toString() : QString(), accepted);
    }

    void resolveControlUrl_data()
    {
        // A relative URL is resolved against URLBase if there is one, else against the
        // description's URL, and the result has its port written out. Whichever way it is formed,
        // the result must stay on the description's host.
        QTest::addColumn<QString>("controlUrl");
        QTest::addColumn<QString>("urlBase"); // empty: none
        QTest::addColumn<QString>("resolved"); // empty: refused
        QTest::newRow("relative to the description's folder") << "ctl/av" << "" << "http://10.0.0.5:49152/dev/ctl/av";
        QTest::newRow("root-relative") << "/ctl/av" << "" << "http://10.0.0.5:49152/ctl/av";
        QTest::newRow("against URLBase") << "ctl/av" << "http://10.0.0.5:8000/base/" << "http://10.0.0.5:8000/base/ctl/av";
        // The port is the default of http, 80; the 49152 of the description's URL does not carry
        // over to a URLBase that names none.
        QTest::newRow("URLBase without port") << "/av" << "http://10.0.0.5" << "http://10.0.0.5:80/av";
        QTest::newRow("URLBase on another host") << "ctl/av" << "http://10.0.0.9:8000/" << "";
        QTest::newRow("URLBase not http") << "ctl/av" << "file:///tmp/" << "";
        QTest::newRow("absolute kept as written") << "http://10.0.0.5:9/av?x=1&y=2" << ""
                                                  << "http://10.0.0.5:9/av?x=1&y=2";
        QTest::newRow("absolute on another host") << "http://10.0.0.9:9/av" << "" << "";
        // Two leading slashes take only the scheme from the base and bring a host of their own.
        // Treating this as a root-relative path would miss that it leaves the description's host.
        QTest::newRow("network-path to another host") << "//10.0.0.9/av" << "" << "";
        QTest::newRow("another scheme") << "ftp://10.0.0.5/av" << "" << "";
        QTest::newRow("query kept") << "/av?a=1&b=2" << "" << "http://10.0.0.5:49152/av?a=1&b=2";
    }

    void resolveControlUrl()
    {
        QFETCH(QString, controlUrl);
        QFETCH(QString, urlBase);
        QFETCH(QString, resolved);
        // An empty column means the description has no URLBase, so it is passed as nullopt and not
        // as an empty base.
        const std::optional<QString> url = dlna::resolveControlUrl(
            controlUrl, kFolderDescription, urlBase.isEmpty() ? std::nullopt : std::optional(urlBase));
        QCOMPARE(url.value_or(QString()), resolved);
    }

    // A description reached by name may name its host's address: it counts
    // when the name resolved to it, and only then.
    void controlUrlOnTheNamedHost()
    {
        const QUrl byName(QStringLiteral("http://tv.lan:49152/dev/desc.xml"));
        const QList<QHostAddress> resolved{QHostAddress(QStringLiteral("10.0.0.5"))};
        const std::optional<QString> base = QStringLiteral("http://10.0.0.5:49152/");
        QCOMPARE(dlna::resolveControlUrl(QStringLiteral("ctl"), byName, base, resolved),
                 QStringLiteral("http://10.0.0.5:49152/ctl"));
        QCOMPARE(dlna::resolveControlUrl(QStringLiteral("http://10.0.0.5:9/av"), byName, std::nullopt, resolved),
                 QStringLiteral("http://10.0.0.5:9/av"));
        QCOMPARE(dlna::resolveControlUrl(QStringLiteral("ctl"), byName, base, {}), std::nullopt);
        QCOMPARE(dlna::resolveControlUrl(QStringLiteral("ctl"), byName, QStringLiteral("http://10.0.0.9:49152/"), resolved),
                 std::nullopt);
    }

    void defaultPortsWrittenOut()
    {
        // The {} is an absent URLBase, so the port follows from the scheme of the description's
        // URL: 80 for http here, 443 for https below.
        QCOMPARE(dlna::resolveControlUrl(QStringLiteral("ctl"), QUrl(QStringLiteral("http://10.0.0.5/desc.xml")), {}),
                 QStringLiteral("http://10.0.0.5:80/ctl"));
        QCOMPARE(dlna::resolveControlUrl(QStringLiteral("/ctl"), QUrl(QStringLiteral("https://10.0.0.5/d/desc.xml")), {}),
                 QStringLiteral("https://10.0.0.5:443/ctl"));
    }

    void description()
    {
        // RenderingControl comes first and the two control URLs differ, so a reader that takes the
        // first controlURL for AVTransport fails. The &amp; in rc?x=1&amp;y=2 has to be decoded
        // before the URL is resolved, which gives /dev/rc?x=1&y=2.
        const QByteArray document = describedAs(
            QStringLiteral("<friendlyName>A &amp; B</friendlyName><manufacturer>Maker</manufacturer>"
                           "<modelName>M1</modelName><UDN>uuid:ab</UDN>"),
            serviceBlock(QStringLiteral("RenderingControl"), QStringLiteral("rc?x=1&amp;y=2"))
                + serviceBlock(QStringLiteral("AVTransport"), QStringLiteral("/av")));
        const std::optional<DlnaDevice> device = dlna::readDeviceDescription(document, kFolderDescription);
        QVERIFY(device);
        QCOMPARE(device->id, QStringLiteral("uuid:ab"));
        QCOMPARE(device->friendlyName, QStringLiteral("A & B"));
        QCOMPARE(device->manufacturer, QStringLiteral("Maker"));
        QCOMPARE(device->modelName, QStringLiteral("M1"));
        QCOMPARE(device->avTransportControlUrl, QStringLiteral("http://10.0.0.5:49152/av"));
        QCOMPARE(device->renderingControlUrl, QStringLiteral("http://10.0.0.5:49152/dev/rc?x=1&y=2"));
        QCOMPARE(device->host, QStringLiteral("10.0.0.5"));
    }

    void descriptionsThatDescribeNoRenderer_data()
    {
        // A renderer needs a friendly name that is not blank and an AVTransport control URL on the
        // description's own host. Each row breaks one of these or holds no usable document at all.
        QTest::addColumn<QByteArray>("document");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("no friendly name")
            << describedAs(QStringLiteral("<UDN>uuid:x</UDN>"), serviceBlock(QStringLiteral("AVTransport"), QStringLiteral("/av")));
        // The UDN is missing here too, but that is not what refuses it:
        // descriptionWithoutUdnOrRenderingControl accepts a description without one.
        QTest::newRow("blank friendly name")
            << describedAs(QStringLiteral("<friendlyName> </friendlyName>"), serviceBlock(QStringLiteral("AVTransport"), QStringLiteral("/av")));
        QTest::newRow("no AVTransport") << describedAs(kNamed, serviceBlock(QStringLiteral("RenderingControl"), QStringLiteral("/rc")));
        QTest::newRow("empty AVTransport control URL") << describedAs(kNamed, serviceBlock(QStringLiteral("AVTransport"), QString()));
        // The foreign address leaves AVTransport without a usable control URL, and that costs the
        // whole device. For RenderingControl it costs only that one field.
        QTest::newRow("AVTransport on another host")
            << describedAs(kNamed, serviceBlock(QStringLiteral("AVTransport"), QStringLiteral("http://10.0.0.9/av")));
        QTest::newRow("not XML") << QByteArray("\xff\xfe<<<>>>&&&");
    }

    void descriptionsThatDescribeNoRenderer()
    {
        QFETCH(QByteArray, document);
        QVERIFY(!dlna::readDeviceDescription(document, kFolderDescription));
    }

    void descriptionWithoutUdnOrRenderingControl_data()
    {
        // A missing, an empty and a blank UDN have to lead to the same result. The prefix in the
        // last row does not hide the element, so it is the blank text that counts there.
        QTest::addColumn<QString>("udn");
        QTest::newRow("no UDN") << QString();
        QTest::newRow("empty UDN") << QStringLiteral("<UDN></UDN>");
        QTest::newRow("blank UDN") << QStringLiteral("<dev:UDN> \n </dev:UDN>");
    }

    void descriptionWithoutUdnOrRenderingControl()
    {
        QFETCH(QString, udn);
        const std::optional<DlnaDevice> device = dlna::readDeviceDescription(
            describedAs(QStringLiteral("<friendlyName>Den</friendlyName>") + udn,
                        serviceBlock(QStringLiteral("AVTransport"), QStringLiteral("/av"))
                            + serviceBlock(QStringLiteral("RenderingControl"), QStringLiteral("http://10.0.0.9/rc"))),
            kFolderDescription);
        QVERIFY(device);
        // Without a usable UDN the description's URL serves as the id, so the device still has one
        // that is not empty.
        QCOMPARE(device->id, kFolderDescription.toString());
        QCOMPARE(device->renderingControlUrl, std::nullopt);
        QCOMPARE(device->manufacturer, std::nullopt);
    }

    void soapAnswers_data()
    {
        // Each row gives one answer and what the three readers find in it. A field that is absent
        // or unreadable gives none for its own reader and leaves the others alone.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("state");   // "<none>"
        QTest::addColumn<QString>("relTime"); // "<none>"
        QTest::addColumn<int>("volume");      // -1: none
        // The blanks around 42 are trimmed before it is read as a number, while RelTime stays
        // text: 0:01:02 is not padded to 00:01:02.
        QTest::newRow("full")
            << QByteArray("<s:Envelope><s:Body><u:R><CurrentTransportState>PLAYING</CurrentTransportState>"
                          "<RelTime>0:01:02</RelTime><CurrentVolume> 42 </CurrentVolume></u:R></s:Body></s:Envelope>")
            << "PLAYING" << "0:01:02" << 42;
        QTest::newRow("nothing") << QByteArray() << "<none>" << "<none>" << -1;
        QTest::newRow("volume no number") << QByteArray("<CurrentVolume>loud</CurrentVolume>") << "<none>" << "<none>" << -1;
        // 99999999999 is above 2147483647, the largest 32-bit int, and has to give none, not a
        // wrapped or clamped volume.
        QTest::newRow("volume beyond int") << QByteArray("<CurrentVolume>99999999999</CurrentVolume>") << "<none>" << "<none>" << -1;
        // An empty state element gives an empty string and not none, the same distinction
        // elementText makes.
        QTest::newRow("empty state") << QByteArray("<CurrentTransportState></CurrentTransportState>") << "" << "<none>" << -1;
    }

    void soapAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, state);
        QFETCH(QString, relTime);
        QFETCH(int, volume);
        QCOMPARE(dlna::readTransportState(answer), state == QLatin1String("<none>") ? std::nullopt : std::optional(state));
        QCOMPARE(dlna::readPositionInfo(answer).relTime,
                 relTime == QLatin1String("<none>") ? std::nullopt : std::optional(relTime));
        QCOMPARE(dlna::readCurrentVolume(answer), volume < 0 ? std::nullopt : std::optional(volume));
    }
};

// The moc include below has to stay after the class. Q_OBJECT stands in a .cpp file, so the
// generated meta-object code is compiled as part of this file and needs the complete class.
VELORUNE_TEST_CLASS(DlnaProtocolTest)
#include "dlna_protocol_test.moc"
