// LAN discovery end to end on loopback: the SSDP search and the probe against
// the stand-in's UDP responders, the health sweep against its HTTP server,
// and the pure parts (probe destinations, sweep hosts, batches). Every
// destination is 127.0.0.x; the real protocol addresses are only listed,
// never sent to.

#include "core/async/delay.h"
#include "core/diagnostics/diag_log.h"
#include "core/state/provider_container.h"
#include "features/auth/data/lan_server_discovery.h"
#include "standin-server/standin_server.h"
#include "support/await_task.h"
#include "support/test_registry.h"
#include "discovery_test_support.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>
#include <QUdpSocket>

#include <memory>

using namespace velorune;
using namespace std::chrono_literals;

// QFETCH and addColumn carry Fault through QVariant, which needs this declaration. It has to stand
// at global scope, before the first use of the type in a data table.
Q_DECLARE_METATYPE(velorune::standin::Fault)
using standin::DiscoveryChannel;
using standin::Fault;
using standin::StandinOptions;
using standin::StandinServer;

namespace {

// The name that UDP answers carry in these tests. A server found by the health sweep is named
// "Velorune" instead, so the name in a result also shows which path found it.
const QString kStandinName = QStringLiteral("Velorune stand-in");
// A sweep time-out that no answer on loopback meets, however busy the
// machine: a test that stays below it waited out none.
constexpr std::chrono::milliseconds kProbeGuard = 20s;

// Throws the server's own error text, because QVERIFY expands to a plain return and so can't be
// used in a function that returns a value.
std::unique_ptr<StandinServer> startStandin(StandinOptions options = {})
{
    auto server = std::make_unique<StandinServer>(options);
    QString error;
    if (!server->start(&error))
        throw std::runtime_error(error.toStdString());
    return server;
}

// A stand-in whose HTTP port lies in [low, high], so that tests can pick
// ports whose text order differs from their numeric order.
std::unique_ptr<StandinServer> startStandinInRange(int low, int high, StandinOptions options)
{
    QString error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // bounded() excludes its upper limit, so the + 1 keeps high reachable: for 9000 to 9999 it
        // yields 0 to 999. Each attempt draws a new port, since the last one may have been taken,
        // and the final error is what gets thrown after 100 failures.
        options.port = quint16(low + QRandomGenerator::global()->bounded(high - low + 1));
        auto server = std::make_unique<StandinServer>(options);
        if (server->start(&error))
            return server;
    }
    throw std::runtime_error(error.toStdString());
}

// A TCP port on 127.0.0.1 where nothing listens (a stand-in's, after it stopped).
quint16 closedPort()
{
    // Starting a server first yields a port number that could be bound a moment ago. Callers start
    // their other servers before calling this, so none of those can be given the released port.
    auto server = startStandin();
    const quint16 port = server->port();
    server->stop();
    return port;
}

QList<LocalIpv4Address> interfaces(const QStringList& addresses)
{
    // Only the address differs between entries; all share one interface name, so a test that
    // passes several addresses varies nothing else.
    QList<LocalIpv4Address> list;
    for (const QString& address : addresses)
        list.append({QStringLiteral("test0"), QStringLiteral("test0"), QHostAddress(address)});
    return list;
}

QStringList texts(const QList<QHostAddress>& addresses)
{
    QStringList list;
    for (const QHostAddress& address : addresses)
        list.append(address.toString());
    return list;
}

// The exact bytes expected of one search. The comparison is bytewise, so header order, spacing,
// the CRLF endings and the closing blank line all count; port appears only in the HOST header.
QByteArray searchDatagram(quint16 port)
{
    return QStringLiteral("M-SEARCH * HTTP/1.1\r\nHOST: 127.0.0.1:%1\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
                          "ST: urn:velorune:service:music:1\r\n\r\n")
        .arg(port)
        .toUtf8();
}

QList<QByteArray> datagramsOn(const StandinServer& server, DiscoveryChannel channel)
{
    // Keeps arrival order and repeats, because tests count repeated sends as well as comparing
    // contents.
    QList<QByteArray> found;
    for (const auto& datagram : server.discoveryDatagrams()) {
        if (datagram.channel == channel)
            found.append(datagram.bytes);
    }
    return found;
}

