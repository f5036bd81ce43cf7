#pragma once

#include <QString>
#include <QVariantMap>

namespace velorune {

// The per-request extras that the shared client's interceptor reads and
// writes (HttpRequest::extras).
struct DioRequestExtras {
    // Set to true by callers: the request carries no stored session (sign-in,
    // registration, setup status, token identity).
    static inline const QString skipAuthentication = QStringLiteral("skip_authentication");
    // Set to true by callers of a companion service behind the server: the
    // request carries the session, but a 401 answer to it does not end the
    // session (the service may refuse for reasons of its own; a session the
    // server really refuses ends on the next request of the server's own).
    static inline const QString keepSessionOnUnauthorized = QStringLiteral("keep_session_on_unauthorized");
    // The session token put into the Authorization header.
    static inline const QString authenticatedSessionToken = QStringLiteral("authenticated_session_token");
    // The configuration's cache scope when the token was added.
    static inline const QString authenticatedServerScope = QStringLiteral("authenticated_server_scope");
    // The endpoint the authenticated request went to.
    static inline const QString authenticatedRequestEndpoint = QStringLiteral("authenticated_request_endpoint");
    // Already re-sent once after an endpoint failover.
    static inline const QString endpointFailoverRetried = QStringLiteral("endpoint_failover_retried");
    // Already re-sent once after a NAS token refresh.
    static inline const QString fnosTokenRetried = QStringLiteral("fnos_token_retried");

    // Whether the extra holds the boolean true (nothing else counts).
    static bool isSet(const QVariantMap& extras, const QString& key)
    {
        const QVariant value = extras.value(key);
        return value.typeId() == QMetaType::Bool && value.toBool();
    }
};

} // namespace velorune
