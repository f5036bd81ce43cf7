#pragma once

#include "core/network/nas/fnos_connection_params.h"
#include "core/network/nas/fnos_endpoint_candidate.h"
#include "core/network/nas/fnos_relay_settings.h"
#include "core/network/http/http_client.h"
#include "core/network/http/http_headers.h"
#include "core/state/provider.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velorune {

struct FnosConnectResolverOptions {
    std::chrono::milliseconds connectTimeout{4000};
    std::chrono::milliseconds receiveTimeout{6000};
    // Milliseconds since the Unix epoch for the signature; empty: the system clock.
    std::function<qint64()> clock;
    // A six-digit nonce for the signature; empty: a secure random one.
    std::function<int()> nonceSource;
};

// Recognises NAS identifiers (or relay addresses holding one) in what the user
// typed, asks the NAS vendor's relay service where that NAS can be reached and
// turns the answer into candidate base URLs of the Velorune app on it.
//
// The relay query has its own HTTP client; it is signed with the constants of
// FnosRelaySettings and is not sent while they are missing, so resolution then
// falls back to the NAS's relay URL.
class FnosConnectResolver {
public:
    // The path of the Velorune app on a NAS.
    static const QString appPath;   // "/app/velorune"
    // The path of the relay service's connection query.
    static const QString queryPath; // "/api/v1/fn/con"

    explicit FnosConnectResolver(FnosConnectResolverOptions options = {});

    // Whether an address field holds a NAS identifier or a relay address.
    static bool isFnosIdentifier(const QString& text);
    // The NAS identifier in a text, if any.
    static std::optional<QString> extractFnosId(const QString& text);
    // 4 to 32 of a-z, A-Z, 0-9, "_" and "-", not a dotted IPv4 address and not
    // "localhost" in any case.
    static bool matchesIdentifierPattern(const QString& text);

    // The headers of a relay query for `identifier`, in order: "Content-Type",
    // "fn-sign", "authx"; signed with the current settings, the current time
    // and a fresh nonce.
    static HttpHeaders generateAuthHeaders(const QString& identifier);
    // The same with every input given (timestamp in ms since the epoch, nonce
    // from 100000 to 999999).
    static HttpHeaders generateAuthHeaders(const QString& identifier, qint64 timestampMs, int nonce,
                                           const FnosRelaySettings& settings);
    // The compact JSON body of the query: {"fnId":<identifier>}.
    static QByteArray queryBody(const QString& identifier);

    // Asks each relay origin in turn; the first answer {"code":0,"data":{...}}
    // gives the parameters. Never fails: failed requests are logged, and none
    // comes back when no origin answers usefully or the settings cannot sign.
    QCoro::Task<std::optional<FnosConnectionParams>> queryConnectionParams(QString identifier) const;

    // The candidate base URLs for a text: LAN, public IPv6, public IPv4, the
    // dynamic DNS name, then the relay hosts; just the relay URL when the
    // relay service gives nothing; none without an identifier.
    QCoro::Task<QList<FnosEndpointCandidate>> resolveCandidates(QString text) const;

    // The candidates for an identifier and the relay's answer (none: the one
    // relay URL on the primary relay domain). Equal URLs appear once.
    static QList<FnosEndpointCandidate> candidatesFor(const QString& identifier,
                                                      const std::optional<FnosConnectionParams>& params);

    // Refuses new queries; those in flight finish.
    void close();

private:
    FnosConnectResolverOptions m_options;
    HttpClient m_client;
};

// The one resolver; its client is closed when the provider is disposed.
extern const Provider<std::shared_ptr<FnosConnectResolver>> fnosConnectResolverProvider;

} // namespace velorune
