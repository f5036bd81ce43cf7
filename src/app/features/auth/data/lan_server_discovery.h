#pragma once

// Finds Velorune servers on the local network for the login page: an SSDP
// search and a UDP probe at the same time, and a sweep of the local /24
// networks for the health endpoint only when both found nothing.

#include "core/network/local_network_interfaces.h"
#include "core/state/provider.h"
#include "core/util/errors.h"
#include "features/auth/domain/discovered_server.h"

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velorune {

// Every address, port and duration of the discovery. The defaults are the
// real protocol; tests point every destination at loopback and shorten the waits.
struct LanServerDiscoverySettings {
    // The SSDP group and port: the search goes there, and the search socket
    // listens on that port for announcements.
    QString ssdpMulticastGroup = QStringLiteral("239.255.255.250");
    quint16 ssdpPort = 1900;
    // The probe goes to each of these ports, in order, on every broadcast address.
    QList<quint16> probePorts = {19001, 20001, 20100, 20105, 20110};
    // The sweep asks each host for "/healthz" on these ports, in order.
    QList<quint16> healthPorts = {8080, 22889};
    // The first probe destination, before those of the interfaces.
    QString limitedBroadcastAddress = QStringLiteral("255.255.255.255");
    // The probe destinations after those of the interfaces.
    QStringList fixedBroadcastAddresses = {
        QStringLiteral("192.168.0.255"),  QStringLiteral("192.168.1.255"),  QStringLiteral("192.168.2.255"),
        QStringLiteral("192.168.3.255"),  QStringLiteral("192.168.31.255"), QStringLiteral("192.168.50.255"),
        QStringLiteral("192.168.100.255"), QStringLiteral("10.0.0.255"),
    };
    // The machine's IPv4 addresses; empty: listLocalIpv4Addresses.
    LocalIpv4AddressLister lister;
    // The search is sent twice, this long apart, and the same time passes
    // after the second send before the listening time below.
    std::chrono::milliseconds ssdpSendInterval{350};
    std::chrono::milliseconds ssdpListenDuration{3300};
    // How long the probe socket listens after the sends.
    std::chrono::milliseconds probeListenDuration{4000};
    // The sweep's time-outs per request.
    std::chrono::milliseconds sweepConnectTimeout{350};
    std::chrono::milliseconds sweepReceiveTimeout{500};
    // A real discovery never lists a loopback URL; tests, whose stand-in
    // answers from 127.0.0.1, let it through.
    bool allowLoopbackSender = false;

    QList<LocalIpv4Address> listAddresses() const;
};

// A socket of the SSDP search or of the probe could not be opened or used.
class LanDiscoverySocketError : public AppException {
public:
    using AppException::AppException;
};

class LanServerDiscovery {
public:
    // Hosts probed at once by the sweep.
    static constexpr int kSweepBatchSize = 32;

    explicit LanServerDiscovery(LanServerDiscoverySettings settings = {});
    virtual ~LanServerDiscovery() = default;

    const LanServerDiscoverySettings& settings() const { return m_settings; }
    const QList<quint16>& healthPorts() const { return m_settings.healthPorts; }
    const QList<quint16>& probePorts() const { return m_settings.probePorts; }

    // The servers found, one per URL, sorted by URL in code-unit order. Takes
    // about 4 s, plus the sweep when the searches find nothing. Throws
    // LanDiscoverySocketError when the SSDP search or the probe failed as a
    // whole (after both ended); the sweep never fails.
    virtual QCoro::Task<QList<DiscoveredServer>> discover();

    // The probe destinations, in order and without repeats: the limited
    // broadcast address, a.b.c.255 for each interface address a.b.c.d (every
    // network taken as a /24), then the fixed list; texts that are not
    // addresses are skipped.
    static QList<QHostAddress> broadcastAddresses(const LanServerDiscoverySettings& settings);

    // The sweep's hosts: a.b.c.1 to a.b.c.254 for each interface address
    // a.b.c.d, in order, each host once.
    static QStringList sweepHosts(const LanServerDiscoverySettings& settings);

    // Asks one host for its health on each health port in turn: a 200 answer
    // whose body is the JSON object {"status": "ok"} makes it a server named
    // "Velorune"; another status or body moves on to the next port; a failure
    // (refused, timed out, malformed UTF-8, not JSON) ends the host at once.
    static QCoro::Task<std::optional<DiscoveredServer>> probeHost(QString host, LanServerDiscoverySettings settings);

private:
    LanServerDiscoverySettings m_settings;
};

namespace discovery_detail {

using HostProbe = std::function<QCoro::Task<std::optional<DiscoveredServer>>(QString host)>;

// Runs the probe for the hosts in batches: every host of a batch at once, the
// next batch once all of it ended. The servers found, in host order.
QCoro::Task<QList<DiscoveredServer>> sweepInBatches(QStringList hosts, int batchSize, HostProbe probe);

} // namespace discovery_detail

extern const Provider<LanServerDiscoverySettings> lanServerDiscoverySettingsProvider;

extern const Provider<std::shared_ptr<LanServerDiscovery>> lanServerDiscoveryProvider;

} // namespace velorune
