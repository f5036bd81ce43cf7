#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace velorune {

// How the active endpoint reaches the server.
enum class FnosConnectionMode { lan, ipv4Direct, ipv6Direct, relay, p2p };

QString toName(FnosConnectionMode mode);
std::optional<FnosConnectionMode> fnosConnectionModeFromName(const QString& name);

// "https://" + trimmed id + "." + relay domain + "/app/velorune".
QString fnosRelayUrl(const QString& fnosId, const QString& relayDomain);
// The relay URLs of an id on the primary and then the secondary relay domain
// (a domain left empty in the settings gives none).
QStringList fnosRelayUrls(const QString& fnosId);
// True when the host of a server URL (or a host given alone) ends with a dot
// followed by either relay domain, without regard to case. Only the host
// counts: a relay domain in the path, the query or inside another name (a
// host "box.<domain>.example.com") does not.
bool isOnRelayDomain(const QString& urlOrHost);

// How the application reaches its one server. Deliberately without ==: every
// new configuration is a new value, and watchers hear about each one.
struct ServerConfig {
    QString baseUrl;                         // the active endpoint, normalised
    std::optional<QString> internalBaseUrl;  // LAN address as configured
    std::optional<QString> externalBaseUrl;  // public address, or a relay URL
    std::optional<QString> p2pBaseUrl;       // memory only, never persisted
    bool isRelayMode = false;
    std::optional<QString> fnosToken;        // NAS session token
    std::optional<QString> fnosId;           // NAS relay identifier
    bool isConfigured = true;                // false only for the built-in default
    std::optional<QString> serverIdentity;

    struct Changes {
        std::optional<QString> baseUrl;
        std::optional<QString> p2pBaseUrl;
        bool clearP2PBaseUrl = false;
        std::optional<bool> isRelayMode;
        std::optional<QString> fnosToken;
        bool clearFnosToken = false;
    };
    // A clear flag wins over a value given for the same field.
    ServerConfig copyWith(const Changes& changes) const;

    // Candidate base URLs in order of preference, normalised and without
    // repeats. An entry that is not a usable server URL is left out.
    QStringList endpointUrls() const;
    // The scope of sessions and caches: the identity, else the base URL.
    QString cacheScopeId() const;
    bool isFnos() const;
    FnosConnectionMode connectionMode() const;
    bool isLan() const { return connectionMode() == FnosConnectionMode::lan; }

    // localhost, loopback, *.local and the private IPv4 ranges.
    static bool isLanHost(const QString& host);
};

} // namespace velorune
