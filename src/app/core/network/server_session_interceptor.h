#pragma once

#include "core/config/server_config.h"
#include "core/network/http/http_interceptor.h"
#include "core/state/ref.h"

#include <QCoro/QCoroTask>

namespace velorune {

// The base URLs the session and media tokens may go to: the configuration's
// endpoints, its active base URL and an attached tunnel endpoint.
QStringList credentialEndpoints(const ServerConfig& config);

// Whether `url` is an HTTPS URL on one of the configured NAS's own relay
// hosts: its identifier, a dot and either relay domain (host without regard
// to case, never an address literal). Other hosts under a relay domain belong
// to other NAS devices.
bool isNasRelayHost(const QUrl& url, const ServerConfig& config);

// Whether the NAS token may go with a request to `url`: only over HTTPS, in
// relay mode or to the NAS's own relay host. The one rule for the shared
// client, the audio streams and the health check.
bool mayCarryNasToken(const QUrl& url, const ServerConfig& config);

// The interceptor of the shared client: it steers relative requests to the
// active endpoint, adds the stored session's bearer token and the NAS relay
// cookies and token header, moves to another endpoint after a transport
// failure or a 5xx and re-sends there once what may be sent again (a request
// that may not be repeated only when none of it left), renews the NAS token
// and re-sends once after a 401 from a NAS server, and clears the session
// after a 401 that it earned (not after one from a companion service,
// DioRequestExtras::keepSessionOnUnauthorized).
//
// Credentials go only where they belong: the bearer token and the NAS token
// header only to the configured endpoints of the current configuration, the
// NAS cookies only to those and to the configured NAS's own relay hosts over
// HTTPS. A request with an absolute URL to any other origin carries none of
// them, whatever its caller or a stored URL says.
//
// The hooks run one call at a time per hook kind, so concurrent failures on
// one endpoint reach the single-flight failover one after another.
class ServerSessionInterceptor final : public QueuedInterceptor {
public:
    // ref: the client provider's own; createdWith: the configuration used
    // while none is published.
    ServerSessionInterceptor(Ref ref, ServerConfig createdWith);

    QCoro::Task<void> onRequest(HttpRequest request, HttpRequestHandler& handler) override;
    QCoro::Task<void> onResponse(HttpResponse response, HttpResponseHandler& handler) override;
    QCoro::Task<void> onError(HttpException error, HttpErrorHandler& handler) override;

private:
    std::optional<ServerConfig> publishedConfig() const;
    ServerConfig currentServerConfig() const;
    // Clears the stored session when the 401 was earned by it, here and now.
    QCoro::Task<void> rejectSession(HttpRequest request);
    template<class P>
    void increase(const P& counter) const;

    Ref m_ref;
    ServerConfig m_createdWith;
};

} // namespace velorune
