#include "features/auth/data/lan_server_discovery.h"

#include "core/async/await_all.h"
#include "core/async/delay.h"
#include "core/diagnostics/diag_log.h"
#include "core/network/http/http_client.h"
#include "core/util/text_codec.h"

#include <QHash>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QScopeGuard>
#include <QSet>
#include <QUdpSocket>

#include <algorithm>

namespace velorune {

namespace {

const QString kModule = QStringLiteral("auth");
const QByteArray kProbeText = QByteArrayLiteral("VELORUNE_DISCOVER/1");
// The name of a server that only the health sweep found.
const QString kSweepServerName = QStringLiteral("Velorune");

// The servers found so far, one per URL in the order first found; a later
// answer for the same URL replaces the earlier one. Both searches write here.
class DiscoveredServerMap {
public:
    void put(DiscoveredServer server)
    {
        const auto known = m_index.constFind(server.url);
        if (known != m_index.constEnd()) {
            m_servers[*known] = std::move(server);
            return;
        }
        m_index.insert(server.url, m_servers.size());
        m_servers.append(std::move(server));
    }

    bool isEmpty() const { return m_servers.isEmpty(); }

    QList<DiscoveredServer> sortedByUrl() const
    {
        QList<DiscoveredServer> sorted = m_servers;
        // QString's < compares UTF-16 code units, as the list promises.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const DiscoveredServer& a, const DiscoveredServer& b) { return a.url < b.url; });
        return sorted;
    }

private:
    QList<DiscoveredServer> m_servers;
    QHash<QString, qsizetype> m_index;
};

using ResultMap = std::shared_ptr<DiscoveredServerMap>;
using PacketReader = DiscoveredServer (*)(const QString&, const QHostAddress&, bool);

// Reads every datagram that arrives into the results; anything that is not an
// answer of this service is dropped without a word.
void listen(QUdpSocket* socket, const ResultMap& results, PacketReader read, bool allowLoopback)
{
    QObject::connect(socket, &QUdpSocket::readyRead, socket, [socket, results, read, allowLoopback] {
        while (socket->hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket->receiveDatagram();
            if (!datagram.isValid())
                break;
            try {
                results->put(read(decodeUtf8Lenient(datagram.data()), datagram.senderAddress(), allowLoopback));
            } catch (const FormatError&) {
            } catch (const ArgumentError&) {
            }
        }
    });
}

// Stops listening and closes; for every way out of a search.
void closeSocket(QUdpSocket& socket)
{
    QObject::disconnect(&socket, &QUdpSocket::readyRead, nullptr, nullptr);
    socket.close();
}

QByteArray ssdpSearchDatagram(const LanServerDiscoverySettings& settings)
{
    const QString text = QStringLiteral("M-SEARCH * HTTP/1.1\r\n")
        + QStringLiteral("HOST: %1:%2\r\n").arg(settings.ssdpMulticastGroup).arg(settings.ssdpPort)
        + QStringLiteral("MAN: \"ssdp:discover\"\r\n") + QStringLiteral("MX: 2\r\n")
        + QStringLiteral("ST: %1\r\n").arg(kVeloruneSsdpSearchTarget) + QStringLiteral("\r\n");
    return text.toUtf8();
}

// A socket on the SSDP port in the group, so announcements are heard too;
// where the port or the group cannot be had, an ephemeral port, which still
// gets the unicast answers to the search.
std::unique_ptr<QUdpSocket> openSsdpSocket(const LanServerDiscoverySettings& settings, const QHostAddress& group)
{
    auto socket = std::make_unique<QUdpSocket>();
    if (socket->bind(QHostAddress(QHostAddress::AnyIPv4), settings.ssdpPort,
                     QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)
        && socket->joinMulticastGroup(group))
        return socket;
    DiagLog::diagnostic(kModule, QStringLiteral("lan_discovery_ssdp_unicast_only"),
                        {{QStringLiteral("reason"), socket->errorString()}});
    closeSocket(*socket);
    socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(QHostAddress(QHostAddress::AnyIPv4), 0))
        throw LanDiscoverySocketError(QStringLiteral("Could not open the SSDP socket: ") + socket->errorString());
    return socket;
}

QCoro::Task<void> discoverSsdp(LanServerDiscoverySettings settings, ResultMap results)
{
    const QHostAddress group(settings.ssdpMulticastGroup);
    // A null address would be sent to as 0.0.0.0, this machine.
    if (group.isNull())
        throw LanDiscoverySocketError(QStringLiteral("Could not send the SSDP search: %1 is not an address")
                                          .arg(settings.ssdpMulticastGroup));
    const std::unique_ptr<QUdpSocket> socket = openSsdpSocket(settings, group);
    const auto closing = qScopeGuard([&socket] { closeSocket(*socket); });
    listen(socket.get(), results, &DiscoveredServer::fromSsdpPacket, settings.allowLoopbackSender);

    const QByteArray search = ssdpSearchDatagram(settings);
    for (int send = 0; send < 2; ++send) {
        if (socket->writeDatagram(search, group, settings.ssdpPort) < 0)
            throw LanDiscoverySocketError(QStringLiteral("Could not send the SSDP search: ") + socket->errorString());
        auto pause = delay(settings.ssdpSendInterval);
        co_await pause;
    }
    auto listening = delay(settings.ssdpListenDuration);
    co_await listening;
}

QCoro::Task<void> discoverByProbe(LanServerDiscoverySettings settings, ResultMap results)
{
    const auto socket = std::make_unique<QUdpSocket>();
    // Qt allows broadcast on every UDP socket it opens.
    if (!socket->bind(QHostAddress(QHostAddress::AnyIPv4), 0))
        throw LanDiscoverySocketError(QStringLiteral("Could not open the discovery probe socket: ")
                                      + socket->errorString());
    const auto closing = qScopeGuard([&socket] { closeSocket(*socket); });
    listen(socket.get(), results, &DiscoveredServer::fromProbePacket, settings.allowLoopbackSender);

    const QList<QHostAddress> destinations = LanServerDiscovery::broadcastAddresses(settings);
    for (const quint16 port : settings.probePorts) {
        for (const QHostAddress& destination : destinations) {
            // A network that refuses one destination must not stop the others.
            socket->writeDatagram(kProbeText, destination, port);
        }
    }
    auto listening = delay(settings.probeListenDuration);
    co_await listening;
}

// The interface addresses; a listing that fails counts as none.
QList<LocalIpv4Address> interfaceAddresses(const LanServerDiscoverySettings& settings)
{
    try {
        return settings.listAddresses();
    } catch (const std::exception& error) {
        DiagLog::warn(kModule, QStringLiteral("lan_discovery_interfaces_failed"), {.error = DiagLog::errorText(error)});
        return {};
    }
}

// The IPv4 address of the interface as a number; none for anything else.
std::optional<quint32> ipv4Of(const LocalIpv4Address& entry)
{
    bool ok = false;
    const quint32 ipv4 = entry.address.toIPv4Address(&ok);
    if (!ok || entry.address.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    return ipv4;
}

} // namespace

QList<LocalIpv4Address> LanServerDiscoverySettings::listAddresses() const
{
    return lister ? lister() : listLocalIpv4Addresses();
}

LanServerDiscovery::LanServerDiscovery(LanServerDiscoverySettings settings)
    : m_settings(std::move(settings))
{
}

QList<QHostAddress> LanServerDiscovery::broadcastAddresses(const LanServerDiscoverySettings& settings)
{
    QStringList texts{settings.limitedBroadcastAddress};
    for (const LocalIpv4Address& entry : interfaceAddresses(settings)) {
        // Every network is taken as a /24; the real netmask is not consulted.
        if (const auto ipv4 = ipv4Of(entry))
            texts.append(QHostAddress((*ipv4 & 0xFFFFFF00u) | 0xFFu).toString());
    }
    texts.append(settings.fixedBroadcastAddresses);

    QList<QHostAddress> addresses;
    for (const QString& text : texts) {
        QHostAddress address;
        if (!address.setAddress(text) || addresses.contains(address))
            continue;
        addresses.append(address);
    }
    return addresses;
}

QStringList LanServerDiscovery::sweepHosts(const LanServerDiscoverySettings& settings)
{
    QStringList hosts;
    QSet<QString> seen;
    for (const LocalIpv4Address& entry : interfaceAddresses(settings)) {
        const auto ipv4 = ipv4Of(entry);
        if (!ipv4)
            continue;
        for (quint32 last = 1; last <= 254; ++last) {
            const QString host = QHostAddress((*ipv4 & 0xFFFFFF00u) | last).toString();
            if (!seen.contains(host)) {
                seen.insert(host);
                hosts.append(host);
            }
        }
    }
    return hosts;
}

QCoro::Task<std::optional<DiscoveredServer>> LanServerDiscovery::probeHost(QString host,
                                                                           LanServerDiscoverySettings settings)
{
    HttpClientOptions options;
    options.connectTimeout = settings.sweepConnectTimeout;
    options.receiveTimeout = settings.sweepReceiveTimeout;
    // Every status is an answer here: a 404 moves on to the next port.
    options.acceptStatus = [](int) { return true; };
    options.responseType = HttpResponseType::bytes;
    // Any host of the network may answer the sweep: keep what it can make us hold small.
    options.maxResponseBytes = 64 * 1024;
    options.deadline = settings.sweepConnectTimeout + settings.sweepReceiveTimeout;
    HttpClient client(std::move(options));
    const auto closing = qScopeGuard([&client] { client.close(true); });

    for (const quint16 port : settings.healthPorts) {
        const QString origin = QStringLiteral("http://%1:%2").arg(host).arg(port);
        HttpRequest request;
        request.path = origin + QStringLiteral("/healthz");
        std::optional<HttpResponse> response;
        try {
            auto fetching = client.fetch(std::move(request));
            response = co_await fetching;
        } catch (...) {
            // Refused or timed out: this host is done, whatever the other ports.
        }
        if (!response)
            co_return std::nullopt;
        if (response->status != 200)
            continue;
        const std::optional<QString> body = decodeUtf8Strict(response->bytes());
        if (!body)
            co_return std::nullopt;
        const std::optional<QJsonValue> json = discovery_detail::decodeJsonText(*body);
        if (!json)
            co_return std::nullopt;
        const QJsonValue status = json->toObject().value(QStringLiteral("status"));
        if (json->isObject() && status.isString() && status.toString() == QLatin1String("ok"))
            co_return DiscoveredServer{.url = origin, .name = kSweepServerName};
    }
    co_return std::nullopt;
}

QCoro::Task<QList<DiscoveredServer>> LanServerDiscovery::discover()
{
    // The call owns everything it uses: the discovery object may go while it runs.
    const LanServerDiscoverySettings settings = m_settings;
    const auto results = std::make_shared<DiscoveredServerMap>();

    // Both searches run to their end before either's failure is passed on.
    VoidTasks searches;
    searches.push_back(discoverSsdp(settings, results));
    searches.push_back(discoverByProbe(settings, results));
    std::exception_ptr failure;
    try {
        auto both = awaitAll(std::move(searches));
        co_await both;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        DiagLog::warn(kModule, QStringLiteral("lan_discovery_failed"), {.error = DiagLog::errorText(failure)});
        std::rethrow_exception(failure);
    }

    const bool sweep = results->isEmpty();
    if (sweep) {
        auto sweeping = discovery_detail::sweepInBatches(
            sweepHosts(settings), kSweepBatchSize,
            [settings](QString host) { return probeHost(std::move(host), settings); });
        const QList<DiscoveredServer> found = co_await sweeping;
        for (const DiscoveredServer& server : found)
            results->put(server);
    }
    QList<DiscoveredServer> servers = results->sortedByUrl();
    DiagLog::diagnostic(kModule, QStringLiteral("lan_discovery_finished"),
                        {{QStringLiteral("servers"), servers.size()}, {QStringLiteral("sweep"), sweep}});
    co_return servers;
}

namespace discovery_detail {

QCoro::Task<QList<DiscoveredServer>> sweepInBatches(QStringList hosts, int batchSize, HostProbe probe)
{
    const qsizetype step = std::max(batchSize, 1);
    QList<DiscoveredServer> found;
    for (qsizetype start = 0; start < hosts.size(); start += step) {
        std::vector<QCoro::Task<std::optional<DiscoveredServer>>> batch;
        const qsizetype end = std::min(start + step, hosts.size());
        for (qsizetype i = start; i < end; ++i)
            batch.push_back(probe(hosts.at(i)));
        for (auto& task : batch) {
            std::optional<DiscoveredServer> server;
            try {
                server = co_await task;
            } catch (...) {
                // A host's failure is no server, never the sweep's failure.
            }
            if (server)
                found.append(*server);
        }
    }
    co_return found;
}

} // namespace discovery_detail

const Provider<LanServerDiscoverySettings> lanServerDiscoverySettingsProvider(
    QStringLiteral("lanServerDiscoverySettingsProvider"), [](Ref&) { return LanServerDiscoverySettings{}; });

const Provider<std::shared_ptr<LanServerDiscovery>> lanServerDiscoveryProvider(
    QStringLiteral("lanServerDiscoveryProvider"), [](Ref& ref) {
        return std::make_shared<LanServerDiscovery>(ref.watch(lanServerDiscoverySettingsProvider));
    });

} // namespace velorune