// What the batched sweep did with a fake host probe.
struct SweepTrace {
    // Raised before a fake probe first suspends and lowered once its delay is over, so
    // mostInFlight holds the peak number of overlapping probes.
    int inFlight = 0;
    int mostInFlight = 0;
    QStringList events;   // "+h3": started, "-h3": ended
};

// Host "hN": later hosts of a batch end first, every tenth is a server, and
// h45 fails.
QCoro::Task<std::optional<DiscoveredServer>> fakeHostProbe(std::shared_ptr<SweepTrace> trace, QString host)
{
    // Both parameters are taken by value: the coroutine frame keeps its own host text and a share
    // of the trace across the suspension, whatever the caller does with its copies.
    trace->events.append(QLatin1Char('+') + host);
    trace->mostInFlight = std::max(trace->mostInFlight, ++trace->inFlight);
    const int index = host.mid(1).toInt();
    // Integer division gives four neighbours the same wait. h0 waits 2 + 31 / 4 = 9 ms, h28 to h31
    // wait 2 ms, and h32 begins the next batch at 9 ms again. Results gathered in order of
    // completion would therefore come out in the wrong order.
    auto wait = delay(std::chrono::milliseconds(2 + (31 - index % 32) / 4));
    co_await wait;
    --trace->inFlight;
    trace->events.append(QLatin1Char('-') + host);
    // Thrown after the end event is recorded, so the batch check still sees h45 finish. The sweep
    // has to drop this one host and carry on, as h50 and h60 in the expected list show.
    if (index == 45)
        throw std::runtime_error("a host's failure");
    if (index % 10 == 0)
        co_return DiscoveredServer{.url = QStringLiteral("http://") + host, .name = QStringLiteral("Velorune")};
    co_return std::nullopt;
}

QList<DiscoveredServer> discover(const LanServerDiscoverySettings& settings)
{
    // The object stays alive until the task has finished here; discoveryOutlivesItsObject covers
    // the other case. The 60 s limit bounds a hanging search and is not a duration that tests rely
    // on.
    LanServerDiscovery discovery(settings);
    auto task = discovery.discover();
    return testing::awaitTask(task, 60s);
}

} // namespace

// Tests start from loopbackSettings() and change just the parts they examine. Destinations that a
// test leaves alone lead to m_silent, which is renewed around each test, so no datagram left over
// from one test shows up in the next.
class LanServerDiscoveryTest : public QObject {
    Q_OBJECT

private:
    // Where searches go when nobody is to answer them: a socket that reads nothing.
    std::unique_ptr<QUdpSocket> m_silent;

    // Valid only between init() and cleanup(), while the socket is bound.
    quint16 silentPort() const { return m_silent->localPort(); }

    // Every destination on loopback, nothing answering, short waits.
    LanServerDiscoverySettings loopbackSettings() const
    {
        // With no health ports and no interfaces, the sweep has nothing to ask. A test that wants
        // to show that the sweep ran, or that it was held back, has to set both lister and
        // healthPorts.
        LanServerDiscoverySettings settings;
        settings.ssdpMulticastGroup = QStringLiteral("127.0.0.1");
        settings.ssdpPort = silentPort();
        settings.probePorts = {silentPort()};
        settings.healthPorts = {};
        settings.limitedBroadcastAddress = QStringLiteral("127.0.0.1");
        settings.fixedBroadcastAddresses = {};
        settings.lister = [] { return QList<LocalIpv4Address>{}; };
        // The send interval must stay well below the listen time, or the second search would not
        // go out before listening ends.
        settings.ssdpSendInterval = 20ms;
        settings.ssdpListenDuration = 200ms;
        settings.probeListenDuration = 250ms;
        settings.allowLoopbackSender = true;
        return settings;
    }

private Q_SLOTS:
    void init()
    {
        m_silent = std::make_unique<QUdpSocket>();
        // Port 0 lets the system choose a free port, and DontShareAddress keeps other sockets off
        // it. The log is cleared next so that a later search of its text finds only entries of the
        // current test.
        QVERIFY(m_silent->bind(QHostAddress::LocalHost, 0, QUdpSocket::DontShareAddress));
        DiagLog::clear();
    }

