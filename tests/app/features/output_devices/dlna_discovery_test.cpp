// Finding renderers against the stand-in renderer over 127.0.0.1: what is
// listed and how its control URLs resolve, which answers are not followed,
// and the bounds of a discovery (locations, time, cancelling).

#include "core/network/http/http_exception.h"
#include "dlna_fixture.h"
#include "features/output_devices/data/dlna_protocol.h"
#include "standin-server/dlna_renderer_xml.h"
#include "support/await_task.h"
#include "support/clock_wait.h"
#include "support/diag_lines.h"
#include "support/test_registry.h"

#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

QList<DlnaDevice> discoverWith(DlnaClientSettings settings)
{
    DlnaClient client(std::move(settings));
    auto discovering = client.discover();
    return awaitTask(discovering);
}

// What forged answers point at: a server on every loopback address that
// answers a description request, after its delay, with bytes that are no
// XML ("/garbage/..."), a media server's description ("/server/...") or a
// renderer's ("/renderer.xml"), and closes; or that never answers
// ("/silent/...") or trickles an endless head ("/trickle/...", a byte every
// 200 ms). It notes the paths in the order asked and how many connections
// it held at once.
class FloodDescriptionServer {
public:
    explicit FloodDescriptionServer(std::chrono::milliseconds delay = {}) : m_delay(delay)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
    }

    bool listen() { return m_server.listen(QHostAddress::AnyIPv4, 0); }
    quint16 port() const { return m_server.serverPort(); }
    QStringList paths() const { return m_paths; }
    int mostOpen() const { return m_mostOpen; }
    int mostAskedForOnePath() const
    {
        QHash<QString, int> counts;
        int most = 0;
        for (const QString& path : m_paths)
            most = std::max(most, ++counts[path]);
        return most;
    }

private:
    void accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            m_mostOpen = std::max(m_mostOpen, ++m_open);
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                --m_open;
                socket->deleteLater();
            });
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
        }
    }

    void read(QTcpSocket* socket)
    {
        QByteArray head = socket->property("head").toByteArray() + socket->readAll();
        socket->setProperty("head", head);
        if (!head.contains("\r\n\r\n") || socket->property("asked").toBool())
            return;
        socket->setProperty("asked", true);
        const QString path = QString::fromLatin1(head.left(head.indexOf("\r\n")).split(' ').value(1));
        m_paths.append(path);
        if (path.startsWith(QLatin1String("/silent/")))
            return;
        if (path.startsWith(QLatin1String("/trickle/"))) {
            auto* trickle = new QTimer(socket);
            QObject::connect(trickle, &QTimer::timeout, socket, [socket, sent = qsizetype(0)]() mutable {
                static const QByteArray start = "HTTP/1.1 200 OK\r\nX-Trickle: ";
                socket->write(sent < start.size() ? start.mid(sent, 1) : QByteArray("a"));
                ++sent;
            });
            trickle->start(200ms);
            return;
        }
        QTimer::singleShot(m_delay, socket, [socket, path] {
            QByteArray body;
            if (path.startsWith(QLatin1String("/garbage/")))
                body = QByteArray("\x00\xff<<not xml", 12).repeated(40);
            else if (path.startsWith(QLatin1String("/server/")))
                body = "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
                       "<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
                       "<friendlyName>Forged</friendlyName><UDN>uuid:forged</UDN><serviceList><service>"
                       "<serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>"
                       "<controlURL>/cd</controlURL></service></serviceList></device></root>";
            else
                body = standin::renderer_xml::description({}, QString());
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\nContent-Length: "
                          + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            socket->disconnectFromHost();
        });
    }

    std::chrono::milliseconds m_delay;
    QTcpServer m_server;
    QStringList m_paths;
    int m_open = 0;
    int m_mostOpen = 0;
};

// A port that takes no connection, as a host that drops every SYN: it
// listens on every loopback address with its queue filled by the test's own
// connections and never accepts, so the kernel drops what comes after.
class BlackholedPort {
public:
    BlackholedPort() = default;
    BlackholedPort(const BlackholedPort&) = delete;
    BlackholedPort& operator=(const BlackholedPort&) = delete;
    ~BlackholedPort()
    {
        m_fillers.clear();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Whether the queue is full; else the test cannot make one here.
    bool open()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_fd, 1) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return false;
        m_port = ntohs(address.sin_port);
        while (!full() && m_fillers.size() < 4) {
            const int before = queued();
            auto filler = std::make_unique<QTcpSocket>();
            filler->connectToHost(QHostAddress::LocalHost, m_port);
            if (!filler->waitForConnected(2000))
                break;
            m_fillers.push_back(std::move(filler));
            if (!QTest::qWaitFor([this, before] { return queued() > before; }, 2000))
                break;
        }
        m_filled = queued();
        return full();
    }

    quint16 port() const { return m_port; }
    // Only the test's own connections ever came in.
    bool tookNone() const { return queued() == m_filled; }

private:
    // A listening socket's TCP_INFO gives its queue: those waiting, and its room.
    int queued() const { return info().tcpi_unacked; }
    bool full() const { return int(info().tcpi_unacked) > int(info().tcpi_sacked); }
    tcp_info info() const
    {
        tcp_info read{};
        socklen_t length = sizeof read;
        ::getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, &read, &length);
        return read;
    }

    int m_fd = -1;
    quint16 m_port = 0;
    int m_filled = 0;
    std::vector<std::unique_ptr<QTcpSocket>> m_fillers;
};

