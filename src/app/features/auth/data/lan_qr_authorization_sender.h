#pragma once

// The authorising side of the LAN device authorisation: after the user
// confirmed, hand the signed-in session to the device that showed the QR code.

#include "core/config/server_config.h"
#include "core/util/errors.h"
#include "core/util/ordered_json.h"
#include "features/auth/data/lan_qr_authorization_settings.h"
#include "features/auth/domain/auth_lan_qr_payload.h"
#include "features/auth/domain/auth_session.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace velorune {

// The QR code's callback is not a plain-HTTP "/authorize" address on a
// private or loopback IPv4 address, so the session is not sent there.
class LanQrCallbackRefused : public FormatError {
public:
    LanQrCallbackRefused();
};

// The other device answered, but not with 200: "授权失败（HTTP <status>）：<body>".
class LanQrAuthorizationRejected : public AppException {
public:
    LanQrAuthorizationRejected(int status, const QString& body);
    int status() const noexcept { return m_status; }

private:
    int m_status;
};

// Whether the session may go to `callbackUrl`: scheme "http", a host that is a
// literal IPv4 address in 10/8, 172.16/12, 192.168/16 or 127/8, and the path
// "/authorize". A QR code is outside input; a session token must not be sent
// to just any address it names.
bool isAllowedLanQrCallback(const QString& callbackUrl);

// The host of the payload's callback URL, to show in the confirmation dialogs
// (empty when the URL has none).
QString lanQrCallbackHost(const AuthLanQrPayload& payload);

// The session map sealed into the envelope: "server_base_url",
// "internal_base_url", "external_base_url", "token", "username", "user_id",
// "role", "status", "fnos_token", "fnos_id", in this order; absent values
// (and every configuration value without a configuration) are null.
OrderedJsonObject lanQrSessionMap(const AuthSession& session, const std::optional<ServerConfig>& config);

// Seals the session for the payload's public key with a new key pair and
// posts {"id","challenge","confirm_code","encrypted"} to the callback URL
// (standard confirm code always). Throws LanQrCallbackRefused before anything
// is made or sent when the callback is not allowed, LanQrAuthorizationRejected
// for an answer other than 200, HttpException when no answer came in time,
// FormatError or LanQrCryptoError for an unusable public key.
QCoro::Task<void> sendLanQrAuthorization(AuthSession session, std::optional<ServerConfig> config,
                                         AuthLanQrPayload payload, LanQrAuthorizationSettings settings = {});

} // namespace velorune
