#include "features/auth/data/lan_qr_authorization_sender.h"

#include "core/diagnostics/diag_log.h"
#include "core/network/http/http_client.h"
#include "core/network/lan_ipv4_address.h"
#include "core/network/lan_qr_crypto.h"
#include "core/util/json_read.h"
#include "features/auth/data/qr_session_envelope.h"

#include <QHostAddress>
#include <QUrl>

namespace velorune {
namespace {

const QString kModule = QStringLiteral("auth");

OrderedJsonValue optionalText(const std::optional<QString>& value)
{
    return value ? OrderedJsonValue(*value) : OrderedJsonValue(nullptr);
}

// The body's text form as the failure shows it: decoded JSON in its text
// form, anything else as it came.
QString bodyText(const HttpResponse& response)
{
    if (const auto* json = std::get_if<QJsonValue>(&response.data))
        return jsonValueText(*json);
    if (const auto* text = std::get_if<QString>(&response.data))
        return *text;
    if (const auto* bytes = std::get_if<QByteArray>(&response.data))
        return QString::fromUtf8(*bytes);
    return QString();
}

} // namespace

LanQrCallbackRefused::LanQrCallbackRefused()
    : FormatError(QStringLiteral("回调地址不是局域网内的 HTTP 授权地址，已拒绝发送登录信息。"))
{
}

LanQrAuthorizationRejected::LanQrAuthorizationRejected(int status, const QString& body)
    : AppException(QStringLiteral("授权失败（HTTP %1）：%2").arg(status).arg(body))
    , m_status(status)
{
}

bool isAllowedLanQrCallback(const QString& callbackUrl)
{
    const QUrl url(callbackUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1StringView("http")
        || url.path(QUrl::FullyEncoded) != QLatin1StringView("/authorize"))
        return false;
    // QUrl writes every IPv4 form ("10.1", "0x7f.1") as the dotted quad it
    // names, and the request goes to that same address. Host names are
    // refused: what they resolve to is not known here.
    const QString host = url.host(QUrl::FullyEncoded);
    QHostAddress address;
    if (!address.setAddress(host) || address.protocol() != QAbstractSocket::IPv4Protocol
        || address.toString() != host)
        return false;
    // The requesting side advertises only such an address (findLocalLanIp).
    return isLanCallbackAddress(address);
}

QString lanQrCallbackHost(const AuthLanQrPayload& payload)
{
    return QUrl(payload.callbackUrl, QUrl::StrictMode).host();
}

OrderedJsonObject lanQrSessionMap(const AuthSession& session, const std::optional<ServerConfig>& config)
{
    const auto fromConfig = [&config](std::optional<QString> ServerConfig::*field) -> OrderedJsonValue {
        return config ? optionalText((*config).*field) : OrderedJsonValue(nullptr);
    };
    return OrderedJsonObject{
        {QStringLiteral("server_base_url"), session.baseUrl},
        {QStringLiteral("internal_base_url"), fromConfig(&ServerConfig::internalBaseUrl)},
        {QStringLiteral("external_base_url"), fromConfig(&ServerConfig::externalBaseUrl)},
        {QStringLiteral("token"), session.token},
        {QStringLiteral("username"), session.username},
        {QStringLiteral("user_id"), optionalText(session.userId)},
        {QStringLiteral("role"), optionalText(session.role)},
        {QStringLiteral("status"), optionalText(session.status)},
        {QStringLiteral("fnos_token"), fromConfig(&ServerConfig::fnosToken)},
        {QStringLiteral("fnos_id"), fromConfig(&ServerConfig::fnosId)},
    };
}

QCoro::Task<void> sendLanQrAuthorization(AuthSession session, std::optional<ServerConfig> config,
                                         AuthLanQrPayload payload, LanQrAuthorizationSettings settings)
{
    if (!isAllowedLanQrCallback(payload.callbackUrl)) {
        DiagLog::warn(kModule, QStringLiteral("lan_qr_callback_refused"),
                      {.fields = {{QStringLiteral("host"), lanQrCallbackHost(payload)}}});
        throw LanQrCallbackRefused();
    }
    const X25519KeyPair keyPair = X25519KeyPair::generate();
    const QString envelope = encryptQrSessionEnvelope(keyPair, payload.publicKey, lanQrSessionMap(session, config));
    const OrderedJsonObject body{
        {QStringLiteral("id"), payload.id},
        {QStringLiteral("challenge"), payload.challenge},
        {QStringLiteral("confirm_code"), confirmCodeForChallenge(payload.challenge)},
        {QStringLiteral("encrypted"), envelope},
    };

    // A plain client of its own: no base URL, no token, no interceptors.
    // The client has no separate send phase, so the send limit bounds
    // connecting and sending the request.
    HttpClientOptions options;
    options.connectTimeout = settings.sendTimeout;
    options.receiveTimeout = settings.receiveTimeout;
    options.acceptStatus = [](int) { return true; };
    // A redirect would carry the session to an address that was never checked.
    options.followRedirects = false;
    options.responseType = HttpResponseType::json;
    // The other device answers with a small JSON object.
    options.maxResponseBytes = 64 * 1024;
    options.deadline = settings.sendTimeout + settings.receiveTimeout;
    const HttpClient client(options);

    HttpRequest request;
    request.method = "POST";
    request.path = QUrl(payload.callbackUrl, QUrl::StrictMode).toString(QUrl::FullyEncoded);
    request.body = HttpRawBody{body.toCompactJson(), "application/json"};
    request.headers.set(QStringLiteral("Accept"), QStringLiteral("application/json"));
    auto sending = client.fetch(std::move(request));
    const HttpResponse response = co_await sending;
    if (response.status != 200) {
        DiagLog::warn(kModule, QStringLiteral("lan_qr_authorization_rejected"),
                      {.fields = {{QStringLiteral("status"), response.status}}});
        throw LanQrAuthorizationRejected(response.status, bodyText(response));
    }
}

} // namespace velorune
