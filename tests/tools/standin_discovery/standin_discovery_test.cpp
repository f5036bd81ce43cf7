// The stand-in's LAN discovery answers on 127.0.0.1: an SSDP search for the
// music service and the probe text each get one unicast answer; anything
// else is recorded and left unanswered.

#include "standin-server/standin_server.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <memory>

using velorune::standin::anyFreeUdpPort;
using velorune::standin::DiscoveryChannel;
using velorune::standin::StandinOptions;
using velorune::standin::StandinServer;

namespace {

// A search the server must answer. Tests compare the recorded bytes with it, and the rows of
// unanswered searches are variations of it. The empty line at the end closes the header block.
const QByteArray kSearch = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
                           "ST: urn:velorune:service:music:1\r\n\r\n";
// The match covers the whole datagram: a different version, a line end or lower case makes it
// unanswered.
const QByteArray kProbe = "VELORUNE_DISCOVER/1";

// Names are stored in lower case so that a lookup does not depend on how the server writes them. A
// header sent twice keeps its last value.
struct SsdpAnswer {
    QString statusLine;
    QMap<QString, QString> headers;   // names in lower case
};

SsdpAnswer readSsdpAnswer(const QByteArray& datagram)
{
    // Splitting always gives at least one part, so takeFirst() has something to take even for an
    // empty datagram.
    QStringList lines = QString::fromUtf8(datagram).split(QStringLiteral("\r\n"));
    SsdpAnswer answer;
    answer.statusLine = lines.takeFirst();
    for (const QString& line : lines) {
        // Only the first colon separates name and value, so a URL in LOCATION keeps its own
        // colons. Lines without a colon give -1 and are skipped, among them the empty ones at the
        // end.
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0)
            answer.headers.insert(line.left(colon).toLower(), line.mid(colon + 1).trimmed());
    }
    return answer;
}

// A UDP port on 127.0.0.1 that was free a moment ago.
quint16 freeUdpPort()
{
    QUdpSocket probe;
    // Port 0 lets the system choose. The socket closes on return, which frees the port for the
    // caller; 0 as a result means that none could be had.
    if (!probe.bind(QHostAddress::LocalHost, 0, QUdpSocket::DontShareAddress))
        return 0;
    return probe.localPort();
}

} // namespace

class StandinDiscoveryTest : public QObject {
    Q_OBJECT

private:
    // Replaced before and after each test function and data row, so a late answer to one cannot be
    // read by the next.
    std::unique_ptr<QUdpSocket> m_client;

    // Sends to the port on 127.0.0.1 and waits for the next answer.
    std::optional<QNetworkDatagram> exchange(quint16 port, const QByteArray& datagram)
    {
        m_client->writeDatagram(datagram, QHostAddress::LocalHost, port);
        // An answer may already be waiting, and readyRead is not emitted again for it, so waiting
        // first could run into the timeout. Without any answer the result is nullopt after three
        // seconds.
        if (!m_client->hasPendingDatagrams()) {
            QSignalSpy arrived(m_client.get(), &QUdpSocket::readyRead);
            if (!arrived.wait(3000))
                return std::nullopt;
        }
        return m_client->receiveDatagram();
    }

    // Returns the server even if it did not start and only logs the reason. Callers notice through
    // isRunning() or a port of 0.
    std::unique_ptr<StandinServer> start(StandinOptions options)
    {
        auto server = std::make_unique<StandinServer>(options);
        QString error;
        if (!server->start(&error))
            qWarning("%s", qPrintable(error));
        return server;
    }

private Q_SLOTS:
    void init()
    {
        m_client = std::make_unique<QUdpSocket>();
        QVERIFY(m_client->bind(QHostAddress::LocalHost, 0));
    }

    void cleanup() { m_client.reset(); }

    // With default options both channels stay closed, and a closed channel reports port 0.
    void offUnlessAsked()
    {
        StandinServer server;
        QVERIFY(server.start());
        QCOMPARE(server.ssdpPort(), quint16(0));
        QCOMPARE(server.probePort(), quint16(0));
    }