    void cleanup() { m_silent.reset(); }

    void defaultsAreTheProtocol()
    {
        ProviderContainer container;
        // Only settings are read here; discover() is not called, so nothing goes to the multicast
        // group.
        const auto discovery = container.read(lanServerDiscoveryProvider);
        QCOMPARE(discovery->probePorts(), (QList<quint16>{19001, 20001, 20100, 20105, 20110}));
        QCOMPARE(discovery->healthPorts(), (QList<quint16>{8080, 22889}));
        const LanServerDiscoverySettings& settings = discovery->settings();
        QCOMPARE(settings.ssdpMulticastGroup, QStringLiteral("239.255.255.250"));
        QCOMPARE(settings.ssdpPort, quint16(1900));
        QCOMPARE(settings.ssdpSendInterval, 350ms);
        QCOMPARE(settings.ssdpListenDuration, 3300ms);
        QCOMPARE(settings.probeListenDuration, 4000ms);
        QCOMPARE(settings.sweepConnectTimeout, 350ms);
        QCOMPARE(settings.sweepReceiveTimeout, 500ms);
        QVERIFY(!settings.allowLoopbackSender);

        // The login page's tests point discovery elsewhere through the settings provider.
        ProviderContainer overridden({lanServerDiscoverySettingsProvider.overrideWithValue(loopbackSettings())});
        // Overriding the settings provider alone has to be enough: the discovery provider must
        // build its object from it.
        QCOMPARE(overridden.read(lanServerDiscoveryProvider)->settings().ssdpPort, silentPort());
    }

    void broadcastAddressesInOrderWithoutRepeats()
    {
        LanServerDiscoverySettings settings;   // the real lists: computed only, nothing is sent
        settings.lister = [] {
            return interfaces({QStringLiteral("192.168.1.20"), QStringLiteral("10.1.2.3"),
                               QStringLiteral("192.168.1.77")});
        };
        QCOMPARE(texts(LanServerDiscovery::broadcastAddresses(settings)),
                 (QStringList{"255.255.255.255", "192.168.1.255", "10.1.2.255", "192.168.0.255", "192.168.2.255",
                              "192.168.3.255", "192.168.31.255", "192.168.50.255", "192.168.100.255", "10.0.0.255"}));

        // A listing that fails is ignored; texts that are no address are skipped.
        settings.lister = []() -> QList<LocalIpv4Address> { throw std::runtime_error("no interfaces"); };
        // The limited broadcast address is already at the head of the result, so its repeat in the
        // fixed list is dropped, as is the second 10.0.0.255. What remains is two entries out of
        // five texts.
        settings.fixedBroadcastAddresses = {QStringLiteral("10.0.0.255"), QStringLiteral("not an address"),
                                            QStringLiteral("255.255.255.255"), QStringLiteral("10.0.0.255")};
        QCOMPARE(texts(LanServerDiscovery::broadcastAddresses(settings)),
                 (QStringList{"255.255.255.255", "10.0.0.255"}));
    }

    void sweepHostsCoverEachSlash24Once()
    {
        LanServerDiscoverySettings settings;
        settings.lister = [] { return interfaces({QStringLiteral("10.1.2.3")}); };
        const QStringList one = LanServerDiscovery::sweepHosts(settings);
        // Hosts .1 to .254 make 254 entries; .0 and .255 are left out. Index 2 is therefore host
        // .3.
        QCOMPARE(one.size(), 254);
        QCOMPARE(one.first(), QStringLiteral("10.1.2.1"));
        QCOMPARE(one.at(2), QStringLiteral("10.1.2.3"));   // the machine itself included
        QCOMPARE(one.last(), QStringLiteral("10.1.2.254"));

        settings.lister = [] {
            return interfaces({QStringLiteral("10.1.2.3"), QStringLiteral("10.1.3.9"), QStringLiteral("10.1.2.200")});
        };
        const QStringList two = LanServerDiscovery::sweepHosts(settings);
        QCOMPARE(two.size(), 508);
        QCOMPARE(two.mid(0, 254), one);
        QCOMPARE(two.at(254), QStringLiteral("10.1.3.1"));
        QCOMPARE(two.last(), QStringLiteral("10.1.3.254"));
    }

