/*
 * Derives what the application needs to know about its server from a handful of fields: the
 * addresses to try, the cache scope and the connection mode. The relay helpers build and recognise
 * NAS relay addresses from the domains in ServerDefaults; endpointUrls, isFnos and connectionMode
 * rest on them. A configuration is changed through copyWith, which leaves the original as it was
 * and returns a new value.
 */
#include "core/config/server_config.h"

#include "core/config/server_defaults.h"
#include "core/config/server_url.h"
#include "core/util/text_parse.h"

namespace velorune {
namespace {

struct ModeName {
    FnosConnectionMode mode;
    const char* name;
};

constexpr ModeName kModeNames[] = {
    {FnosConnectionMode::lan, "lan"},
    {FnosConnectionMode::ipv4Direct, "ipv4Direct"},
    {FnosConnectionMode::ipv6Direct, "ipv6Direct"},
    {FnosConnectionMode::relay, "relay"},
    {FnosConnectionMode::p2p, "p2p"},
};

// Lower-case host of a URL; empty when it is not a server URL.
QString hostOf(const QString& url)
{
    const auto parts = parseServerUrl(url);
    return parts ? parts->host : QString();
}

} // namespace

QString toName(FnosConnectionMode mode)
{
    for (const auto& entry : kModeNames) {
        if (entry.mode == mode)
            return QString::fromLatin1(entry.name);
    }
    // Reached when a mode has no entry in kModeNames, so a new mode must be added to that table or
    // it is named "lan".
    return QStringLiteral("lan");
}

std::optional<FnosConnectionMode> fnosConnectionModeFromName(const QString& name)
{
    for (const auto& entry : kModeNames) {
        // The comparison is exact, case included: "ipv4direct" gives no mode.
        if (name == QLatin1String(entry.name))
            return entry.mode;
    }
    return std::nullopt;
}

QString fnosRelayUrl(const QString& fnosId, const QString& relayDomain)
{
    return QStringLiteral("https://") + trimText(fnosId) + QChar('.') + relayDomain + QStringLiteral("/app/velorune");
}

QStringList fnosRelayUrls(const QString& fnosId)
{
    const ServerDefaults defaults = ServerDefaults::current();
    QStringList urls;
    for (const QString& domain : {defaults.primaryRelayDomain, defaults.secondaryRelayDomain}) {
        if (!domain.isEmpty())
            urls.append(fnosRelayUrl(fnosId, domain));
    }
    return urls;
}

bool isOnRelayDomain(const QString& urlOrHost)
{
    const QString host = hostOf(urlOrHost);
    if (host.isEmpty())
        return false;
    const ServerDefaults defaults = ServerDefaults::current();
    // With a domain relay.example, the host box.relay.example matches, while relay.example itself
    // does not, because the dot before the domain is required.
    for (const QString& domain : {defaults.primaryRelayDomain, defaults.secondaryRelayDomain}) {
        // An unset domain must not match every dotted host.
        if (!domain.isEmpty() && host.endsWith(QChar('.') + domain, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

ServerConfig ServerConfig::copyWith(const Changes& changes) const
{
    // Fields that Changes lacks, such as serverIdentity and fnosId, are carried over. A
    // configuration with an identity therefore keeps its cache scope when its base URL changes.
    ServerConfig next = *this;
    if (changes.baseUrl)
        next.baseUrl = *changes.baseUrl;
    if (changes.clearP2PBaseUrl)
        next.p2pBaseUrl.reset();
    else if (changes.p2pBaseUrl)
        next.p2pBaseUrl = changes.p2pBaseUrl;
    if (changes.isRelayMode)
        next.isRelayMode = *changes.isRelayMode;
    if (changes.clearFnosToken)
        next.fnosToken.reset();
    else if (changes.fnosToken)
        next.fnosToken = changes.fnosToken;
    return next;
}

QStringList ServerConfig::endpointUrls() const
{
    QStringList candidates;
    // While the tunnel is the active endpoint it is left out here, so the list starts with the
    // configured addresses.
    if (!p2pBaseUrl || baseUrl != *p2pBaseUrl)
        candidates.append(baseUrl);
    if (internalBaseUrl)
        candidates.append(*internalBaseUrl);
    if (externalBaseUrl)
        candidates.append(*externalBaseUrl);

    const QString id = fnosId ? trimText(*fnosId) : QString();
    if (!id.isEmpty()) {
        candidates.append(fnosRelayUrls(id));
        // A bare NAS id typed as an address names no reachable host. Hosts
        // compare without regard to case.
        candidates.removeIf([&id](const QString& url) {
            const QString host = hostOf(url);
            return !host.contains(QChar('.')) && host.compare(id, Qt::CaseInsensitive) == 0;
        });
    }

    // Blank entries pass this filter and are left to deduplicateServerUrls.
    candidates.removeIf([](const QString& url) { return !isBlank(url) && !parseServerUrl(url); });
    return deduplicateServerUrls(candidates);
}

QString ServerConfig::cacheScopeId() const
{
    const QString identity = serverIdentity ? trimText(*serverIdentity) : QString();
    return identity.isEmpty() ? baseUrl : identity;
}

bool ServerConfig::isFnos() const
{
    return (fnosId && !isBlank(*fnosId)) || isOnRelayDomain(baseUrl) || (fnosToken && !fnosToken->isEmpty());
}

FnosConnectionMode ServerConfig::connectionMode() const
{
    if (p2pBaseUrl && (baseUrl == *p2pBaseUrl || baseUrl.contains(QStringLiteral("127.0.0.1"))))
        return FnosConnectionMode::p2p;
    if (isRelayMode || isOnRelayDomain(baseUrl))
        return FnosConnectionMode::relay;
    const QString host = hostOf(baseUrl);
    // A colon in the host marks an IPv6 literal. What remains and is not a LAN host, domain names
    // included, is reported as ipv4Direct.
    if (host.contains(QChar(':')) || host.startsWith(QChar('[')))
        return FnosConnectionMode::ipv6Direct;
    return isLanHost(host) ? FnosConnectionMode::lan : FnosConnectionMode::ipv4Direct;
}

bool ServerConfig::isLanHost(const QString& host)
{
    const QString name = host.toLower();
    if (name == QLatin1String("localhost") || name == QLatin1String("127.0.0.1") || name == QLatin1String("::1"))
        return true;
    if (name.endsWith(QLatin1String(".local")))
        return true;
    const QStringList parts = name.split(QChar('.'));
    if (parts.size() != 4)
        return false;
    qint64 octets[4];
    for (int i = 0; i < 4; ++i) {
        const auto value = parseIntText(parts.at(i));
        if (!value)
            return false;
        octets[i] = *value;
    }
    return octets[0] == 10 || (octets[0] == 192 && octets[1] == 168)
        || (octets[0] == 172 && octets[1] >= 16 && octets[1] <= 31);
}

} // namespace velorune