    void answersTheSsdpSearch()
    {
        // Designated initialisers have to follow the order in which the options are declared, here
        // and in the other tests.
        auto server = start({.pathPrefix = QStringLiteral("/app/velorune"), .ssdpPort = anyFreeUdpPort});
        QVERIFY(server->isRunning());
        // The option only asks for a free port; the number actually bound has to be read back from
        // the server.
        QVERIFY(server->ssdpPort() != 0);
        QCOMPARE(server->probePort(), quint16(0));

        const auto answer = exchange(server->ssdpPort(), kSearch);
        QVERIFY(answer);
        QCOMPARE(answer->senderPort(), int(server->ssdpPort()));
        const SsdpAnswer ssdp = readSsdpAnswer(answer->data());
        QCOMPARE(ssdp.statusLine, QStringLiteral("HTTP/1.1 200 OK"));
        QCOMPARE(ssdp.headers.value(QStringLiteral("st")), QStringLiteral("urn:velorune:service:music:1"));
        QCOMPARE(ssdp.headers.value(QStringLiteral("location")), server->baseUrl());
        // Checked separately, because the comparison above would also pass if the prefix were
        // missing from both sides.
        QVERIFY(server->baseUrl().endsWith(QLatin1String("/app/velorune")));
        QCOMPARE(ssdp.headers.value(QStringLiteral("server")), QStringLiteral("Velorune stand-in"));
        // This is the HTTP port, not the UDP port that the answer came from.
        QCOMPARE(ssdp.headers.value(QStringLiteral("x-velorune-port")), QString::number(server->port()));
        // readSsdpAnswer() skips empty lines, so the end of the header block must be checked on
        // the raw bytes.
        QVERIFY(answer->data().endsWith("\r\n\r\n"));

        const auto recorded = server->discoveryDatagrams();
        QCOMPARE(recorded.size(), 1);
        QCOMPARE(recorded.at(0).channel, DiscoveryChannel::ssdp);
        QCOMPARE(recorded.at(0).bytes, kSearch);
        QCOMPARE(recorded.at(0).senderAddress, QStringLiteral("127.0.0.1"));
        QCOMPARE(recorded.at(0).senderPort, m_client->localPort());
        QVERIFY(recorded.at(0).answered);
        server->clearDiscoveryDatagrams();
        QVERIFY(server->discoveryDatagrams().isEmpty());
    }

    void answersTheProbe()
    {
        auto server = start({.probePort = anyFreeUdpPort, .serverName = QStringLiteral("书房 NAS")});
        QVERIFY(server->probePort() != 0);
        QCOMPARE(server->ssdpPort(), quint16(0));

        const auto answer = exchange(server->probePort(), kProbe);
        QVERIFY(answer);
        QJsonParseError error{};
        const QJsonObject json = QJsonDocument::fromJson(answer->data(), &error).object();
        // Parsing has already happened by now. Checking the error first tells malformed JSON apart
        // from a wrong field, since both would fail the comparison below.
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(json, (QJsonObject{{QStringLiteral("service"), QStringLiteral("velorune")},
                                    {QStringLiteral("url"), server->baseUrl()},
                                    {QStringLiteral("port"), int(server->port())},
                                    {QStringLiteral("name"), QStringLiteral("书房 NAS")}}));
    }

    void leavesOtherDatagramsUnanswered_data()
    {
        QTest::addColumn<bool>("ssdp");
        QTest::addColumn<QByteArray>("datagram");

        // These first rows each depart from the valid search in one deciding point: another
        // service, all services, no MAN header, or an announcement instead of a search.
        QTest::newRow("search for another service")
            << true << QByteArray("M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nST: upnp:rootdevice\r\n\r\n");
        QTest::newRow("search for everything")
            << true << QByteArray("M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nST: ssdp:all\r\n\r\n");
        QTest::newRow("search without MAN")
            << true << QByteArray("M-SEARCH * HTTP/1.1\r\nST: urn:velorune:service:music:1\r\n\r\n");
        QTest::newRow("announcement")
            << true << QByteArray("NOTIFY * HTTP/1.1\r\nNT: urn:velorune:service:music:1\r\nNTS: ssdp:alive\r\n\r\n");
        // Each channel answers its own request only, so a text that is valid on one port is left
        // alone on the other. The last row checks the reverse.
        QTest::newRow("probe text on the SSDP port") << true << kProbe;
        QTest::newRow("another probe version") << false << QByteArray("VELORUNE_DISCOVER/2");
        QTest::newRow("probe with a line end") << false << QByteArray("VELORUNE_DISCOVER/1\n");
        QTest::newRow("probe in lower case") << false << QByteArray("velorune_discover/1");
        QTest::newRow("search on the probe port") << false << kSearch;
    }

    void leavesOtherDatagramsUnanswered()
    {
        QFETCH(bool, ssdp);
        QFETCH(QByteArray, datagram);
        auto server = start({.ssdpPort = anyFreeUdpPort, .probePort = anyFreeUdpPort});
        const quint16 port = ssdp ? server->ssdpPort() : server->probePort();

        // The responder reads in order: the first answer is the one to the valid datagram.
        m_client->writeDatagram(datagram, QHostAddress::LocalHost, port);
        // Waiting for silence would cost the full timeout on each row. Sending a valid request
        // behind the other one gives an answer to wait for instead.
        const auto answer = exchange(port, ssdp ? kSearch : kProbe);
        QVERIFY(answer);
        if (ssdp)
            QCOMPARE(readSsdpAnswer(answer->data()).statusLine, QStringLiteral("HTTP/1.1 200 OK"));
        else
            QVERIFY(answer->data().startsWith('{'));
        // A second answer would mean that both datagrams were answered.
        QVERIFY(!m_client->hasPendingDatagrams());

        const auto recorded = server->discoveryDatagrams();
        QCOMPARE(recorded.size(), 2);
        QCOMPARE(recorded.at(0).bytes, datagram);
        QCOMPARE(recorded.at(0).channel, ssdp ? DiscoveryChannel::ssdp : DiscoveryChannel::probe);
        // Both answers would look alike to the client, so the record is what shows which datagram
        // was answered.
        QVERIFY(!recorded.at(0).answered);
        QVERIFY(recorded.at(1).answered);
    }

