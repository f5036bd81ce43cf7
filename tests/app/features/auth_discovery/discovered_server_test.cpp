// Reading discovery answers: SSDP headers, SSDP answers and announcements,
// probe answers, and how the advertised URL, the port and the sender make
// the server's URL.

#include "core/util/errors.h"
#include "features/auth/domain/discovered_server.h"
#include "support/test_registry.h"
#include "discovery_test_support.h"

#include <QTest>

using namespace velorune;

using Headers = QMap<QString, QString>;

namespace {

// An SSDP datagram from its lines, each ended by CR LF, and the empty line.
QString ssdp(const QStringList& lines)
{
    // join() puts the separator only between lines, so the first CR LF added here ends the last
    // line and the second makes the empty one. The lines A and B become "A\r\nB\r\n\r\n".
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n");
}

const QString kTarget = QStringLiteral("urn:velorune:service:music:1");
const QString kAnswerLine = QStringLiteral("HTTP/1.1 200 OK");

// The name column: "<none>" stands for no name.
std::optional<QString> nameColumn(const QString& text)
{
    // A marker is needed because an empty name and no name are different results: the probe row
    // "empty name stays empty" expects the former.
    return text == QLatin1String("<none>") ? std::nullopt : std::optional(text);
}

} // namespace

// Each test is a table: the function ending in _data supplies rows to the one of the same name.
// The parsers get the text and the sender's address directly, so no socket is involved. The packet
// tables share one rule: scheme, port and path may come from the advertised URL, but the host
// comes from the sender.
class DiscoveredServerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ssdpHeaders_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Headers>("headers");

        // A status line or request line holds no colon and so gives no header. The blanks on both
        // sides of "urn:x" go, while the case of values is kept.
        QTest::newRow("status line skipped, names lower-cased, values trimmed")
            << ssdp({kAnswerLine, QStringLiteral("ST:  urn:x  "), QStringLiteral("Location: http://h:1/a")})
            << Headers{{QStringLiteral("st"), QStringLiteral("urn:x")}, {QStringLiteral("location"), QStringLiteral("http://h:1/a")}};
        QTest::newRow("request line skipped")
            << QStringLiteral("M-SEARCH * HTTP/1.1\r\nMX: 2\r\n") << Headers{{QStringLiteral("mx"), QStringLiteral("2")}};
        // Besides mixing line ends, the text stops without one, and the last header must still be
        // read.
        QTest::newRow("LF and CR line ends")
            << QStringLiteral("A: 1\nB: 2\rC: 3") << Headers{{QStringLiteral("a"), QStringLiteral("1")},
                                                             {QStringLiteral("b"), QStringLiteral("2")},
                                                             {QStringLiteral("c"), QStringLiteral("3")}};
        QTest::newRow("line starting with a colon skipped") << QStringLiteral(":x: y\r\n") << Headers{};
        // A header without a value is left out of the map instead of being stored as empty text,
        // so for a reader of the map it is the same as one never sent.
        QTest::newRow("empty value skipped") << QStringLiteral("EXT:\r\nEXT2:   \r\n") << Headers{};
        QTest::newRow("blank name skipped") << QStringLiteral("  : v\r\n") << Headers{};
        // Both spellings become "server" once lower-cased, so they share one key and the second
        // value wins.
        QTest::newRow("later line replaces earlier")
            << QStringLiteral("Server: one\r\nSERVER: two\r\n") << Headers{{QStringLiteral("server"), QStringLiteral("two")}};
        // The split is at the first colon only, and the blank before it belongs to the name and is
        // trimmed: "NT : a:b:c" gives "nt" with "a:b:c".
        QTest::newRow("value keeps its own colons")
            << QStringLiteral("NT : a:b:c\r\n") << Headers{{QStringLiteral("nt"), QStringLiteral("a:b:c")}};
    }

    void ssdpHeaders()
    {
        QFETCH(QString, text);
        QFETCH(Headers, headers);
        QCOMPARE(parseSsdpHeaders(text), headers);
    }

    void ssdpPacket_data()
    {
        // The plain literals in the rows fit these QString columns because Qt Test turns a
        // streamed const char* into a QString.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("allowLoopback");
        QTest::addColumn<QString>("url");     // empty: a FormatError with `error`
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");

        const QString sender = QStringLiteral("192.168.1.20");
        QTest::newRow("search answer")
            << ssdp({kAnswerLine, QStringLiteral("ST: ") + kTarget, QStringLiteral("LOCATION: http://192.168.1.20:8080"),
                     QStringLiteral("SERVER: Living room"), QStringLiteral("x-velorune-port: 8080")})
            << sender << false << "http://192.168.1.20:8080" << "Living room" << "";
        // A server may advertise an address that is useless to others, here its own loopback. Only
        // the port 8080 is taken from it; the host becomes 192.168.1.20.
        QTest::newRow("host always from the sender")
            << ssdp({kAnswerLine, QStringLiteral("ST: ") + kTarget, QStringLiteral("LOCATION: http://127.0.0.1:8080")})
            << sender << false << "http://192.168.1.20:8080" << "<none>" << "";
        // Port 9000 of the location beats 8080 of the header. The path is kept without its final
        // slash, so "/app/" ends as "/app".
        QTest::newRow("location port wins over the port header")
            << ssdp({kAnswerLine, QStringLiteral("ST: ") + kTarget, QStringLiteral("LOCATION: http://nas.local:9000/app/"),
                     QStringLiteral("X-Velorune-Port: 8080")})
            << sender << false << "http://192.168.1.20:9000/app" << "<none>" << "";
        // The location has a scheme and a path but no port, so 8080 is filled in from the header.
        // Both trailing slashes go, and the capital in "/Base" stays.
        QTest::newRow("port header when the location has none")
            << ssdp({kAnswerLine, QStringLiteral("ST: ") + kTarget, QStringLiteral("LOCATION: https://NAS.local/Base//"),
                     QStringLiteral("x-velorune-port: 8080")})
            << sender << false << "https://192.168.1.20:8080/Base" << "<none>" << "";
        // With no location at all the URL is built from sender and port, with http as the scheme.
        QTest::newRow("port header alone")
            << ssdp({kAnswerLine, QStringLiteral("ST: ") + kTarget, QStringLiteral("x-velorune-port: 8080")})
            << sender << false << "http://192.168.1.20:8080" << "<none>" << "";
        // A bare host name is accepted and read as http. No port is known, so none is added to the
        // URL.
        QTest::newRow("location alone without a port")
            << ssdp({kAnswerLine, QStringLiteral("ST: ") + kTarget, QStringLiteral("LOCATION: nas.local")})
            << sender << false << "http://192.168.1.20" << "<none>" << "";
        // An announcement names its service in NT instead of ST; both must lead to the same
        // result.
        QTest::newRow("announcement")
            << ssdp({QStringLiteral("NOTIFY * HTTP/1.1"), QStringLiteral("NT: ") + kTarget, QStringLiteral("NTS: ssdp:alive"),
                     QStringLiteral("LOCATION: http://x:8080"), QStringLiteral("SERVER:  Study ")})
            << sender << false << "http://192.168.1.20:8080" << "Study" << "";
        QTest::newRow("search target in capitals")
            << ssdp({kAnswerLine, QStringLiteral("St: URN:VELORUNE:SERVICE:MUSIC:1"), QStringLiteral("Location: http://x:8080")})
            << sender << false << "http://192.168.1.20:8080" << "<none>" << "";
        // The IPv4-mapped form has to be reduced to plain IPv4, or the URL would carry an IPv6
        // host.
        QTest::newRow("IPv4 sender seen through an IPv6 socket")
            << ssdp({kAnswerLine, QStringLiteral("ST: ") + kTarget, QStringLiteral("LOCATION: http://x:8080")})
            << "::ffff:192.168.1.20" << false << "http://192.168.1.20:8080" << "<none>" << "";
        QTest::newRow("LF line ends")
            << (kAnswerLine + QStringLiteral("\nST: ") + kTarget + QStringLiteral("\nLOCATION: http://x:8080\n\n"))
            << sender << false << "http://192.168.1.20:8080" << "<none>" << "";
        // The empty header is already dropped by the header parser, so there is no name here,
        // unlike a blank name in a probe answer.
        QTest::newRow("blank server name is no name")
            << ssdp({kAnswerLine, QStringLiteral("ST: ") + kTarget, QStringLiteral("LOCATION: http://x:8080"),
                     QStringLiteral("SERVER:   ")})
            << sender << false << "http://192.168.1.20:8080" << "<none>" << "";
        QTest::newRow("loopback sender allowed")
            << ssdp({kAnswerLine, QStringLiteral("ST: ") + kTarget, QStringLiteral("LOCATION: http://127.0.0.1:8080")})
            << "127.0.0.1" << true << "http://127.0.0.1:8080" << "<none>" << "";

        // The service type is checked before the address, so a packet that fails the first check
        // reports this message even if its location is fine.
        const QString unrelated = QStringLiteral("Unrelated SSDP service.");
        const QString missing = QStringLiteral("Missing server location.");
        QTest::newRow("another service")
            << ssdp({kAnswerLine, QStringLiteral("ST: upnp:rootdevice"), QStringLiteral("LOCATION: http://x:8080")})
            << sender << false << "" << "" << unrelated;
        QTest::newRow("no service type")
            << ssdp({kAnswerLine, QStringLiteral("LOCATION: http://x:8080")}) << sender << false << "" << "" << unrelated;
        // The ST header would match, but NT is looked at first and decides alone.
        QTest::newRow("nt is read before st")
            << ssdp({QStringLiteral("NOTIFY * HTTP/1.1"), QStringLiteral("NT: upnp:rootdevice"), QStringLiteral("ST: ") + kTarget,
                     QStringLiteral("LOCATION: http://x:8080")})
            << sender << false << "" << "" << unrelated;
        // Such a search carries the right service type and passes the first check. It is turned
        // away only because it has neither a location nor a port.
        QTest::newRow("a search of another client")
            << ssdp({QStringLiteral("M-SEARCH * HTTP/1.1"), QStringLiteral("HOST: 239.255.255.250:1900"),
                     QStringLiteral("MAN: \"ssdp:discover\""), QStringLiteral("MX: 2"), QStringLiteral("ST: ") + kTarget})
            << sender << false << "" << "" << missing;
        // A location that is present but unusable is an error; the valid port header doesn't make
        // up for it.
        QTest::newRow("location that is no http(s) URL")
            << ssdp({kAnswerLine, QStringLiteral("ST: ") + kTarget, QStringLiteral("LOCATION: ftp://x/"),
                     QStringLiteral("x-velorune-port: 8080")})
            << sender << false << "" << "" << missing;
        // 70000 is above 65535 and counts as no port, and with no location nothing is left to
        // build a URL from.
        QTest::newRow("port header out of range")
            << ssdp({kAnswerLine, QStringLiteral("ST: ") + kTarget, QStringLiteral("x-velorune-port: 70000")})
            << sender << false << "" << "" << missing;
        QTest::newRow("loopback sender dropped")
            << ssdp({kAnswerLine, QStringLiteral("ST: ") + kTarget, QStringLiteral("LOCATION: http://192.168.1.20:8080")})
            << "127.0.0.1" << false << "" << "" << missing;
        QTest::newRow("IPv6 loopback sender dropped")
            << ssdp({kAnswerLine, QStringLiteral("ST: ") + kTarget, QStringLiteral("LOCATION: http://x:8080")})
            << "::1" << false << "" << "" << missing;
    }

    void ssdpPacket()
    {
        QFETCH(QString, text);
        QFETCH(QString, sender);
        QFETCH(bool, allowLoopback);
        QFETCH(QString, url);
        QFETCH(QString, name);
        QFETCH(QString, error);

        // An empty URL marks a row that has to fail. If the packet is read after all, the failure
        // message shows the URL that came out.
        if (url.isEmpty()) {
            try {
                const DiscoveredServer server = DiscoveredServer::fromSsdpPacket(text, QHostAddress(sender), allowLoopback);
                QFAIL(qPrintable(QStringLiteral("read as ") + server.url));
            } catch (const FormatError& failure) {
                QCOMPARE(failure.message(), error);
            }
            return;
        }
        const DiscoveredServer server = DiscoveredServer::fromSsdpPacket(text, QHostAddress(sender), allowLoopback);
        // The URL and the name are compared together, so a name that appears where none is
        // expected fails the row as well.
        QCOMPARE(server, (DiscoveredServer{.url = url, .name = nameColumn(name)}));
    }

    void probePacket_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("allowLoopback");
        QTest::addColumn<QString>("url");     // empty: a FormatError with `error` ("*": any text)
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");

        const QString sender = QStringLiteral("192.168.1.7");
        QTest::newRow("full answer")
            << R"({"service":"velorune","url":"http://10.0.0.9:8080","port":8080,"name":" NAS "})" << sender << false
            << "http://192.168.1.7:8080" << "NAS" << "";
        // The port may be a JSON number or text. Without a URL the scheme is http.
        QTest::newRow("port as text")
            << R"({"service":"velorune","port":"8080"})" << sender << false << "http://192.168.1.7:8080" << "<none>" << "";
        QTest::newRow("port as text with blanks")
            << R"({"service":"velorune","port":" 8080 ","name":"x"})" << sender << false << "http://192.168.1.7:8080"
            << "x" << "";
        // The url carries port 9000, so the separate 8080 is ignored. The path stays, less its
        // final slash.
        QTest::newRow("url's own port wins")
            << R"({"service":"velorune","url":"http://h:9000/app/velorune/","port":8080})" << sender << false
            << "http://192.168.1.7:9000/app/velorune" << "<none>" << "";
        // Port 0 counts as no port. That is harmless here because the url is enough by itself; the
        // row "port 0" further down has no url and fails.
        QTest::newRow("port 0 with a url")
            << R"({"service":"velorune","url":"https://h","port":0})" << sender << false << "https://192.168.1.7"
            << "<none>" << "";
        QTest::newRow("empty name stays empty")
            << R"({"service":"velorune","port":8080,"name":"   "})" << sender << false << "http://192.168.1.7:8080" << ""
            << "";
        QTest::newRow("loopback sender allowed")
            << R"({"service":"velorune","url":"http://127.0.0.1:8080"})" << "127.0.0.1" << true << "http://127.0.0.1:8080"
            << "<none>" << "";

        const QString unrelated = QStringLiteral("Unrelated discovery response.");
        const QString missing = QStringLiteral("Missing discovery URL.");
        // The service name is compared with its case, while the SSDP service type also matches in
        // capitals.
        QTest::newRow("service with a capital V")
            << R"({"service":"Velorune","port":8080})" << sender << false << "" << "" << unrelated;
        QTest::newRow("no service") << R"({"url":"http://h:8080"})" << sender << false << "" << "" << unrelated;
        // This row and the next are valid JSON of the wrong kind, so they count as unrelated and
        // not as unreadable.
        QTest::newRow("JSON that is no object") << R"(["velorune"])" << sender << false << "" << "" << unrelated;
        QTest::newRow("JSON text") << R"("velorune")" << sender << false << "" << "" << unrelated;
        // Text that can't be parsed must still end in a FormatError, but its wording is left open,
        // hence the "*".
        QTest::newRow("not JSON") << "VELORUNE_DISCOVER/1" << sender << false << "" << "" << "*";
        QTest::newRow("port 0") << R"({"service":"velorune","port":0})" << sender << false << "" << "" << missing;
        QTest::newRow("port 70000") << R"({"service":"velorune","port":70000})" << sender << false << "" << "" << missing;
        // The number is not cut down to 8080; a port with a fraction is no port.
        QTest::newRow("fractional port") << R"({"service":"velorune","port":8080.5})" << sender << false << "" << ""
                                         << missing;
        QTest::newRow("neither url nor port") << R"({"service":"velorune","name":"x"})" << sender << false << "" << ""
                                              << missing;
        // As in the SSDP table, a usable port doesn't rescue a url with another scheme.
        QTest::newRow("url that is no http(s) URL")
            << R"({"service":"velorune","url":"ftp://h","port":8080})" << sender << false << "" << "" << missing;
        QTest::newRow("loopback sender dropped")
            << R"({"service":"velorune","url":"http://192.168.1.7:8080"})" << "127.0.0.1" << false << "" << ""
            << missing;
    }

    void probePacket()
    {
        QFETCH(QString, text);
        QFETCH(QString, sender);
        QFETCH(bool, allowLoopback);
        QFETCH(QString, url);
        QFETCH(QString, name);
        QFETCH(QString, error);

        if (url.isEmpty()) {
            try {
                const DiscoveredServer server = DiscoveredServer::fromProbePacket(text, QHostAddress(sender), allowLoopback);
                QFAIL(qPrintable(QStringLiteral("read as ") + server.url));
            } catch (const FormatError& failure) {
                // Reaching this handler already proves the error type, so for "*" nothing more is
                // compared.
                if (error != QLatin1String("*"))
                    QCOMPARE(failure.message(), error);
            }
            return;
        }
        const DiscoveredServer server = DiscoveredServer::fromProbePacket(text, QHostAddress(sender), allowLoopback);
        QCOMPARE(server, (DiscoveredServer{.url = url, .name = nameColumn(name)}));
    }

    void discoveryPort_data()
    {
        QTest::addColumn<QString>("text");    // "<none>": absent
        QTest::addColumn<int>("port");        // 0: no port

        QTest::newRow("absent") << "<none>" << 0;
        QTest::newRow("plain") << "8080" << 8080;
        // Blanks and tabs around the digits are allowed, whereas the row "inner blank" shows that
        // one between them is not.
        QTest::newRow("blanks around") << " 22889\t" << 22889;
        QTest::newRow("lowest") << "1" << 1;
        // The range is 1 to 65535 with both ends included; the rows for 0 and 65536 lie just
        // outside it.
        QTest::newRow("highest") << "65535" << 65535;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("above the range") << "65536" << 0;
        QTest::newRow("negative") << "-8080" << 0;
        QTest::newRow("fraction") << "8080.0" << 0;
        // The text would be 8080 if read as hexadecimal, but only decimal digits are accepted.
        QTest::newRow("hexadecimal") << "0x1F90" << 0;
        QTest::newRow("inner blank") << "80 80" << 0;
        QTest::newRow("empty") << "" << 0;
        // The number is too large even for 64 bits. It must give no port instead of wrapping round
        // to some value in the range.
        QTest::newRow("huge") << "99999999999999999999999" << 0;
    }

    void discoveryPort()
    {
        QFETCH(QString, text);
        QFETCH(int, port);
        // An absent value and an empty text are separate inputs, and both must give no port.
        const auto value = text == QLatin1String("<none>") ? std::nullopt : std::optional(text);
        // 0 can stand for "no port" in the table because it is never a valid result.
        QCOMPARE(discovery_detail::parseDiscoveryPort(value), port == 0 ? std::nullopt : std::optional(port));
    }

    void loopbackUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("loopback");

        QTest::newRow("localhost") << "http://localhost:8080" << true;
        QTest::newRow("127.0.0.1") << "http://127.0.0.1:8080" << true;
        QTest::newRow("elsewhere in 127/8") << "https://127.42.0.9/app" << true;
        QTest::newRow("IPv6 loopback") << "http://[::1]:8080" << true;
        QTest::newRow("LAN address") << "http://192.168.1.9:8080" << false;
        // The host is a name and not an address, so a test for the prefix "127." would give the
        // wrong answer here.
        QTest::newRow("name that starts like loopback") << "http://127.example.com" << false;
        QTest::newRow("other IPv6") << "http://[fd00::1]:8080" << false;
    }

    void loopbackUrl()
    {
        QFETCH(QString, url);
        QFETCH(bool, loopback);
        QCOMPARE(discovery_detail::isLoopbackUrl(url), loopback);
    }
};

// The moc output is included after this line here; what matters is that it follows the class
// definition.
VELORUNE_TEST_CLASS(DiscoveredServerTest)
#include "discovered_server_test.moc"
