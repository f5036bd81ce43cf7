/*
 * Decides which credentials a request may carry and handles its failure. onRequest fills in the
 * active base URL, adds the bearer token and then the NAS cookies, and records in the extras what
 * it added. onError may move to another endpoint and send again, or renew the NAS token after a
 * 401; otherwise rejectSession uses those records to decide whether the session ends. Re-sends
 * pass through onRequest again, so it first withdraws what an earlier pass put in. The provider
 * reference can go away while a coroutine waits, which is why mounted() is asked after waits.
 */
#include "core/network/server_session_interceptor.h"

#include "core/config/server_config_controller.h"
#include "core/network/active_session.h"
#include "core/config/server_defaults.h"
#include "core/diagnostics/diag_log.h"
#include "core/network/dio_provider.h"
#include "core/network/dio_request_extras.h"
#include "core/network/http/http_client.h"
#include "core/network/silent_token_refresher.h"
#include "core/util/text_parse.h"

#include <QHostAddress>
#include <QStringList>

#include <algorithm>

namespace velorune {
namespace {

using Extras = DioRequestExtras;

const QString kNetwork = QStringLiteral("network");
const QString kAuth = QStringLiteral("auth");
const QString kAuthorization = QStringLiteral("Authorization");
const QString kCookie = QStringLiteral("Cookie");
const QString kFnosTokenHeader = QStringLiteral("X-Fnos-Token");
const QString kRelayCookie = QStringLiteral("mode=relay");
const QString kFnosTokenCookie = QStringLiteral("fnos-token=");
const QString kTokenCookie = QStringLiteral("token=");
// Marks a request into which this interceptor put the NAS token, so that a
// re-send of it can take that out again.
const QString kFnosTokenSent = QStringLiteral("fnos_token_sent");

bool isHttps(const QUrl& url)
{
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

bool isText(const QVariant& value)
{
    return value.typeId() == QMetaType::QString;
}

bool isConfiguredEndpoint(const QUrl& url, const ServerConfig& config)
{
    const QStringList endpoints = credentialEndpoints(config);
    return std::any_of(endpoints.cbegin(), endpoints.cend(),
                       [&url](const QString& endpoint) { return sameOrigin(url, QUrl(endpoint)); });
}

bool sessionMatchesConfig(const ActiveSession& session, const ServerConfig& config)
{
    // A session that names a server scope is judged by that alone; only a blank scope falls back
    // to looking for its base URL, as exact text, among the endpoints.
    const QString scope = trimText(session.serverScopeId.value_or(QString()));
    if (!scope.isEmpty())
        return scope == config.cacheScopeId();
    return config.endpointUrls().contains(session.baseUrl);
}

// A relative request's base URL; an absolute one's origin.
QString requestEndpoint(const HttpRequest& request)
{
    // Kept as written, since rejectSession later compares it as text with the active base URL.
    if (!request.isAbsolute())
        return request.baseUrl;
    const QUrl url = request.url();
    if (!url.isValid())
        return {};
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
}

QString safeEndpoint(const QVariant& value)
{
    // The log gets a word where there is no address to show; a valid one goes through
    // DiagLog::safeUri first.
    if (!isText(value) || value.toString().isEmpty())
        return QStringLiteral("unknown");
    const QUrl url(value.toString(), QUrl::StrictMode);
    if (!url.isValid())
        return QStringLiteral("invalid");
    return DiagLog::safeUri(url);
}

// Whether a failure moves the active endpoint; the request goes again only
// where mayResendAfterFailover says so.
bool shouldRetryAfterEndpointFailover(const HttpException& error)
{
    // One failover per request. An absolute request names its own server, so a new base URL would
    // not redirect it.
    if (Extras::isSet(error.request().extras, Extras::endpointFailoverRetried) || error.request().isAbsolute())
        return false;
    switch (error.kind()) {
    case HttpFailureKind::connectionTimeout:
    case HttpFailureKind::sendTimeout:
    case HttpFailureKind::receiveTimeout:
    case HttpFailureKind::connectionError:
    case HttpFailureKind::unknown:
        return true;
    case HttpFailureKind::badResponse:
        // A 503 moves the endpoint and a 404 does not; a missing status counts as 0 and does not
        // either.
        return error.status().value_or(0) >= 500;
    case HttpFailureKind::badCertificate:
    case HttpFailureKind::cancel:
        break;
    }
    return false;
}

// A failure after the request may have reached the server (a time-out, a
// connection lost before the answer, a 5xx) leaves it unknown whether the
// server acted: only what may be repeated goes to the other endpoint then;
// anything else only when none of it left. Its caller (an outbox, the user)
// sends it again otherwise.
bool mayResendAfterFailover(const HttpException& error)
{
    return error.request().mayBeRepeated() || error.neverSent();
}

// Takes out the bearer token an earlier pass of this request put in: a
// re-send decides again for the configuration and session of its own time.
void withdrawBearer(HttpRequest& request)
{
    // Without this mark the Authorization header is the caller's own, such as a pinned request's,
    // and must stay.
    if (!request.extras.contains(Extras::authenticatedSessionToken))
        return;
    // The header and its three records go together: a record left behind would let rejectSession
    // judge by a token this pass did not send.
    request.headers.remove(kAuthorization);
    request.extras.remove(Extras::authenticatedSessionToken);
    request.extras.remove(Extras::authenticatedServerScope);
    request.extras.remove(Extras::authenticatedRequestEndpoint);
}

void withdrawNasToken(HttpRequest& request)
{
    QStringList kept;
    // "mode=relay; fnos-token=A; token=A" comes out as "mode=relay": only parts that begin with
    // one of the two token names, or are blank, are dropped.
    for (const QString& part : request.headers.value(kCookie).split(QLatin1Char(';'))) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty() && !trimmed.startsWith(kFnosTokenCookie) && !trimmed.startsWith(kTokenCookie))
            kept.append(trimmed);
    }
    if (kept.isEmpty())
        request.headers.remove(kCookie);
    else
        request.headers.set(kCookie, kept.join(QStringLiteral("; ")));
    request.headers.remove(kFnosTokenHeader);
    request.extras.remove(kFnosTokenSent);
}

// The relay cookie and the NAS token, for the relay service and for a request
// re-sent after the NAS token was renewed.
void applyNasCredentials(HttpRequest& request, const ServerConfig& config, const QUrl& url, bool configured)
{
    const bool renewed = Extras::isSet(request.extras, Extras::fnosTokenRetried);
    // Done before the host test, so a re-send to a host that may not have the token loses the old
    // one. After a renewal the token parts go even without the mark, or the checks below would
    // find them and keep the stale value.
    if (renewed || request.extras.contains(kFnosTokenSent))
        withdrawNasToken(request);

    if (!isNasRelayHost(url, config) && !configured)
        return;
    // Relay mode puts the cookie on every configured endpoint; a relay host gets it in any mode.
    const bool relay = config.isRelayMode || isNasRelayHost(url, config);
    if (relay) {
        const QString cookie = request.headers.value(kCookie);
        if (!cookie.contains(kRelayCookie))
            request.headers.set(kCookie, cookie.isEmpty() ? kRelayCookie : cookie + QStringLiteral("; ") + kRelayCookie);
    }

    // A first pass needs https together with relay mode or a relay host. A re-send after a renewal
    // needs only https, so a configured direct endpoint gets the token just then.
    const QString token = config.fnosToken.value_or(QString());
    // A renewed token, too, only over https.
    if (token.isEmpty() || !(renewed ? isHttps(url) : mayCarryNasToken(url, config)))
        return;
    const QString old = request.headers.value(kCookie);
    QStringList parts;
    if (!old.isEmpty())
        parts.append(old);
    if (!old.contains(kFnosTokenCookie))
        parts.append(kFnosTokenCookie + token);
    // Tested against the old header and not the new parts, because "token=" also occurs inside the
    // "fnos-token=" part added just above.
    if (!old.contains(kTokenCookie))
        parts.append(kTokenCookie + token);
    request.headers.set(kCookie, parts.join(QStringLiteral("; ")));
    // A relay host outside the configured endpoints gets the cookies but not this header.
    if (configured)
        request.headers.set(kFnosTokenHeader, token);
    request.extras.insert(kFnosTokenSent, true);
}

} // namespace