    void fixedPortsAndTheirRelease()
    {
        const quint16 ssdpPort = freeUdpPort();
        const quint16 probePort = freeUdpPort();
        // The first port is free again when the second is picked, so the system could return the
        // same number twice.
        QVERIFY(ssdpPort != 0 && probePort != 0 && ssdpPort != probePort);
        auto server = start({.ssdpPort = ssdpPort, .probePort = probePort});
        QCOMPARE(server->ssdpPort(), ssdpPort);
        QCOMPARE(server->probePort(), probePort);
        QVERIFY(exchange(probePort, kProbe));

        // Stopping closes both sockets: the ports can be had again at once.
        server->stop();
        QUdpSocket again;
        // DontShareAddress makes the bind fail while another socket still holds the port, so
        // success shows that it was released.
        QVERIFY(again.bind(QHostAddress::LocalHost, ssdpPort, QUdpSocket::DontShareAddress));
        again.close();
        QVERIFY(again.bind(QHostAddress::LocalHost, probePort, QUdpSocket::DontShareAddress));
    }

    void portThatCannotBeHadFailsTheStart_data()
    {
        QTest::addColumn<bool>("taken");
        QTest::addColumn<int>("port");
        // The 0 is only a placeholder; the test replaces it with the port that its own socket
        // holds.
        QTest::newRow("taken") << true << 0;
        // Cut down to 16 bits, 70000 would become 4464 and -7 would become 65529, both usable
        // ports. The value must therefore be checked before it is converted.
        QTest::newRow("above the range") << false << 70000;
        QTest::newRow("negative") << false << -7;
    }

    void portThatCannotBeHadFailsTheStart()
    {
        QFETCH(bool, taken);
        QFETCH(int, port);
        // Declared outside the if so that it keeps the port taken while the server tries to start.
        QUdpSocket holder;
        if (taken) {
            QVERIFY(holder.bind(QHostAddress::LocalHost, 0, QUdpSocket::DontShareAddress));
            port = holder.localPort();
        }
        StandinServer server({.probePort = port});
        QString error;
        QVERIFY(!server.start(&error));
        QVERIFY2(error.contains(QString::number(port)), qPrintable(error));
        QVERIFY(!server.isRunning());
    }

    void programTakesTheDiscoveryFlags()
    {
        // Needs VELORUNE_BIN_DIR in the environment. If it is unset, the path becomes
        // "/standin-server" and the start check below is what fails.
        const QString program = qEnvironmentVariable("VELORUNE_BIN_DIR") + QStringLiteral("/standin-server");
        QProcess process;
        process.start(program, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--ssdp-port"),
                                QStringLiteral("any"), QStringLiteral("--probe-port"), QStringLiteral("any")});
        QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));
        QByteArray output;
        // Output can arrive in pieces. The line end after each number keeps the pattern from
        // matching a port whose last digits are still to come, and the dot has to match line ends
        // because the two ports stand on separate lines.
        static const QRegularExpression ports(
            QStringLiteral("SSDP answers at 127\\.0\\.0\\.1:(\\d+)\\n.*Discovery probe answers at 127\\.0\\.0\\.1:(\\d+)\\n"),
            QRegularExpression::DotMatchesEverythingOption);
        QRegularExpressionMatch match;
        // The expression is evaluated again on each retry: it appends the new output, matches the
        // whole text so far and yields whether both ports were found.
        QTRY_VERIFY_WITH_TIMEOUT((output += process.readAllStandardOutput(),
                                  match = ports.match(QString::fromUtf8(output)), match.hasMatch()),
                                 10000);
        const auto ssdpAnswer = exchange(quint16(match.captured(1).toUInt()), kSearch);
        QVERIFY(ssdpAnswer);
        QCOMPARE(readSsdpAnswer(ssdpAnswer->data()).statusLine, QStringLiteral("HTTP/1.1 200 OK"));
        QVERIFY(exchange(quint16(match.captured(2).toUInt()), kProbe));

        // Set up before terminate() so that the signal cannot be missed. Exit code 0 means the
        // program ended in good order when asked to.
        QSignalSpy finished(&process, &QProcess::finished);
        process.terminate();
        QVERIFY(finished.wait(10000));
        QCOMPARE(process.exitCode(), 0);

        QProcess invalid;
        invalid.start(program, {QStringLiteral("--probe-port"), QStringLiteral("everywhere")});
        QSignalSpy invalidFinished(&invalid, &QProcess::finished);
        QVERIFY(invalidFinished.wait(10000));
        // A bad flag value has its own exit code, and the message repeats the value that was
        // given.
        QCOMPARE(invalid.exitCode(), 2);
        QVERIFY(invalid.readAllStandardError().contains("invalid discovery port everywhere"));
    }
};

VELORUNE_TEST_CLASS(StandinDiscoveryTest)
#include "standin_discovery_test.moc"
