#pragma once

// Which of the machine's IPv4 addresses other devices on the LAN can reach it
// on.

#include "core/network/local_network_interfaces.h"
#include "core/util/errors.h"

#include <QString>

class QHostAddress;

namespace velorune {

// There is no address another LAN device may call back.
class NoLanIpv4Address : public StateError {
public:
    // onlyOthers: the usable interfaces have addresses, but none of them is
    // private or loopback.
    explicit NoLanIpv4Address(bool onlyOthers);
    bool onlyOthers() const noexcept { return m_onlyOthers; }

private:
    bool m_onlyOthers;
};

// The address a device on the LAN should call back: the listed addresses of
// interfaces that are not tunnels, VPNs, containers, bridges or virtual
// machines (judged by the interface's name and by its human-readable name)
// that are private or loopback IPv4 addresses (isLanCallbackAddress, the rule
// the authorising side sends by), 192.168.x before 172.x before 10.x, ties in
// listing order. A public or shared address is never chosen: the other
// device would refuse to send there. The lister leaves out loopback and
// link-local addresses; an empty lister means listLocalIpv4Addresses. Throws
// NoLanIpv4Address, "未找到可用的局域网 IPv4 地址。" when no usable interface has
// an address at all.
QString findLocalLanIp(const LocalIpv4AddressLister& lister = {});

// Four dot-separated parts whose first two are integers, in 10/8,
// 172.16/12 or 192.168/16 (the last two parts are not examined).
bool isPrivateIpv4(const QString& address);

// An IPv4 address in 10/8, 172.16/12, 192.168/16 or 127/8: where a LAN
// device may hand over a session.
bool isLanCallbackAddress(const QHostAddress& address);

// 0 for "192.168.", 1 for "172.", 2 for "10.", 3 for anything else.
int ipv4LanRank(const QString& address);

} // namespace velorune
