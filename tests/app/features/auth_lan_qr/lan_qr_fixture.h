/*
 * Supplies matching pieces for tests of the LAN authorisation: settings, a session, a
 * configuration and the text the last two turn into. The settings take the place of the machine's
 * interfaces, host name and clock, so results don't depend on where the tests run. Time stands
 * still until a test assigns a new value through the shared pointer.
 */
#pragma once

// Settings that keep the LAN authorisation on loopback with a clock the test
// moves, and a signed-in session to hand over.

#include "core/config/server_config.h"
#include "features/auth/data/lan_qr_authorization_settings.h"
#include "features/auth/domain/auth_session.h"

#include <QDateTime>
#include <QHostAddress>

#include <memory>

namespace velorune::testing {

// Milliseconds since the epoch, not seconds.
constexpr qint64 kLanQrStart = 1'700'000'000'000;

struct LanQrFixture {
    std::shared_ptr<QDateTime> now = std::make_shared<QDateTime>(QDateTime::fromMSecsSinceEpoch(kLanQrStart, Qt::UTC));

    LanQrAuthorizationSettings settings() const
    {
        LanQrAuthorizationSettings settings;
        // Port 0 lets the system pick a free port, so tests don't collide; the real number is
        // known only after binding.
        settings.port = 0;
        settings.lister = [] {
            return QList<LocalIpv4Address>{{QStringLiteral("lo"), QStringLiteral("lo"), QHostAddress(QHostAddress::LocalHost)}};
        };
        settings.hostName = [] { return QStringLiteral("test-pc"); };
        // Copies the pointer, not the time. Settings made earlier therefore follow later changes
        // to *now, and stay valid after the fixture is gone.
        settings.clock = [now = now] { return *now; };
        return settings;
    }

    qint64 nowMs() const { return now->toMSecsSinceEpoch(); }

    static AuthSession session()
    {
        return AuthSession{
            .token = QStringLiteral("tok-1"),
            .username = QStringLiteral("alice"),
            .baseUrl = QStringLiteral("http://192.168.1.20:8080"),
            .userId = QStringLiteral("u-1"),
            .role = QStringLiteral("admin"),
        };
    }

    static ServerConfig config()
    {
        ServerConfig config;
        config.baseUrl = QStringLiteral("http://192.168.1.20:8080");
        config.internalBaseUrl = QStringLiteral("http://192.168.1.20:8080");
        config.fnosToken = QStringLiteral("fn-tok");
        return config;
    }

    // The session map of session() and config().
    static QByteArray sessionMapText()
    {
        // Compared as text, so key order and the explicit nulls for unset fields matter. Change it
        // together with session() and config().
        return "{\"server_base_url\":\"http://192.168.1.20:8080\",\"internal_base_url\":\"http://192.168.1.20:8080\","
               "\"external_base_url\":null,\"token\":\"tok-1\",\"username\":\"alice\",\"user_id\":\"u-1\","
               "\"role\":\"admin\",\"status\":null,\"fnos_token\":\"fn-tok\",\"fnos_id\":null}";
    }
};

} // namespace velorune::testing
