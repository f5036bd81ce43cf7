#pragma once

// The server configuration controller in a state container over in-memory
// preferences and secure storage, with either the real health check (against
// stand-in servers on 127.0.0.1) or a scripted validator that sends nothing.

#include "support/scripted_validator.h"
#include "support/low_port_standin.h"
#include "core/async/shared_outcome.h"
#include "core/config/dio_server_connection_validator.h"
#include "core/config/server_config_controller.h"
#include "core/config/server_config_keys.h"
#include "core/config/server_defaults.h"
#include "core/diagnostics/diag_log.h"
#include "core/network/api_error.h"
#include "core/network/nas/fnos_relay_settings.h"
#include "core/platform/storage/in_memory_secure_storage.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/state/state.h"
#include "core/platform/storage/secure_storage_provider.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "standin-server/standin_server.h"
#include "support/await_task.h"
#include "support/diag_lines.h"

#include <QRandomGenerator>
#include <QSet>
#include <QStringList>
#include <QTest>

#include <memory>
#include <optional>
#include <stdexcept>

namespace velorune::testing {

// Relay domains that no test resolves: URLs on them are only ever handed to
// the scripted validator. The default server is a closed loopback port.
inline ServerDefaults testServerDefaults()
{
    return ServerDefaults{
        .primaryRelayDomain = QStringLiteral("relay-one.test"),
        .secondaryRelayDomain = QStringLiteral("relay-two.test"),
        .defaultServerUrl = QStringLiteral("http://127.0.0.1:9"),
    };
}


// Health checks with short time-outs, so a dead endpoint fails fast.
inline std::shared_ptr<DioServerConnectionValidator> fastValidator()
{
    return std::make_shared<DioServerConnectionValidator>(DioServerConnectionValidatorOptions{
        .connectTimeout = std::chrono::milliseconds(1000),
        .receiveTimeout = std::chrono::milliseconds(1000),
    });
}

struct ControllerFixture {
    explicit ControllerFixture(PreferenceMap seed = {},
                               std::shared_ptr<ServerConnectionValidator> validatorToUse = fastValidator(),
                               QHash<QString, QString> secrets = {})
        : defaults(testServerDefaults())
        , relaySettings(FnosRelaySettings{})
        , preferences(InMemorySharedPreferences::create(std::move(seed)))
        , secureStorage(std::make_shared<InMemorySecureStorage>(std::move(secrets)))
        , validator(std::move(validatorToUse))
        , container({overrideWithValue(sharedPreferencesProvider, std::shared_ptr<SharedPreferences>(preferences)),
                     overrideWithValue(secureStorageProvider, std::shared_ptr<SecureStorage>(secureStorage)),
                     overrideWithValue(serverConnectionValidatorProvider, validator)})
    {
    }

    std::shared_ptr<ServerConfigController> controller()
    {
        return container.read(serverConfigControllerProvider.notifier());
    }

    // Starts the load (when it has not started) and waits for it.
    ServerConfig loaded() { return awaitTask(container.read(serverConfigControllerProvider.future())); }

    // The configuration now published.
    ServerConfig published()
    {
        const auto config = controller()->currentConfig();
        if (!config)
            throw std::runtime_error("no configuration published");
        return *config;
    }

    QString stored(const QString& key) const { return preferences->getString(key).value_or(QStringLiteral("<absent>")); }

    std::optional<QString> storedToken()
    {
        return awaitTask(secureStorage->read(ServerConfigKeys::fnosToken));
    }

    ScopedServerDefaults defaults;
    ScopedFnosRelaySettings relaySettings;
    std::shared_ptr<InMemorySharedPreferences> preferences;
    std::shared_ptr<InMemorySecureStorage> secureStorage;
    std::shared_ptr<ServerConnectionValidator> validator;
    ProviderContainer container;
};

// A stand-in server on 127.0.0.1; base URL with an optional path prefix. Its
// port is below 32768: loopback URLs with higher ports are tunnel endpoints,
// which the configuration never keeps.
inline std::unique_ptr<standin::StandinServer> startServer(const QString& pathPrefix = {})
{
    return testing::startLowPortStandin(pathPrefix);
}

// The base URL of a loopback port where nothing listens (a stopped server's).
inline QString deadBaseUrl()
{
    auto server = startServer();
    const QString url = server->baseUrl();
    server->stop();
    return url;
}

inline int healthChecks(const standin::StandinServer& server)
{
    return int(server.requestsTo(QStringLiteral("/healthz")).size());
}

} // namespace velorune::testing
