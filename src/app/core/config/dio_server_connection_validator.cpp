/*
 * Checks that an address answers as a healthy server by requesting its "healthz" path once and
 * judging the reply. validate() builds the request with its cookies and token header, fetches it,
 * and hands an arrived answer to judge(), which returns on success and throws otherwise. A failed
 * fetch leaves as an ApiError conversion, a bad answer as a ServerHealthCheckException, so callers
 * can tell the two apart. The provider at the end ties the client's life to its own disposal.
 */
#include "core/config/dio_server_connection_validator.h"

#include "core/config/server_config.h"
#include "core/config/server_health_check_exception.h"
#include "core/config/server_url.h"
#include "core/diagnostics/diag_log.h"
#include "core/network/api_error.h"
#include "core/network/nas/fnos_connect_resolver.h"
#include "core/network/server_session_interceptor.h"
#include "core/util/json_read.h"

#include <QJsonObject>

namespace velorune {
namespace {

const QString kModule = QStringLiteral("network");

HttpClientOptions clientOptions(const DioServerConnectionValidatorOptions& options)
{
    HttpClientOptions client;
    client.connectTimeout = options.connectTimeout;
    client.receiveTimeout = options.receiveTimeout;
    // An error page of a proxy or a 404 can still carry the health answer.
    client.acceptStatus = [](int status) { return status < 500; };
    // Redirects must arrive as plain answers, because judge() looks for 301 and 302 itself.
    client.followRedirects = false;
    client.responseType = HttpResponseType::json;
    // A health answer is a few bytes of JSON; anything that answers with more,
    // or takes longer than both phases together, is not a server of ours.
    client.maxResponseBytes = 64 * 1024;
    // With the default options this is 4000 + 5000 = 9000 ms for the whole request.
    client.deadline = options.connectTimeout + options.receiveTimeout;
    return client;
}

HttpHeaders healthHeaders(const QString& baseUrl, const std::optional<QString>& fnosToken)
{
    // The configuration this address would get: the token only where the
    // shared client would send it too.
    const ServerConfig target{.baseUrl = baseUrl,
                              .isRelayMode = isOnRelayDomain(baseUrl),
                              .fnosToken = fnosToken,
                              .fnosId = FnosConnectResolver::extractFnosId(baseUrl)};
    // An absent or empty token, or an address that mayCarryNasToken() refuses, sends neither the
    // token cookies nor the X-Fnos-Token header; the relay cookie doesn't depend on this.
    const bool hasToken = fnosToken && !fnosToken->isEmpty() && mayCarryNasToken(QUrl(baseUrl), target);
    QStringList cookies;
    if (isOnRelayDomain(baseUrl))
        cookies << QStringLiteral("mode=relay");
    // On a relay address with token "abc" the Cookie header becomes "mode=relay; fnos-token=abc;
    // token=abc".
    if (hasToken)
        cookies << QStringLiteral("fnos-token=") + *fnosToken << QStringLiteral("token=") + *fnosToken;
    HttpHeaders headers;
    if (!cookies.isEmpty())
        headers.set(QStringLiteral("Cookie"), cookies.join(QStringLiteral("; ")));
    if (hasToken)
        headers.set(QStringLiteral("X-Fnos-Token"), *fnosToken);
    return headers;
}

DiagFields baseUrlField(const QString& baseUrl)
{
    return {{QStringLiteral("baseUrl"), baseUrl}};
}

// The body as text when it was not decoded as a JSON object or array.
std::optional<QString> bodyText(const HttpResponse& response)
{
    if (const auto* text = std::get_if<QString>(&response.data))
        return *text;
    // A JSON body that is one bare string counts as text too, so the "invalid token" search in
    // judge() covers both forms.
    if (const auto* json = std::get_if<QJsonValue>(&response.data); json && json->isString())
        return json->toString();
    return std::nullopt;
}

// Judges an answer that arrived with a status below 500.
void judge(const QString& baseUrl, const HttpResponse& response)
{
    // Only these two codes are refused here; another status below 500, such as 307, is judged by
    // its body.
    if (response.status == 301 || response.status == 302) {
        DiagLog::warn(kModule, QStringLiteral("health_check_redirect_rejected"),
                      {.fields = {{QStringLiteral("baseUrl"), baseUrl},
                                  {QStringLiteral("location"), response.headers.value(QStringLiteral("Location"))}}});
        throw ServerHealthCheckException(ServerHealthCheckFailure::invalidResponse);
    }
    // Tested before the object check, since a text body would otherwise end as a plain
    // invalidResponse. An object that mentions "invalid token" in a field doesn't match, because
    // bodyText() gives nothing for objects.
    if (const auto text = bodyText(response); text && text->contains(QStringLiteral("invalid token"))) {
        DiagLog::warn(kModule, QStringLiteral("health_check_fnos_relay_auth_required"),
                      {.fields = baseUrlField(baseUrl)});
        throw ServerHealthCheckException(ServerHealthCheckFailure::fnosRelayAuthRequired,
                                         QStringLiteral("fnos_relay_auth_required"));
    }
    if (response.hasJson() && response.json().isObject()) {
        const QJsonObject body = response.json().toObject();
        if (!body.contains(QStringLiteral("status"))) {
            DiagLog::warn(kModule, QStringLiteral("health_check_missing_status"), {.fields = baseUrlField(baseUrl)});
            throw ServerHealthCheckException(ServerHealthCheckFailure::invalidResponse);
        }
        const QJsonValue status = body.value(QStringLiteral("status"));
        // The match is exact: "OK" or the boolean true falls through to unexpectedStatus, with the
        // received value as its text.
        if (status.isString() && status.toString() == QLatin1String("ok"))
            return;
        const QString statusText = jsonValueText(status);
        DiagLog::warn(kModule, QStringLiteral("health_check_unexpected_status"),
                      {.fields = {{QStringLiteral("baseUrl"), baseUrl}, {QStringLiteral("status"), statusText}}});
        throw ServerHealthCheckException(ServerHealthCheckFailure::unexpectedStatus, statusText);
    }
    // Arrays, empty bodies and text without the token message end here.
    DiagLog::warn(kModule, QStringLiteral("health_check_invalid_response"), {.fields = baseUrlField(baseUrl)});
    throw ServerHealthCheckException(ServerHealthCheckFailure::invalidResponse);
}

} // namespace

DioServerConnectionValidator::DioServerConnectionValidator(DioServerConnectionValidatorOptions options)
    : m_client(clientOptions(options))
{
}

QCoro::Task<void> DioServerConnectionValidator::validate(QString baseUrl, std::optional<QString> fnosToken)
{
    HttpRequest request;
    request.path = buildServerUri(baseUrl, {QStringLiteral("healthz")}).toString(QUrl::FullyEncoded);
    request.headers = healthHeaders(baseUrl, fnosToken);
    request.redirects = HttpRedirectPolicy::manual;

    // The client is a shared handle: the request keeps it alive on its own.
    const HttpClient client = m_client;
    std::optional<HttpResponse> response;
    std::exception_ptr failure;
    try {
        auto fetching = client.fetch(std::move(request));
        response = co_await fetching;
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed fetch leaves response empty, so this branch must throw before *response is read
    // below.
    if (failure) {
        DiagLog::warn(kModule, QStringLiteral("health_check_failed"),
                      {.error = DiagLog::errorText(failure), .fields = baseUrlField(baseUrl)});
        throw ApiError::fromObject(failure);
    }
    // Called outside the try block, so the exceptions of judge() reach the caller unchanged
    // instead of being logged as health_check_failed and converted.
    judge(baseUrl, *response);
}

void DioServerConnectionValidator::close(bool force)
{
    m_client.close(force);
}

const Provider<std::shared_ptr<ServerConnectionValidator>> serverConnectionValidatorProvider(
    QStringLiteral("serverConnectionValidatorProvider"), [](Ref& ref) -> std::shared_ptr<ServerConnectionValidator> {
        auto validator = std::make_shared<DioServerConnectionValidator>();
        // The callback holds its own shared_ptr, so the validator still exists when disposal
        // closes it.
        ref.onDispose([validator] { validator->close(true); });
        return validator;
    });

} // namespace velorune
