#pragma once

// Where and how the LAN device authorisation listens, calls back and waits.
// The defaults are the real ones; tests point everything at loopback and at a
// clock of their own.

#include "core/network/local_network_interfaces.h"
#include "core/state/provider.h"

#include <QDateTime>
#include <QHostAddress>
#include <QString>

#include <chrono>
#include <functional>

namespace velorune {

struct LanQrAuthorizationSettings {
    static constexpr quint16 kDefaultPort = 48765;

    // The callback server's port (0: any free one). It listens only on the
    // address the QR code advertises.
    quint16 port = kDefaultPort;
    // Bounds of the callback server, whose callers are anyone on the LAN: the
    // time one connection has for a complete request, the connections served
    // at once, and the request bytes held for all of them together.
    std::chrono::milliseconds requestDeadline{std::chrono::seconds(5)};
    int maxConnections = 8;
    qint64 maxBufferedBytes = 2 * 1024 * 1024;
    // The machine's IPv4 addresses; empty: listLocalIpv4Addresses.
    LocalIpv4AddressLister lister;
    // The name the other device shows; empty: QHostInfo::localHostName.
    std::function<QString()> hostName;
    // The current time; empty: the system clock.
    std::function<QDateTime()> clock;
    // How long an opened authorisation accepts callbacks.
    std::chrono::milliseconds lifetime{std::chrono::seconds(120)};
    // The sender's limits for getting the request out and for the answer.
    std::chrono::milliseconds sendTimeout{std::chrono::seconds(8)};
    std::chrono::milliseconds receiveTimeout{std::chrono::seconds(8)};

    QDateTime now() const;
    QList<LocalIpv4Address> listAddresses() const;
    QString localHostName() const;
};

extern const Provider<LanQrAuthorizationSettings> lanQrAuthorizationSettingsProvider;

} // namespace velorune
