/*
 * Chooses one IPv4 address to hand to another device. Entries from the lister are first filtered
 * by interface name, then by address range, and the survivors are sorted by rank so that the first
 * one wins. If none survives, the exception records whether the name filter or the address filter
 * emptied the list.
 */
#include "core/network/lan_ipv4_address.h"

#include "core/util/text_parse.h"

#include <QHostAddress>
#include <QStringList>

#include <algorithm>
#include <array>

namespace velorune {
namespace {

// Interfaces whose addresses other LAN devices cannot reach (or should not
// be sent to): tunnels and VPNs, container and VM bridges, Apple's peer links.
constexpr std::array kSkippedPrefixes{
    "tun", "tap", "utun", "ppp", "wg", "tailscale", "docker", "veth", "br-",
    "vmnet", "vbox", "virbr", "zt", "clash", "sing", "awdl", "llw",
};

bool isSkippedName(const QString& name)
{
    // The prefixes are lower case, so the name must be lowered first: "vEthernet (WSL)" becomes
    // "vethernet (wsl)" and is caught by "veth".
    const QString normalized = trimText(name).toLower();
    if (normalized.isEmpty())
        return false;
    return std::any_of(kSkippedPrefixes.begin(), kSkippedPrefixes.end(), [&normalized](const char* prefix) {
        return normalized.startsWith(QLatin1StringView(prefix));
    });
}

} // namespace

NoLanIpv4Address::NoLanIpv4Address(bool onlyOthers)
    : StateError(onlyOthers ? QStringLiteral("本机没有局域网（私有网络）IPv4 地址，其他设备无法回调。")
                            : QStringLiteral("未找到可用的局域网 IPv4 地址。"))
    , m_onlyOthers(onlyOthers)
{
}

QString findLocalLanIp(const LocalIpv4AddressLister& lister)
{
    const QList<LocalIpv4Address> listed = lister ? lister() : listLocalIpv4Addresses();
    // Set once an entry passes the name filter. It stays false for an empty listing or when every
    // entry was skipped by name.
    bool anyUsable = false;
    QStringList candidates;
    for (const LocalIpv4Address& entry : listed) {
        // Windows names a WSL switch "vEthernet (WSL)" on both names; other
        // systems may tell a virtual interface only by one of the two.
        if (isSkippedName(entry.interfaceName) || isSkippedName(entry.humanReadableName))
            continue;
        anyUsable = true;
        if (isLanCallbackAddress(entry.address))
            candidates.append(entry.address.toString());
    }
    if (candidates.isEmpty())
        throw NoLanIpv4Address(anyUsable);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const QString& a, const QString& b) { return ipv4LanRank(a) < ipv4LanRank(b); });
    return candidates.first();
}

bool isPrivateIpv4(const QString& address)
{
    const QStringList parts = address.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    const auto first = parseIntText(parts[0]);
    const auto second = parseIntText(parts[1]);
    if (!first || !second)
        return false;
    return *first == 10 || (*first == 192 && *second == 168) || (*first == 172 && *second >= 16 && *second <= 31);
}

bool isLanCallbackAddress(const QHostAddress& address)
{
    // This comes first so that the IPv6 loopback ::1 is refused too.
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    return address.isLoopback() || isPrivateIpv4(address.toString());
}

int ipv4LanRank(const QString& address)
{
    if (address.startsWith(QLatin1StringView("192.168.")))
        return 0;
    if (address.startsWith(QLatin1StringView("172.")))
        return 1;
    if (address.startsWith(QLatin1StringView("10.")))
        return 2;
    // Loopback lands here, so it is chosen only when no private address is listed.
    return 3;
}

} // namespace velorune
