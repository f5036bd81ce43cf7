#pragma once

// The machine's IPv4 interface addresses, as LAN discovery and the LAN
// device authorisation see them. Tests replace the lister so nothing they do
// depends on (or sends to) the real network.

#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>

namespace velorune {

struct LocalIpv4Address {
    // The interface's system name ("eth0", "vEthernet (WSL)").
    QString interfaceName;
    // The name shown to people; the same as interfaceName on most systems.
    QString humanReadableName;
    QHostAddress address;
};

// Interfaces that are up, their IPv4 addresses without loopback and
// link-local ones, in the system's listing order.
QList<LocalIpv4Address> listLocalIpv4Addresses();

using LocalIpv4AddressLister = std::function<QList<LocalIpv4Address>()>;

} // namespace velorune