// Sender n of a flood: 127.0.1.1 onwards (Linux routes all of 127/8 to the
// loopback link).
QHostAddress floodSender(int n)
{
    return QHostAddress(QStringLiteral("127.0.%1.%2").arg(1 + n / 250).arg(1 + n % 250));
}

// An answer to the search from `sender`, claiming the renderer's device type.
QByteArray forgedRendererAnswer(const QHostAddress& sender, quint16 port, const QString& path)
{
    const QByteArray host = sender.toString().toLatin1();
    return "HTTP/1.1 200 OK\r\nLOCATION: http://" + host + ':' + QByteArray::number(port) + path.toLatin1()
        + "\r\nST: urn:schemas-upnp-org:device:MediaRenderer:1\r\nUSN: uuid:forged-" + host
        + "::urn:schemas-upnp-org:device:MediaRenderer:1\r\n\r\n";
}

// Where a forged answer points, on its sender's address.
struct ForgedLocation {
    quint16 port = 0;
    QString path;
};

// Sender n's forged renderer answers, one per location, sent to the search
// and read by it as they come, as on a network.
bool sendForgedAnswers(int n, const QList<ForgedLocation>& locations, quint16 searchPort)
{
    const QHostAddress sender = floodSender(n);
    QUdpSocket host;
    if (!host.bind(sender, 0)) {
        qWarning() << "cannot send from" << sender;
        return false;
    }
    for (const ForgedLocation& location : locations) {
        const QByteArray answer = forgedRendererAnswer(sender, location.port, location.path);
        if (host.writeDatagram(answer, QHostAddress::LocalHost, searchPort) != answer.size())
            return false;
    }
    QCoreApplication::processEvents();
    return true;
}

// The renderer that answers after a flood, on another host (127.0.0.2).
std::unique_ptr<standin::DlnaRenderer> startLateRenderer()
{
    standin::RendererDescription late;
    late.udn = QStringLiteral("uuid:late");
    late.friendlyName = QStringLiteral("Late");
    return startRendererAt(QStringLiteral("127.0.0.2"), standin::anyFreeUdpPort, late);
}

// The port the client searches from, once its first search reached `searched`.
quint16 floodSearchPort(QUdpSocket& searched)
{
    if (!QTest::qWaitFor([&searched] { return searched.hasPendingDatagrams(); }, 5000))
        return 0;
    return searched.receiveDatagram().senderPort();
}

// A field of the last line the discovery wrote when it finished.
qint64 finishedDiscoveryField(const QString& field)
{
    const QStringList lines = logLines(QStringLiteral("network"), QStringLiteral("dlna_discovery_finished"));
    const QRegularExpression pattern(QStringLiteral("[{ ]%1: (\\d+)[,}]").arg(field));
    const QRegularExpressionMatch match = lines.isEmpty() ? QRegularExpressionMatch() : pattern.match(lines.last());
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

} // namespace

class DlnaDiscoveryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listsTheRendererOnce()
    {
        const auto renderer = startRenderer();
        const QList<DlnaDevice> devices = discoverWith(searchOn(renderer->ssdpPort()));
        QCOMPARE(devices.size(), 1);
        const DlnaDevice& device = devices.first();
        QCOMPARE(device.id, renderer->description().udn.value());
        QCOMPARE(device.friendlyName, QStringLiteral("Stand-in Renderer"));
        QCOMPARE(device.manufacturer, QStringLiteral("Velorune"));
        QCOMPARE(device.modelName, QStringLiteral("Stand-in"));
        QCOMPARE(device.host, QStringLiteral("127.0.0.1"));
        QCOMPARE(device.avTransportControlUrl, renderer->origin() + QStringLiteral("/upnp/control/AVTransport"));
        QCOMPARE(device.renderingControlUrl, renderer->origin() + QStringLiteral("/upnp/control/RenderingControl"));

        // Three searches, each answered; the description read once.
        const QList<standin::DiscoveryDatagram> searches = renderer->searches();
        QCOMPARE(searches.size(), 3);
        QCOMPARE(searches.at(0).bytes,
                 dlna::searchDatagram(dlna::kMediaRendererTarget));
        QVERIFY(searches.at(0).bytes.contains("\r\nHOST: 239.255.255.250:1900\r\n"));
        QVERIFY(searches.at(1).bytes.contains("\r\nST: urn:schemas-upnp-org:service:AVTransport:1\r\n"));
        QVERIFY(searches.at(2).bytes.endsWith("\r\nST: ssdp:all\r\n\r\n"));
        QCOMPARE(renderer->descriptionRequests().size(), 1);
    }

    void sameRendererAtTwoLocationsGivesTheFirst()
    {
        const auto first = startRenderer();
        standin::RendererDescription twin;
        twin.friendlyName = QStringLiteral("Twin");
        const auto second = startRenderer(twin);
        first->setSearchAnswers({first->descriptionUrl(), second->descriptionUrl()});
        QList<DlnaDevice> devices = discoverWith(searchOn(first->ssdpPort()));
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.first().friendlyName, QStringLiteral("Stand-in Renderer"));

        first->setSearchAnswers({second->descriptionUrl(), first->descriptionUrl()});
        devices = discoverWith(searchOn(first->ssdpPort()));
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.first().friendlyName, QStringLiteral("Twin"));

        // Without UDNs the two are two renderers, each named by its URL.
        standin::RendererDescription anonymous;
        anonymous.udn.reset();
        first->setDescription(anonymous);
        second->setDescription(anonymous);
        devices = discoverWith(searchOn(first->ssdpPort()));
        QCOMPARE(devices.size(), 2);
        QCOMPARE(devices.at(0).id, second->descriptionUrl());
        QCOMPARE(devices.at(1).id, first->descriptionUrl());
    }

    void announcementsHeardWhileListeningCount()
    {
        const auto searched = startRenderer();
        standin::RendererDescription other;
        other.udn = QStringLiteral("uuid:announced");
        other.friendlyName = QStringLiteral("Announced");
        const auto announcing = startRenderer(other);
        DlnaClientSettings settings = searchOn(searched->ssdpPort());
        settings.listenWindow = 1s;
        DlnaClient client(settings);
        auto discovering = client.discover();
        QTRY_COMPARE_WITH_TIMEOUT(searched->searches().size(), 3, 5000);
        QVERIFY(announcing->sendNotify(searched->searches().first().senderPort));
        const QList<DlnaDevice> devices = awaitTask(discovering);
        QCOMPARE(devices.size(), 2);
        QCOMPARE(devices.at(0).friendlyName, QStringLiteral("Stand-in Renderer"));
        QCOMPARE(devices.at(1).friendlyName, QStringLiteral("Announced"));
    }

    void locationHeaderInAnyCase()
    {
        const auto renderer = startRenderer();
        renderer->setSearchAnswers({}, QStringLiteral("Location"));
        QCOMPARE(discoverWith(searchOn(renderer->ssdpPort())).size(), 1);
    }

    void answersNotFollowed_data()
    {
        QTest::addColumn<QString>("location");
        QTest::newRow("names another host than its sender") << "http://localhost:{port}/description.xml";
        QTest::newRow("file") << "file:///etc/hostname";
        QTest::newRow("ftp") << "ftp://127.0.0.1:{port}/description.xml";
    }

    void answersNotFollowed()
    {
        QFETCH(QString, location);
        const auto renderer = startRenderer();
        renderer->setSearchAnswers({location.replace(QStringLiteral("{port}"), QString::number(renderer->httpPort()))});
        QCOMPARE(discoverWith(searchOn(renderer->ssdpPort())).size(), 0);
        QCOMPARE(renderer->searches().size(), 3);
        QCOMPARE(renderer->descriptionRequests().size(), 0);
    }

    void controlUrlOnAnotherHostListsNothing()
    {
        standin::RendererDescription elsewhere;
        elsewhere.avTransportControlUrl = QStringLiteral("http://127.0.0.2:9/av");
        const auto renderer = startRenderer(elsewhere);
        QCOMPARE(discoverWith(searchOn(renderer->ssdpPort())).size(), 0);
        QCOMPARE(renderer->descriptionRequests().size(), 1);

        // Only the volume elsewhere: a renderer without volume.
        standin::RendererDescription volumeElsewhere;
        volumeElsewhere.urlBase = QStringLiteral("http://127.0.0.2:1/");
        volumeElsewhere.avTransportControlUrl = QStringLiteral("{origin}/av");
        volumeElsewhere.renderingControlUrl = QStringLiteral("rc");
        renderer->setDescription(volumeElsewhere);
        const QList<DlnaDevice> devices = discoverWith(searchOn(renderer->ssdpPort()));
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.first().avTransportControlUrl, renderer->origin() + QStringLiteral("/av"));
        QCOMPARE(devices.first().renderingControlUrl, std::nullopt);
    }

    void descriptionShapes_data()
    {
        QTest::addColumn<bool>("prefixed");
        QTest::addColumn<bool>("upperCase");
        QTest::addColumn<bool>("renderingControlFirst");
        QTest::addColumn<bool>("attributes");
        QTest::newRow("plain") << false << false << false << false;
        QTest::newRow("prefixed tags") << true << false << false << false;
        QTest::newRow("upper-case tags") << false << true << false << false;
        QTest::newRow("RenderingControl first") << false << false << true << false;
        QTest::newRow("all of it, attributes on controlURL") << true << true << true << true;
    }

    void descriptionShapes()
    {
        QFETCH(bool, prefixed);
        QFETCH(bool, upperCase);
        QFETCH(bool, renderingControlFirst);
        QFETCH(bool, attributes);
        standin::RendererDescription shape;
        shape.prefixedTags = prefixed;
        shape.upperCaseTags = upperCase;
        shape.renderingControlFirst = renderingControlFirst;
        shape.controlUrlAttributes = attributes;
        const auto renderer = startRenderer(shape);
        const QList<DlnaDevice> devices = discoverWith(searchOn(renderer->ssdpPort()));
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.first().id, shape.udn.value());
        QCOMPARE(devices.first().manufacturer, QStringLiteral("Velorune"));
        QCOMPARE(devices.first().avTransportControlUrl, renderer->origin() + QStringLiteral("/upnp/control/AVTransport"));
        QCOMPARE(devices.first().renderingControlUrl,
                 renderer->origin() + QStringLiteral("/upnp/control/RenderingControl"));
    }

    // Relative control URLs resolve as a browser would resolve a link; the
    // renderer then gets its actions where it said.
    void relativeControlUrls_data()
    {
        QTest::addColumn<QString>("descriptionPath");
        QTest::addColumn<QString>("urlBase"); // empty: none
        QTest::addColumn<QString>("controlUrl");
        QTest::addColumn<QString>("resolvedPath");
        QTest::newRow("beside a description in a folder") << "/dev/desc.xml" << "" << "ctl/av" << "/dev/ctl/av";
        QTest::newRow("root-relative") << "/dev/desc.xml" << "" << "/ctl/av" << "/ctl/av";
        QTest::newRow("against URLBase") << "/dev/desc.xml" << "{origin}/base/" << "ctl/av" << "/base/ctl/av";
        QTest::newRow("URLBase, leading slash") << "/dev/desc.xml" << "{origin}/base/" << "/av" << "/av";
        QTest::newRow("with a query and an entity") << "/desc.xml" << "" << "av?x=1&y=2" << "/av";
    }

    void relativeControlUrls()
    {
        QFETCH(QString, descriptionPath);
        QFETCH(QString, urlBase);
        QFETCH(QString, controlUrl);
        QFETCH(QString, resolvedPath);
        standin::RendererDescription shape;
        shape.path = descriptionPath;
        shape.urlBase = urlBase.isEmpty() ? std::nullopt : std::optional(urlBase);
        shape.avTransportControlUrl = controlUrl;
        const auto renderer = startRenderer(shape);
        DlnaClient client(searchOn(renderer->ssdpPort()));
        auto discovering = client.discover();
        const QList<DlnaDevice> devices = awaitTask(discovering);
        QCOMPARE(devices.size(), 1);
        QVERIFY(devices.first().avTransportControlUrl.startsWith(renderer->origin() + resolvedPath));

        auto pausing = client.stop(devices.first());
        awaitTask(pausing);
        QCOMPARE(renderer->soapCalls().size(), 1);
        QCOMPARE(renderer->soapCalls().first().path, resolvedPath);
        QCOMPARE(renderer->soapCalls().first().action, QStringLiteral("Stop"));
    }

    void namesAreDecoded()
    {
        standin::RendererDescription shape;
        shape.friendlyName = QStringLiteral("Tom & Jerry's <TV>");
        const auto renderer = startRenderer(shape);
        QVERIFY(renderer->descriptionDocument().contains("Tom &amp; Jerry's &lt;TV&gt;"));
        const QList<DlnaDevice> devices = discoverWith(searchOn(renderer->ssdpPort()));
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.first().friendlyName, QStringLiteral("Tom & Jerry's <TV>"));
    }

    // The description the renderer serves, read as if served from port 80.
    void defaultPortWrittenOut()
    {
        const auto renderer = startRenderer();
        const std::optional<DlnaDevice> device = dlna::readDeviceDescription(
            renderer->descriptionDocument(), QUrl(QStringLiteral("http://127.0.0.1/description.xml")));
        QVERIFY(device);
        QCOMPARE(device->avTransportControlUrl, QStringLiteral("http://127.0.0.1:80/upnp/control/AVTransport"));
        QCOMPARE(device->host, QStringLiteral("127.0.0.1"));
    }

    // One host answering with a flood of locations gets a few of them; the
    // search listens its whole window, so a renderer heard later is found.
    void aFloodFromOneHostHidesNoOther()
    {
        const auto flooding = startRenderer();
        QStringList locations;
        for (int i = 0; i < 100; ++i)
            locations.append(QStringLiteral("{origin}/flood/%1.xml").arg(i));
        flooding->setSearchAnswers(locations);
        const auto announcing = startLateRenderer();
        DlnaClientSettings settings = searchOn(flooding->ssdpPort());
        settings.listenWindow = 1s;
        DlnaClient client(settings);
        auto discovering = client.discover();
        QTRY_COMPARE_WITH_TIMEOUT(flooding->searches().size(), 3, 5000);
        QVERIFY(announcing->sendNotify(flooding->searches().first().senderPort));
        const QList<DlnaDevice> devices = awaitTask(discovering);
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.first().friendlyName, QStringLiteral("Late"));
        QCOMPARE(devices.first().host, QStringLiteral("127.0.0.2"));
        QSet<QString> fetched;
        for (const standin::RecordedRequest& request : flooding->descriptionRequests())
            fetched.insert(request.path);
        QCOMPARE(fetched.size(), 4);
        QVERIFY(fetched.contains(QStringLiteral("/flood/0.xml")));
        QVERIFY(fetched.contains(QStringLiteral("/flood/3.xml")));
    }

    // Answers forged from many addresses, a few each, fill what the search
    // may keep: it still listens its whole window, and a renderer heard
    // after them, naming its device type, takes the place of one of them and
    // is read first.
    void aFloodFromManyHostsHidesNoRenderer()
    {
        QUdpSocket searched;
        QVERIFY(searched.bind(QHostAddress::LocalHost, 0));
        const auto announcing = startLateRenderer();
        DlnaClientSettings settings = searchOn(searched.localPort());
        settings.listenWindow = 1s;
        DlnaClient client(settings);
        auto discovering = client.discover();
        const quint16 searchPort = floodSearchPort(searched);
        QVERIFY(searchPort != 0);
        // 65 hosts with 4 locations each: more than the 256 it may keep.
        std::vector<std::unique_ptr<QUdpSocket>> hosts;
        for (int host = 10; host < 75; ++host) {
            const QByteArray address = "127.0.0." + QByteArray::number(host);
            auto socket = std::make_unique<QUdpSocket>();
            QVERIFY(socket->bind(QHostAddress(QString::fromLatin1(address)), 0));
            for (int i = 0; i < 4; ++i) {
                const QByteArray answer = "HTTP/1.1 200 OK\r\nLOCATION: http://" + address + ":9/flood/"
                    + QByteArray::number(i) + ".xml\r\nST: upnp:rootdevice\r\nUSN: uuid:flood-" + address
                    + "::upnp:rootdevice\r\n\r\n";
                QCOMPARE(socket->writeDatagram(answer, QHostAddress::LocalHost, searchPort), answer.size());
            }
            hosts.push_back(std::move(socket));
            // The search reads as they come, as it would on a network.
            QCoreApplication::processEvents();
        }
        QVERIFY(announcing->sendNotify(searchPort));
        const QList<DlnaDevice> devices = awaitTask(discovering, 10s);
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.first().friendlyName, QStringLiteral("Late"));
        QCOMPARE(devices.first().host, QStringLiteral("127.0.0.2"));
        QCOMPARE(announcing->descriptionRequests().size(), 1);
    }

    // Answers claiming a renderer's device type cost nothing to forge. From
    // however many addresses they come, pointing at closed ports or at a
    // server that answers, at once or slowly, with what is no renderer, each
    // frees its place once its description fails, and the renderer that
    // answers after them is found. Places, fetches at once and reads of one
    // location stay bounded.
    void aFloodOfForgedRendererAnswersHidesNoRenderer_data()
    {
        QTest::addColumn<int>("senders");
        QTest::addColumn<int>("locationsEach");
        QTest::newRow("65 addresses, 4 locations each") << 65 << 4;
        QTest::newRow("300 addresses, 4 locations each") << 300 << 4;
        QTest::newRow("1200 addresses, 1 location each") << 1200 << 1;
    }

    void aFloodOfForgedRendererAnswersHidesNoRenderer()
    {
        QFETCH(int, senders);
        QFETCH(int, locationsEach);
        FloodDescriptionServer prompt;
        FloodDescriptionServer slow(200ms);
        QVERIFY(prompt.listen());
        QVERIFY(slow.listen());
        // Bound, not listening: refused on every loopback address.
        QTcpSocket closed;
        QVERIFY(closed.bind(QHostAddress::AnyIPv4, 0));
        QUdpSocket searched;
        QVERIFY(searched.bind(QHostAddress::LocalHost, 0));
        const auto announcing = startLateRenderer();
        DlnaClientSettings settings = searchOn(searched.localPort());
        settings.listenWindow = 5s;
        // A bound against a hang, not a measure.
        settings.fetchPhaseLimit = 60s;
        // Each is read once: a loaded machine must not make a quick reading
        // yield, and be asked again.
        settings.fetchShare = 60s;
        DlnaClient client(settings);
        auto discovering = client.discover();
        const quint16 searchPort = floodSearchPort(searched);
        QVERIFY(searchPort != 0);
        QElapsedTimer sinceSearch;
        sinceSearch.start();

        for (int n = 0; n < senders; ++n) {
            QList<ForgedLocation> locations;
            for (int i = 0; i < locationsEach; ++i) {
                const QString name = QStringLiteral("%1-%2.xml").arg(n).arg(i);
                switch ((n + i) % 4) {
                case 0: locations.append({closed.localPort(), QStringLiteral("/closed/") + name}); break;
                case 1: locations.append({prompt.port(), QStringLiteral("/garbage/") + name}); break;
                case 2: locations.append({slow.port(), QStringLiteral("/server/") + name}); break;
                default: locations.append({prompt.port(), QStringLiteral("/server/") + name}); break;
                }
            }
            QVERIFY(sendForgedAnswers(n, locations, searchPort));
        }
        qint64 announcedAt = -1;
        QTimer::singleShot(300ms, &searched, [&] {
            if (announcing->sendNotify(searchPort))
                announcedAt = sinceSearch.elapsed();
        });
        const QList<DlnaDevice> devices = awaitTask(discovering, 120s);
        QVERIFY2(announcedAt >= 0 && announcedAt < 5000,
                 qPrintable(QStringLiteral("announced %1 ms after the search, its window is 5000 ms").arg(announcedAt)));
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.first().friendlyName, QStringLiteral("Late"));
        QCOMPARE(devices.first().host, QStringLiteral("127.0.0.2"));
        QCOMPARE(announcing->descriptionRequests().size(), 1);

        const qint64 mostKept = finishedDiscoveryField(QStringLiteral("most_kept"));
        QVERIFY2(mostKept > 0 && mostKept <= settings.maxLocations, qPrintable(QString::number(mostKept)));
        QVERIFY2(prompt.mostOpen() <= settings.maxParallelFetches, qPrintable(QString::number(prompt.mostOpen())));
        QVERIFY2(slow.mostOpen() <= settings.maxParallelFetches, qPrintable(QString::number(slow.mostOpen())));
        QVERIFY(!slow.paths().isEmpty());
        QCOMPARE(prompt.mostAskedForOnePath(), 1);
        QCOMPARE(slow.mostAskedForOnePath(), 1);
    }

    // Forged renderer answers heard before the renderer, at the shipped
    // timings: locations that accept and never answer, that never accept,
    // that trickle their head, or that answer what is no renderer after
    // 4.5 s. Each holds a place only for its share while others wait, so
    // the renderer answering 300 ms in is read, even one slower to describe
    // itself than its share, and the search still ends within its listening
    // and fetch phase, places and readings bounded.
    void slowForgedAnswersHideNoRendererWithinTheSearchTime_data()
    {
        QTest::addColumn<int>("silent");
        QTest::addColumn<int>("blackholed");
        QTest::addColumn<int>("trickling");
        QTest::addColumn<int>("slow");
        QTest::addColumn<int>("rendererDelayMs");
        QTest::newRow("accept, never answer") << 40 << 0 << 0 << 0 << 0;
        QTest::newRow("never accept") << 0 << 40 << 0 << 0 << 0;
        QTest::newRow("trickle their head") << 0 << 0 << 40 << 0 << 0;
        QTest::newRow("no renderer after 4.5 s") << 0 << 0 << 0 << 40 << 0;
        QTest::newRow("all four, mixed") << 12 << 16 << 8 << 20 << 0;
        QTest::newRow("all four, the renderer describing itself in 2.5 s") << 12 << 16 << 8 << 20 << 2500;
    }

    void slowForgedAnswersHideNoRendererWithinTheSearchTime()
    {
        QFETCH(int, silent);
        QFETCH(int, blackholed);
        QFETCH(int, trickling);
        QFETCH(int, slow);
        QFETCH(int, rendererDelayMs);
        FloodDescriptionServer holding;
        FloodDescriptionServer late(4500ms);
        QVERIFY(holding.listen());
        QVERIFY(late.listen());
        BlackholedPort dropping;
        if (blackholed > 0 && !dropping.open())
            QSKIP("no listening queue fills on this host's loopback: a port that drops connections cannot be made");
        // Each kind in turn, so that every kind is heard early.
        QList<ForgedLocation> locations;
        for (int n = 0; locations.size() < silent + blackholed + trickling + slow; ++n) {
            const QString name = QStringLiteral("%1.xml").arg(n);
            if (n < silent)
                locations.append({holding.port(), QStringLiteral("/silent/") + name});
            if (n < blackholed)
                locations.append({dropping.port(), QStringLiteral("/blackholed/") + name});
            if (n < trickling)
                locations.append({holding.port(), QStringLiteral("/trickle/") + name});
            if (n < slow)
                locations.append({late.port(), QStringLiteral("/server/") + name});
        }
        QUdpSocket searched;
        QVERIFY(searched.bind(QHostAddress::LocalHost, 0));
        const auto announcing = startLateRenderer();
        announcing->setDescriptionDelay(std::chrono::milliseconds(rendererDelayMs));
        // The shipped timings, aimed at loopback.
        DlnaClientSettings settings;
        settings.multicastGroup = QStringLiteral("127.0.0.1");
        settings.multicastPort = searched.localPort();
        DlnaClient client(settings);
        QElapsedTimer sinceStart;
        sinceStart.start();
        auto discovering = client.discover();
        const quint16 searchPort = floodSearchPort(searched);
        QVERIFY(searchPort != 0);
        QElapsedTimer sinceSearch;
        sinceSearch.start();
        for (qsizetype n = 0; n < locations.size(); ++n)
            QVERIFY(sendForgedAnswers(int(n), {locations.at(n)}, searchPort));
        qint64 announcedAt = -1;
        QTimer::singleShot(300ms, &searched, [&] {
            if (announcing->sendNotify(searchPort))
                announcedAt = sinceSearch.elapsed();
        });
        const QList<DlnaDevice> devices = awaitTask(discovering);
        const qint64 searchTook = sinceStart.elapsed();
        QVERIFY2(announcedAt >= 0 && announcedAt < settings.listenWindow.count(),
                 qPrintable(QStringLiteral("announced %1 ms after the search, its window is %2 ms")
                                .arg(announcedAt)
                                .arg(settings.listenWindow.count())));
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.first().friendlyName, QStringLiteral("Late"));

        // Listening, then the fetch phase: their timers are coarse (within
        // 5 %), and a loaded machine runs them up to a second late.
        const auto searchTime = 3 * settings.sendSpacing + settings.listenWindow + settings.fetchPhaseLimit;
        QVERIFY2(searchTook <= (searchTime + searchTime / 20 + 1s).count(),
                 qPrintable(QStringLiteral("the search took %1 ms, its time is %2 ms").arg(searchTook).arg(searchTime.count())));
        const qint64 mostKept = finishedDiscoveryField(QStringLiteral("most_kept"));
        QVERIFY2(mostKept > 0 && mostKept <= settings.maxLocations, qPrintable(QString::number(mostKept)));
        const qint64 mostReading = finishedDiscoveryField(QStringLiteral("most_reading"));
        QVERIFY2(mostReading > 0 && mostReading <= settings.maxParallelFetches, qPrintable(QString::number(mostReading)));
        if (blackholed > 0)
            QVERIFY(dropping.tookNone());
    }

    // A location that described no renderer is not read again in that
    // search, however often it is announced: a flood cannot send one round
    // and round.
    void aRefusedLocationIsNotReadAgain_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("no XML") << "/garbage/again.xml";
        QTest::newRow("a media server") << "/server/again.xml";
    }

    void aRefusedLocationIsNotReadAgain()
    {
        QFETCH(QString, path);
        FloodDescriptionServer prompt;
        QVERIFY(prompt.listen());
        QUdpSocket searched;
        QVERIFY(searched.bind(QHostAddress::LocalHost, 0));
        DlnaClientSettings settings = searchOn(searched.localPort());
        settings.listenWindow = 1500ms;
        DlnaClient client(settings);
        auto discovering = client.discover();
        const quint16 searchPort = floodSearchPort(searched);
        QVERIFY(searchPort != 0);
        const QHostAddress sender = floodSender(0);
        QUdpSocket host;
        QVERIFY(host.bind(sender, 0));
        const QByteArray answer = forgedRendererAnswer(sender, prompt.port(), path);
        QCOMPARE(host.writeDatagram(answer, QHostAddress::LocalHost, searchPort), answer.size());
        VELORUNE_WAIT_COMPARE(prompt.paths().size(), 1, 5000);
        // Again and again while the search listens, before and after its
        // description was read.
        QTimer again;
        QObject::connect(&again, &QTimer::timeout, &host,
                         [&] { host.writeDatagram(answer, QHostAddress::LocalHost, searchPort); });
        again.start(10ms);
        const QList<DlnaDevice> devices = awaitTask(discovering);
        again.stop();
        QVERIFY(devices.isEmpty());
        QCOMPARE(prompt.paths(), QStringList{path});
    }

    // A host that answers many locations waits for the others: each sender's
    // first location is read before anyone's second.
    void eachSendersFirstLocationIsReadFirst()
    {
        FloodDescriptionServer prompt;
        QVERIFY(prompt.listen());
        QUdpSocket searched;
        QVERIFY(searched.bind(QHostAddress::LocalHost, 0));
        DlnaClientSettings settings = searchOn(searched.localPort());
        settings.listenWindow = 500ms;
        settings.maxParallelFetches = 1;
        // In turn, however slowly a loaded machine reads them.
        settings.fetchShare = 60s;
        DlnaClient client(settings);
        auto discovering = client.discover();
        const quint16 searchPort = floodSearchPort(searched);
        QVERIFY(searchPort != 0);
        const QHostAddress many = floodSender(0);
        const QHostAddress renderer = floodSender(1);
        QUdpSocket manyHost;
        QUdpSocket rendererHost;
        QVERIFY(manyHost.bind(many, 0));
        QVERIFY(rendererHost.bind(renderer, 0));
        // Read together: nothing is fetched before all are heard.
        for (int i = 0; i < 4; ++i) {
            const QByteArray answer = forgedRendererAnswer(many, prompt.port(), QStringLiteral("/server/%1.xml").arg(i));
            QCOMPARE(manyHost.writeDatagram(answer, QHostAddress::LocalHost, searchPort), answer.size());
        }
        const QByteArray answer = forgedRendererAnswer(renderer, prompt.port(), QStringLiteral("/renderer.xml"));
        QCOMPARE(rendererHost.writeDatagram(answer, QHostAddress::LocalHost, searchPort), answer.size());
        const QList<DlnaDevice> devices = awaitTask(discovering);
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.first().host, renderer.toString());
        QCOMPARE(prompt.paths(), (QStringList{QStringLiteral("/server/0.xml"), QStringLiteral("/renderer.xml"),
                                              QStringLiteral("/server/1.xml"), QStringLiteral("/server/2.xml"),
                                              QStringLiteral("/server/3.xml")}));
    }

    // A renderer reached by its name that writes its address in URLBase: the
    // name is resolved and the addresses compared.
    void rendererReachedByNameWithItsAddressInUrlBase()
    {
        standin::RendererDescription byAddress;
        byAddress.urlBase = QStringLiteral("{origin}/");
        byAddress.avTransportControlUrl = QStringLiteral("upnp/control/AVTransport");
        const auto renderer = startRenderer(byAddress);
        DlnaClient client(searchOn(renderer->ssdpPort()));
        const QString byName = QStringLiteral("http://localhost:%1/description.xml").arg(renderer->httpPort());
        const std::optional<DlnaDevice> device = awaitTask(client.fetchDeviceDescription(byName));
        QVERIFY(device);
        QCOMPARE(device->avTransportControlUrl, renderer->origin() + QStringLiteral("/upnp/control/AVTransport"));
        QCOMPARE(device->host, QStringLiteral("localhost"));
    }

    // Each fetch of a description has a deadline, however steadily a
    // renderer trickles it.
    void aTricklingDescriptionRunsOutOfTime()
    {
        const auto renderer = startRenderer();
        renderer->setDescriptionTrickle(50ms);
        DlnaClientSettings settings = searchOn(renderer->ssdpPort());
        settings.receiveTimeout = 10s;
        settings.requestDeadline = 400ms;
        DlnaClient client(settings);
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY_THROWS_EXCEPTION(HttpException, awaitTask(client.fetchDeviceDescription(renderer->descriptionUrl()), 60s));
        // The whole description would take over a minute.
        QVERIFY2(elapsed.elapsed() < 20000, qPrintable(QString::number(elapsed.elapsed())));
    }

    void anOversizedDescriptionIsRefused()
    {
        standin::RendererDescription huge;
        huge.modelName = QString(300 * 1024, QLatin1Char('m'));
        const auto renderer = startRenderer(huge);
        QCOMPARE(discoverWith(searchOn(renderer->ssdpPort())).size(), 0);
        QCOMPARE(renderer->descriptionRequests().size(), 1);
        huge.modelName = QString(200 * 1024, QLatin1Char('m'));
        renderer->setDescription(huge);
        QCOMPARE(discoverWith(searchOn(renderer->ssdpPort())).size(), 1);
    }

    void aHangingDescriptionDoesNotHoldTheDiscovery()
    {
        const auto hanging = startRenderer();
        hanging->setDescriptionDelay(60s);
        const auto answering = startRenderer();
        hanging->setSearchAnswers({hanging->descriptionUrl(), answering->descriptionUrl()});
        DlnaClientSettings settings = searchOn(hanging->ssdpPort());
        settings.receiveTimeout = 60s;
        settings.fetchPhaseLimit = 400ms;
        DlnaClient client(settings);
        auto discovering = client.discover();
        // Far below the renderer's delay and the receive time-out.
        const QList<DlnaDevice> devices = awaitTask(discovering, 5s);
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.first().avTransportControlUrl, answering->origin() + QStringLiteral("/upnp/control/AVTransport"));
        QCOMPARE(hanging->descriptionRequests().size(), 1);
    }

    // The pages' tests search with a long window on a loaded machine: told
    // to, a search that holds every location it may take ends without
    // waiting out its window, and reads what it holds.
    void aFullSearchToldToStopEndsBeforeItsWindow()
    {
        const auto renderer = startRenderer();
        DlnaClientSettings settings = searchOn(renderer->ssdpPort());
        settings.listenWindow = 60s;
        settings.maxLocations = 1;
        settings.stopOnceFull = true;
        DlnaClient client(settings);
        auto discovering = client.discover();
        const QList<DlnaDevice> devices = awaitTask(discovering, 10s);
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.first().friendlyName, QStringLiteral("Stand-in Renderer"));
    }

    void aCancelledDiscoveryEndsAtOnce()
    {
        const auto renderer = startRenderer();
        renderer->setDescriptionDelay(60s);
        DlnaClientSettings settings = searchOn(renderer->ssdpPort());
        settings.listenWindow = 60s;
        settings.receiveTimeout = 60s;
        DlnaClient client(settings);
        HttpCancelToken cancel;
        auto discovering = client.discover(cancel);
        QTRY_COMPARE_WITH_TIMEOUT(renderer->searches().size(), 3, 5000);
        const quint16 searchPort = renderer->searches().first().senderPort;
        QUdpSocket probe;
        QVERIFY(!probe.bind(QHostAddress(QHostAddress::AnyIPv4), searchPort, QUdpSocket::DontShareAddress));
        // Its description is being read while the search listens: that ends too.
        QTRY_COMPARE_WITH_TIMEOUT(renderer->descriptionRequests().size(), 1, 5000);
        cancel.cancel();
        const QList<DlnaDevice> devices = awaitTask(discovering, 1s);
        QVERIFY(devices.isEmpty());
        QCOMPARE(renderer->descriptionRequests().size(), 1);

        // The search socket is closed: its port is free again, and an
        // announcement sent there now reaches nobody.
        QVERIFY(probe.bind(QHostAddress(QHostAddress::AnyIPv4), searchPort, QUdpSocket::DontShareAddress));
        probe.close();

        // A token cancelled before the start sends nothing.
        renderer->clearRecords();
        auto never = client.discover(cancel);
        QVERIFY(awaitTask(never, 1s).isEmpty());
        QCOMPARE(renderer->searches().size(), 0);
    }

    void theStandinProgramRunsARenderer()
    {
        QProcess program;
        program.start(qEnvironmentVariable("VELORUNE_BIN_DIR") + QStringLiteral("/standin-server"),
                      {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--dlna-renderer")});
        QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
        static const QRegularExpression printed(
            QStringLiteral("DLNA renderer description at (\\S+)\\n.*answers searches at 127\\.0\\.0\\.1:(\\d+)\\n"),
            QRegularExpression::DotMatchesEverythingOption);
        QByteArray output;
        QRegularExpressionMatch match;
        QTRY_VERIFY_WITH_TIMEOUT((output += program.readAllStandardOutput(),
                                  match = printed.match(QString::fromUtf8(output)), match.hasMatch()),
                                 10000);
        // Another process on a loaded machine may answer late: the search
        // waits for its one answer, not for a short window.
        DlnaClient client(pageSearchOn(quint16(match.captured(2).toUInt())));
        auto discovering = client.discover();
        const QList<DlnaDevice> devices = awaitTask(discovering);
        QCOMPARE(devices.size(), 1);
        QVERIFY(devices.first().avTransportControlUrl.startsWith(QUrl(match.captured(1)).adjusted(QUrl::RemovePath).toString()));
        program.terminate();
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitCode(), 0);
    }
};

VELORUNE_TEST_CLASS(DlnaDiscoveryTest)
#include "dlna_discovery_test.moc"
