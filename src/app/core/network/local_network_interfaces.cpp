/*
 * Walks the system's network interfaces and collects the IPv4 addresses of those that are up, one
 * entry per address.
 */
#include "core/network/local_network_interfaces.h"

#include <QNetworkInterface>

namespace velorune {

QList<LocalIpv4Address> listLocalIpv4Addresses()
{
    QList<LocalIpv4Address> result;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        if (!iface.flags().testFlag(QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback() || address.isLinkLocal())
                continue;
            // An interface with two addresses yields two entries with the same names, and one with
            // none left yields nothing.
            result.append({iface.name(), iface.humanReadableName(), address});
        }
    }
    return result;
}

} // namespace velorune