    void sweepRunsOneBatchAtATime()
    {
        QStringList hosts;
        // With batches of 32, seventy hosts split into 32, 32 and 6, so a partly filled last batch
        // is covered too.
        for (int i = 0; i < 70; ++i)
            hosts.append(QStringLiteral("h%1").arg(i));
        const auto trace = std::make_shared<SweepTrace>();
        const discovery_detail::HostProbe probe = [trace](QString host) { return fakeHostProbe(trace, host); };
        auto task = discovery_detail::sweepInBatches(hosts, 32, probe);
        const QList<DiscoveredServer> found = testing::awaitTask(task, 5s);

        QStringList urls;
        for (const DiscoveredServer& server : found)
            urls.append(server.url);
        // Results follow host order, not completion order: h20 waits 4 ms and h10 waits 7 ms, yet
        // h10 is listed first.
        QCOMPARE(urls, (QStringList{"http://h0", "http://h10", "http://h20", "http://h30", "http://h40", "http://h50",
                                    "http://h60"}));
        QCOMPARE(trace->mostInFlight, 32);
        // Each batch starts in host order, and only after the whole previous one ended.
        for (int i = 0; i < hosts.size(); ++i) {
            const qsizetype started = trace->events.indexOf(QLatin1Char('+') + hosts.at(i));
            QVERIFY(started >= 0);
            // The first host of a batch has its predecessor in the batch before, which the inner
            // loop checks; here only neighbours within one batch are compared.
            if (i % 32 != 0)
                QVERIFY(trace->events.indexOf(QLatin1Char('+') + hosts.at(i - 1)) < started);
            // Covers exactly the previous batch. For i = 40 it runs from 0 to 31, for i = 69 from
            // 32 to 63, and for i = 5 it would start at -32 and so doesn't run at all.
            for (int before = (i / 32 - 1) * 32; before >= 0 && before < (i / 32) * 32; ++before)
                QVERIFY2(trace->events.indexOf(QLatin1Char('-') + hosts.at(before)) < started,
                         qPrintable(hosts.at(i) + QStringLiteral(" started before ") + hosts.at(before) + " ended"));
        }
    }

    void probeHostTriesPortsInOrder_data()
    {
        // The rows split into two groups. An HTTP answer with a JSON body that isn't the healthy
        // one sends the probe to the next port, while an unreadable body or a failed connection
        // gives up the whole host.
        QTest::addColumn<bool>("firstRefuses");
        QTest::addColumn<Fault>("firstFault");   // on the first port's /healthz
        QTest::addColumn<int>("foundOn");         // 0: none, 1 or 2: that port
        QTest::addColumn<bool>("secondAsked");

        // A fault applied zero times leaves /healthz answering normally, which the first row
        // relies on.
        const Fault none{.times = 0};
        const auto answer = [](int status, QByteArray body) {
            return Fault{.status = status, .body = std::move(body)};
        };
        QTest::newRow("healthy on the first port") << false << none << 1 << false;
        QTest::newRow("404 moves on") << false << answer(404, R"({"status":"ok"})") << 2 << true;
        QTest::newRow("500 moves on") << false << answer(500, R"({"error":"down"})") << 2 << true;
        QTest::newRow("another status moves on") << false << answer(200, R"({"status":"starting"})") << 2 << true;
        QTest::newRow("status that is no text moves on") << false << answer(200, R"({"status":true})") << 2 << true;
        QTest::newRow("JSON that is no object moves on") << false << answer(200, R"(["ok"])") << 2 << true;
        QTest::newRow("ok as plain JSON text moves on") << false << answer(200, R"("ok")") << 2 << true;
        // Without quotes the two letters are not JSON, whereas the row above sends them as a valid
        // JSON string. That difference alone decides between ending the host and moving on.
        QTest::newRow("body that is no JSON ends the host") << false << answer(200, "ok") << 0 << false;
        QTest::newRow("empty body ends the host") << false << answer(200, "") << 0 << false;
        // The byte 0xFF can't occur in UTF-8. The status itself reads ok, so a lenient decoder
        // would wrongly make this row a find.
        QTest::newRow("malformed UTF-8 ends the host") << false << answer(200, "{\"status\":\"ok\",\"x\":\"\xff\"}") << 0
                                                       << false;
        QTest::newRow("no answer in time ends the host") << false << Fault{.delay = 60s} << 0 << false;
        QTest::newRow("dropped connection ends the host") << false << Fault{.dropConnection = true} << 0 << false;
        QTest::newRow("refused connection ends the host") << true << none << 0 << false;
    }