// Lists the addresses that count as this server: the configuration's own endpoints in their order,
// then the active and the p2p base URL where the same text is not there yet.
QStringList credentialEndpoints(const ServerConfig& config)
{
    QStringList endpoints = config.endpointUrls();
    if (!endpoints.contains(config.baseUrl))
        endpoints.append(config.baseUrl);
    if (config.p2pBaseUrl && !endpoints.contains(*config.p2pBaseUrl))
        endpoints.append(*config.p2pBaseUrl);
    return endpoints;
}

bool isNasRelayHost(const QUrl& url, const ServerConfig& config)
{
    // A blank id would leave just a dot and the domain to compare, so it is refused first.
    const QString id = trimText(config.fnosId.value_or(QString()));
    if (id.isEmpty() || !isHttps(url))
        return false;
    const QString host = url.host();
    // An address literal names no relay host, whatever its digits spell.
    if (host.isEmpty() || !QHostAddress(host).isNull())
        return false;
    const ServerDefaults defaults = ServerDefaults::current();
    for (const QString& domain : {defaults.primaryRelayDomain, defaults.secondaryRelayDomain}) {
        // The whole host must match: for the id abc that is abc, a dot and the domain, in any
        // letter case. A further label in front does not match.
        if (!domain.isEmpty() && host.compare(id + QLatin1Char('.') + domain, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool mayCarryNasToken(const QUrl& url, const ServerConfig& config)
{
    // Over plain http the token would reach whoever holds the address.
    return isHttps(url) && (config.isRelayMode || isNasRelayHost(url, config));
}

ServerSessionInterceptor::ServerSessionInterceptor(Ref ref, ServerConfig createdWith)
    : m_ref(std::move(ref))
    , m_createdWith(std::move(createdWith))
{
}

// None while the controller has no configuration. The failover path relies on that and does not
// fall back to the configuration this object was created with.
std::optional<ServerConfig> ServerSessionInterceptor::publishedConfig() const
{
    return m_ref.read(serverConfigControllerProvider.notifier())->currentConfig();
}

ServerConfig ServerSessionInterceptor::currentServerConfig() const
{
    return publishedConfig().value_or(m_createdWith);
}

template<class P>
void ServerSessionInterceptor::increase(const P& counter) const
{
    // Reads through the provider reference, so the caller must have checked mounted() first, as
    // both callers do.
    m_ref.read(counter.notifier())->update([](int generation) { return generation + 1; });
}

QCoro::Task<void> ServerSessionInterceptor::onRequest(HttpRequest request, HttpRequestHandler& handler)
{
    // After the client provider is gone its client is closed; nothing to add.
    if (!m_ref.mounted()) {
        handler.next(std::move(request));
        co_return;
    }
    // One copy serves the whole pass, so a configuration change during the wait below cannot mix
    // two servers' credentials in one request.
    const ServerConfig config = currentServerConfig();
    if (!request.isAbsolute())
        request.baseUrl = config.baseUrl;
    const QUrl url = request.url();
    const bool configured = isConfiguredEndpoint(url, config);

    // Stands before the skipAuthentication test, so a re-send marked that way also loses a bearer
    // token from an earlier pass.
    withdrawBearer(request);
    if (!Extras::isSet(request.extras, Extras::skipAuthentication)) {
        const auto store = m_ref.read(activeSessionAccessProvider);
        auto reading = store->read();
        const std::optional<ActiveSession> session = co_await reading;
        // A session alone is not enough: the target must be a configured endpoint and the session
        // must belong to this configuration. Otherwise this hook adds no bearer token.
        if (session && configured && sessionMatchesConfig(*session, config)) {
            request.headers.set(kAuthorization, QStringLiteral("Bearer ") + session->token);
            // These three records are what rejectSession compares with the state it finds after a
            // 401.
            request.extras.insert(Extras::authenticatedSessionToken, session->token);
            request.extras.insert(Extras::authenticatedServerScope, config.cacheScopeId());
            request.extras.insert(Extras::authenticatedRequestEndpoint, requestEndpoint(request));
        }
    }
    // Runs for requests that skip authentication too, since the NAS credentials are separate from
    // the app's session.
    applyNasCredentials(request, config, url, configured);
    handler.next(std::move(request));
}

QCoro::Task<void> ServerSessionInterceptor::onResponse(HttpResponse response, HttpResponseHandler& handler)
{
    // A pinned request brings its own Authorization header but skips authentication, so its answer
    // is not counted.
    if (m_ref.mounted() && !Extras::isSet(response.request.extras, Extras::skipAuthentication)
        && response.request.headers.contains(kAuthorization)) {
        increase(authenticatedRequestGenerationProvider);
    }
    handler.next(std::move(response));
    co_return;
}

QCoro::Task<void> ServerSessionInterceptor::onError(HttpException error, HttpErrorHandler& handler)
{
    // The request as this hook got it: a re-send starts from it.
    const HttpRequest request = error.request();
    const std::optional<int> status = error.status();
    // A request its closing client ended (the program quitting, the session
    // going away) is no failure to report.
    if (!error.endedByClientClose()) {
        DiagLog::error(kNetwork, QStringLiteral("request_failed"),
                       {.error = DiagLog::errorText(error),
                        .fields = {{QStringLiteral("method"), QString::fromLatin1(request.method)},
                                   {QStringLiteral("url"), request.url()},
                                   {QStringLiteral("type"), toName(error.kind())},
                                   {QStringLiteral("status"),
                                    status ? QString::number(*status) : QStringLiteral("none")}}});
    }
    // Without a mounted reference neither configuration nor session can be read, so the failure is
    // passed on as it came.
    if (!m_ref.mounted()) {
        handler.next(std::move(error));
        co_return;
    }

    if (shouldRetryAfterEndpointFailover(error)) {
        const auto controller = m_ref.read(serverConfigControllerProvider.notifier());
        // Names the endpoint this request was sent to, which may no longer be the active one.
        auto failingOver = controller->failoverActiveEndpoint(request.baseUrl);
        const bool moved = co_await failingOver;
        // Read again after the wait, because the failover changes the base URL.
        const std::optional<ServerConfig> current = m_ref.mounted() ? publishedConfig() : std::nullopt;
        // The endpoint moves either way, so the caller's next attempt goes to
        // the healthy one.
        if (moved && current && mayResendAfterFailover(error)) {
            DiagLog::warn(kNetwork, QStringLiteral("endpoint_failover_retry"),
                          {.fields = {{QStringLiteral("failedBaseUrl"), request.baseUrl}}});
            HttpRequest retry = request;
            // Keeps the re-send from starting another failover if it fails as well.
            retry.extras.insert(Extras::endpointFailoverRetried, true);
            retry.baseUrl = current->baseUrl;
            // Keeps the record in step with the new base URL; a request that went out without a
            // session token has no record and gets none.
            if (retry.extras.contains(Extras::authenticatedRequestEndpoint))
                retry.extras.insert(Extras::authenticatedRequestEndpoint, requestEndpoint(retry));
            std::optional<HttpException> retryFailure;
            try {
                auto resending = handler.client().fetch(std::move(retry));
                HttpResponse response = co_await resending;
                handler.resolve(std::move(response));
            } catch (const HttpException& failure) {
                // Once a re-send was made, the caller gets its failure instead of the first one.
                retryFailure = failure;
            }
            if (retryFailure) {
                DiagLog::error(kNetwork, QStringLiteral("endpoint_failover_retry_failed"),
                               {.error = DiagLog::errorText(*retryFailure),
                                .fields = {{QStringLiteral("url"), retryFailure->request().url()}}});
                handler.next(std::move(*retryFailure));
            }
            co_return;
        }
    }

    if (status == 401) {
        const ServerConfig config = currentServerConfig();
        // On a NAS a 401 is first answered by renewing the NAS token, once per request; the mark
        // set on the re-send ends the cycle.
        if (config.isFnos() && !Extras::isSet(request.extras, Extras::fnosTokenRetried)) {
            const auto refresher = m_ref.read(fnosSilentTokenRefresherProvider);
            auto refreshing = refresher->refresh(true);
            const bool refreshed = co_await refreshing;
            if (refreshed && m_ref.mounted()) {
                // The request hook puts the renewed token into the re-send.
                HttpRequest retry = request;
                retry.extras.insert(Extras::fnosTokenRetried, true);
                std::optional<HttpException> retryFailure;
                try {
                    auto resending = handler.client().fetch(std::move(retry));
                    HttpResponse response = co_await resending;
                    handler.resolve(std::move(response));
                    co_return;
                } catch (const HttpException& failure) {
                    // co_await is not allowed inside a catch handler, and a second 401 leads to
                    // the awaited rejectSession below, so the failure is stored and handled
                    // afterwards.
                    retryFailure = failure;
                }
                // Another failure, say a 500, replaces the original. A second 401 means the
                // renewal did not help, so control falls through to the session check with the
                // first request and error.
                if (retryFailure->status() != 401) {
                    handler.next(std::move(*retryFailure));
                    co_return;
                }
            }
        }
        if (m_ref.mounted() && !Extras::isSet(request.extras, Extras::keepSessionOnUnauthorized)) {
            auto rejecting = rejectSession(request);
            co_await rejecting;
        }
    }
    handler.next(std::move(error));
}

// Ends the session only if the one that earned the 401 is still current. The request is taken by
// value because a coroutine keeps such a parameter in its own frame across waits.
QCoro::Task<void> ServerSessionInterceptor::rejectSession(HttpRequest request)
{
    DiagLog::warn(kAuth, QStringLiteral("session_rejected"), {.fields = {{QStringLiteral("status"), 401}}});
    const auto store = m_ref.read(activeSessionAccessProvider);
    auto reading = store->read();
    const std::optional<ActiveSession> session = co_await reading;
    if (!m_ref.mounted())
        co_return;
    // Read after the wait, so the checks below use the configuration in force now and not the one
    // the request was sent with.
    const ServerConfig config = currentServerConfig();

    const QVariant recordedEndpoint = request.extras.value(Extras::authenticatedRequestEndpoint);
    // A request without a record got no bearer token from onRequest and does not match.
    const bool endpointMatches = isText(recordedEndpoint) && recordedEndpoint.toString() == config.baseUrl;
    DiagLog::warn(kAuth, QStringLiteral("session_rejected_endpoint_check"),
                  {.fields = {{QStringLiteral("request_endpoint"), safeEndpoint(recordedEndpoint)},
                              {QStringLiteral("current_endpoint"), safeEndpoint(config.baseUrl)},
                              {QStringLiteral("p2p_attached"), config.p2pBaseUrl && config.baseUrl == *config.p2pBaseUrl},
                              {QStringLiteral("endpoint_matches"), endpointMatches}}});

    // A 401 earned by an old token, another server or an endpoint that is no
    // longer active signs nobody out.
    const QVariant token = request.extras.value(Extras::authenticatedSessionToken);
    const QVariant scope = request.extras.value(Extras::authenticatedServerScope);
    // If the request carried token A and the user has since signed in again with token B, the
    // tokens differ and B stays.
    if (!session || !isText(token) || !isText(scope) || session->token != token.toString()
        || config.cacheScopeId() != scope.toString() || !endpointMatches || !sessionMatchesConfig(*session, config)) {
        co_return;
    }
    auto clearing = store->clear();
    co_await clearing;
    // Raised only after the store was cleared, so whoever reacts to it does not run ahead of the
    // clearing.
    if (m_ref.mounted())
        increase(unauthorizedGenerationProvider);
}

} // namespace velorune
