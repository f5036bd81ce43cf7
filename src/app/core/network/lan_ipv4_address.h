#pragma once

// Which of the machine's IPv4 addresses other devices on the LAN can reach it
// on.

#include "core/network/local_network_interfaces.h"

#include <QString>

namespace velorune {

// The address a device on the LAN should call back: the listed addresses of
// interfaces that are not tunnels, VPNs, containers, bridges or virtual
// machines (judged by the interface's name and by its human-readable name),
// private ones first and among them 192.168.x before 172.x before 10.x, ties
// in listing order; a non-private address only when there is no private one.
// The lister leaves out loopback and link-local addresses; an empty lister
// means listLocalIpv4Addresses. Throws StateError "未找到可用的局域网 IPv4
// 地址。" when nothing is left.
QString findLocalLanIp(const LocalIpv4AddressLister& lister = {});

// Four dot-separated parts whose first two are integers, in 10/8,
// 172.16/12 or 192.168/16 (the last two parts are not examined).
bool isPrivateIpv4(const QString& address);

// 0 for "192.168.", 1 for "172.", 2 for "10.", 3 for anything else.
int ipv4LanRank(const QString& address);

} // namespace velorune