    void probeHostTriesPortsInOrder()
    {
        QFETCH(bool, firstRefuses);
        QFETCH(Fault, firstFault);
        QFETCH(int, foundOn);
        QFETCH(bool, secondAsked);

        auto first = startStandin();
        auto second = startStandin();
        first->setFault(QStringLiteral("GET"), QStringLiteral("/healthz"), firstFault);
        // closedPort() runs after both servers are up. In the refused case first keeps running on
        // its own port but is never asked.
        const quint16 firstPort = firstRefuses ? closedPort() : first->port();

        LanServerDiscoverySettings settings = loopbackSettings();
        settings.healthPorts = {firstPort, second->port()};
        // Time-outs no answer on loopback reaches, however busy the machine,
        // but the one a silent host meets (its answer comes a minute later).
        settings.sweepConnectTimeout = kProbeGuard;
        // Only the delayed row gets the short receive time-out: its answer is due after 60 s, so
        // 500 ms runs out first. The other rows keep 20 s, so a slow machine can't turn an answer
        // into a time-out.
        settings.sweepReceiveTimeout = firstFault.delay > 0ms ? 500ms : kProbeGuard;
        QElapsedTimer clock;
        clock.start();
        auto task = LanServerDiscovery::probeHost(QStringLiteral("127.0.0.1"), settings);
        const std::optional<DiscoveredServer> found = testing::awaitTask(task, 60s);
        // No time-out was waited out, bar the silent host's short one.
        QVERIFY2(clock.elapsed() < kProbeGuard.count(), qPrintable(QString::number(clock.elapsed())));

        // When foundOn is 0 this value goes unused, as the comparison below then expects no
        // server.
        const quint16 expectedPort = foundOn == 1 ? firstPort : second->port();
        QCOMPARE(found, foundOn == 0 ? std::nullopt
                                     : std::optional(DiscoveredServer{
                                           .url = QStringLiteral("http://127.0.0.1:%1").arg(expectedPort),
                                           .name = QStringLiteral("Velorune")}));
        // Separates a probe that stopped at the first port from one that moved on. The second
        // server is healthy, so rows expecting no find also require that it was never contacted.
        QCOMPARE(!second->requestsTo(QStringLiteral("/healthz")).isEmpty(), secondAsked);
    }

    void foundBySsdpAnswer()
    {
        auto server = startStandin({.ssdpPort = standin::anyFreeUdpPort});
        LanServerDiscoverySettings settings = loopbackSettings();
        settings.ssdpPort = server->ssdpPort();
        // A sweep would find the server too: it must not run.
        settings.lister = [] { return interfaces({QStringLiteral("127.0.0.1")}); };
        // Together with the lister this makes the server reachable by the sweep, so the empty
        // request list at the end proves that an SSDP answer alone suppresses it.
        settings.healthPorts = {server->port()};

        QCOMPARE(discover(settings), (QList<DiscoveredServer>{{.url = server->baseUrl(), .name = kStandinName}}));
        // The search went out twice, as the protocol writes it.
        QCOMPARE(datagramsOn(*server, DiscoveryChannel::ssdp),
                 (QList<QByteArray>{searchDatagram(server->ssdpPort()), searchDatagram(server->ssdpPort())}));
        QVERIFY(server->requestsTo(QStringLiteral("/healthz")).isEmpty());
    }

