#pragma once

#include <QString>

namespace velorune {

// The preference keys of the stored server configuration. The saved server
// profiles read them too.
struct ServerConfigKeys {
    static inline const QString baseUrl = QStringLiteral("server_base_url");
    static inline const QString activeBaseUrl = QStringLiteral("server_active_base_url");
    static inline const QString internalBaseUrl = QStringLiteral("server_internal_base_url");
    static inline const QString externalBaseUrl = QStringLiteral("server_external_base_url");
    static inline const QString identity = QStringLiteral("server_identity");
    static inline const QString fnosToken = QStringLiteral("server_fnos_token");
    static inline const QString fnosId = QStringLiteral("server_fnos_id");
    static inline const QString isRelayMode = QStringLiteral("server_is_relay_mode");
};

} // namespace velorune