    void foundByProbeAnswer()
    {
        auto server = startStandin({.pathPrefix = QStringLiteral("/app/velorune"), .probePort = standin::anyFreeUdpPort});
        LanServerDiscoverySettings settings = loopbackSettings();
        // A send that fails (port 0) does not stop the others; the fixed list
        // repeats the first destination and holds a text that is no address.
        settings.probePorts = {0, silentPort(), server->probePort()};
        settings.fixedBroadcastAddresses = {QStringLiteral("not an address"), QStringLiteral("127.0.0.1")};
        settings.lister = [] { return interfaces({QStringLiteral("127.0.0.1")}); };
        settings.healthPorts = {server->port()};

        QCOMPARE(discover(settings), (QList<DiscoveredServer>{{.url = server->baseUrl(), .name = kStandinName}}));
        // The advertised address includes the path prefix, which has to survive into the result
        // unchanged.
        QCOMPARE(server->baseUrl(), QStringLiteral("http://127.0.0.1:%1/app/velorune").arg(server->port()));
        // 127.0.0.1 once (its repeat dropped); 127.0.0.255 of the interface reaches nobody.
        QCOMPARE(datagramsOn(*server, DiscoveryChannel::probe), (QList<QByteArray>{"VELORUNE_DISCOVER/1"}));
        // No HTTP request at all, although lister and healthPorts would have let the sweep reach
        // this server: one probe answer is enough to skip it.
        QVERIFY(server->requests().isEmpty());
    }

    void eachServerListedOnceSortedAsText()
    {
        // Ports 10000-19999 sort before 9000-9999 as text, after them as numbers.
        auto both = startStandinInRange(9000, 9999, {.ssdpPort = standin::anyFreeUdpPort,
                                                     .probePort = standin::anyFreeUdpPort});
        // The padded name also checks trimming: "  Study  " has to be listed as "Study".
        auto probeOnly = startStandinInRange(10000, 19999, {.probePort = standin::anyFreeUdpPort,
                                                            .serverName = QStringLiteral("  Study  ")});
        LanServerDiscoverySettings settings = loopbackSettings();
        settings.ssdpPort = both->ssdpPort();
        // The first server is reachable by search and by probe, the second by probe only, so three
        // answers from one server have to merge into one entry.
        settings.probePorts = {both->probePort(), probeOnly->probePort()};

        const QList<DiscoveredServer> found = discover(settings);
        QCOMPARE(found, (QList<DiscoveredServer>{{.url = probeOnly->baseUrl(), .name = QStringLiteral("Study")},
                                                 {.url = both->baseUrl(), .name = kStandinName}}));
        // Confirms that the case is a telling one: sorting by port number would put the 9000s
        // first, but as text the 1 of a five-digit port sorts before the 9.
        QVERIFY(both->port() < probeOnly->port());
        // The first server did answer both searches.
        QCOMPARE(datagramsOn(*both, DiscoveryChannel::ssdp).size(), 2);
        QCOMPARE(datagramsOn(*both, DiscoveryChannel::probe).size(), 1);
    }

    void loopbackAnswersAreNotListedByDefault()
    {
        auto server = startStandin({.ssdpPort = standin::anyFreeUdpPort, .probePort = standin::anyFreeUdpPort});
        LanServerDiscoverySettings settings = loopbackSettings();
        // The only setting that differs in kind from the tests that do find a server; the ports
        // below still lead to it.
        settings.allowLoopbackSender = false;
        settings.ssdpPort = server->ssdpPort();
        settings.probePorts = {server->probePort()};

        QCOMPARE(discover(settings), QList<DiscoveredServer>{});
        for (const auto& datagram : server->discoveryDatagrams())
            QVERIFY(datagram.answered);
        // Two searches and one probe. Since all three were answered, the empty list comes from
        // ignoring loopback senders and not from silence.
        QCOMPARE(server->discoveryDatagrams().size(), 3);
    }

    void foundByHealthSweepWhenSearchesAreSilent()
    {
        auto server = startStandin();
        // A NAS-style server answers /healthz with 404: the sweep moves on to the next port.
        auto prefixed = startStandin({.pathPrefix = QStringLiteral("/app/velorune")});
        LanServerDiscoverySettings settings = loopbackSettings();
        settings.lister = [] { return interfaces({QStringLiteral("127.0.0.77")}); };
        settings.healthPorts = {prefixed->port(), server->port()};
        // The 253 other hosts refuse at once: the sweep waits out no time-out.
        settings.sweepConnectTimeout = kProbeGuard;
        settings.sweepReceiveTimeout = kProbeGuard;

        QElapsedTimer clock;
        clock.start();
        const QList<DiscoveredServer> found = discover(settings);
        QVERIFY2(clock.elapsed() < kProbeGuard.count(), qPrintable(QString::number(clock.elapsed())));
        // The result carries the address that was swept and the fixed name, not the server's own
        // name from its UDP answers.
        QCOMPARE(found, (QList<DiscoveredServer>{
                            {.url = QStringLiteral("http://127.0.0.1:%1").arg(server->port()), .name = QStringLiteral("Velorune")}}));
        // A single request shows that the 404 was not retried and that no other host of the
        // network reached this server.
        QCOMPARE(prefixed->requests().size(), 1);
        QCOMPARE(prefixed->requests().at(0).path, QStringLiteral("/healthz"));
        QCOMPARE(server->requestsTo(QStringLiteral("/healthz")).size(), 1);
        // Both searches went out and stayed unanswered first.
        QVERIFY(m_silent->hasPendingDatagrams());
    }

    void sweepStopsAtARefusedPort()
    {
        auto server = startStandin();
        LanServerDiscoverySettings settings = loopbackSettings();
        settings.lister = [] { return interfaces({QStringLiteral("127.0.0.1")}); };
        // The refusing port has to come first. The running server behind it would be found if the
        // probe went on after a refusal.
        settings.healthPorts = {closedPort(), server->port()};

        QCOMPARE(discover(settings), QList<DiscoveredServer>{});
        QVERIFY(server->requests().isEmpty());
    }

    void searchFailureRaisedAfterBothEnded_data()
    {
        // The two rows fail at different points: port 0 can't be sent to, and the second group
        // can't be turned into an address at all.
        QTest::addColumn<QString>("group");
        QTest::addColumn<int>("port");
        QTest::newRow("search refused by the socket") << "127.0.0.1" << 0;
        QTest::newRow("group that is no address") << "not an address" << 1900;
    }

    void searchFailureRaisedAfterBothEnded()
    {
        QFETCH(QString, group);
        QFETCH(int, port);
        auto server = startStandin({.probePort = standin::anyFreeUdpPort});
        LanServerDiscoverySettings settings = loopbackSettings();
        settings.ssdpMulticastGroup = group;
        settings.ssdpPort = quint16(port);
        settings.probePorts = {server->probePort()};
        // Longer than the other waits, so that an error raised at once is clearly told apart from
        // one held back until the probe has ended.
        settings.probeListenDuration = 400ms;
        settings.lister = [] { return interfaces({QStringLiteral("127.0.0.1")}); };
        settings.healthPorts = {server->port()};

        QElapsedTimer clock;
        clock.start();
        LanServerDiscovery discovery(settings);
        auto task = discovery.discover();
        // The probe's server is reachable and receives its datagram, yet the search error still
        // wins: the caller gets the exception and no partial list.
        QVERIFY_THROWS_EXCEPTION(LanDiscoverySocketError, testing::awaitTask(task, 5s));
        // The probe ran to its end (timers may fire 5 % early), and the sweep did not run.
        QVERIFY2(clock.elapsed() >= 370, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(datagramsOn(*server, DiscoveryChannel::probe).size(), 1);
        // An error must not be treated like an empty result, which would have started the sweep
        // against this server.
        QVERIFY(server->requests().isEmpty());
        QVERIFY(DiagLog::exportText().contains(QLatin1String("module=auth action=lan_discovery_failed")));
    }

    void discoveryOutlivesItsObject()
    {
        auto server = startStandin({.probePort = standin::anyFreeUdpPort});
        LanServerDiscoverySettings settings = loopbackSettings();
        settings.probePorts = {server->probePort()};
        auto discovery = std::make_unique<LanServerDiscovery>(settings);
        auto task = discovery->discover();
        // The running task may not touch the object after this point, so it needs its own copy or
        // share of the settings and everything else it uses.
        discovery.reset();   // the page went away while the search runs
        QCOMPARE(testing::awaitTask(task, 5s),
                 (QList<DiscoveredServer>{{.url = server->baseUrl(), .name = kStandinName}}));
    }
};

// The class with Q_OBJECT is defined in a source file, so its moc output has to be included here,
// after the definition.
VELORUNE_TEST_CLASS(LanServerDiscoveryTest)
#include "lan_server_discovery_test.moc"
