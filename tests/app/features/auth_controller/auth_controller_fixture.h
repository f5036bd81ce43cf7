#pragma once

// The authentication controller in a state container over in-memory
// preferences and secure storage, talking through the real shared client and
// authentication API to stand-in servers on 127.0.0.1. The account-change
// hook and the NAS token refresher are recording fakes.

#include "support/low_port_standin.h"
#include "core/async/shared_outcome.h"
#include "core/config/dio_server_connection_validator.h"
#include "core/config/server_config_controller.h"
#include "core/config/server_config_keys.h"
#include "core/config/server_defaults.h"
#include "core/diagnostics/diag_log.h"
#include "core/network/api_error.h"
#include "core/network/dio_provider.h"
#include "core/network/media_access_token.h"
#include "core/network/silent_token_refresher.h"
#include "core/platform/storage/in_memory_secure_storage.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/state/state.h"
#include "features/auth/application/auth_controller.h"
#include "features/auth/application/auth_runtime_detach.h"
#include "features/auth/data/auth_session_store.h"
#include "features/auth/data/dio_auth_api.h"
#include "core/platform/storage/secure_storage_provider.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "standin-server/standin_server.h"
#include "support/await_task.h"
#include "support/diag_lines.h"

#include <QRandomGenerator>
#include <QTest>

#include <memory>
#include <optional>
#include <stdexcept>

namespace velorune::testing {

// A stand-in server on 127.0.0.1 below port 32768 (loopback URLs on higher
// ports are tunnel endpoints, which the configuration never keeps). The
// same object can stop and start again on its port, keeping its accounts.
inline std::unique_ptr<standin::StandinServer> startStandin()
{
    return testing::startLowPortStandin();
}

// Records each call of the account-change hook; while held, the hook waits
// until release().
struct DetachProbe {
    int calls = 0;
    bool waiting = false;
    std::optional<SharedOutcome<void>> gate;

    void hold() { gate = SharedOutcome<void>(); }
    void release()
    {
        if (!gate)
            return;
        SharedOutcome<void> opened = *gate;
        gate.reset();
        opened.setValue();
    }
};

QCoro::Task<void> runDetachProbe(std::shared_ptr<DetachProbe> probe);

class RecordingFnosRefresher final : public FnosSilentRefresher {
public:
    QCoro::Task<bool> refresh(bool force) override;

    QList<bool> forced;
    bool answer = true;
};

inline const QDateTime kNow = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);

// No timer fires during a test unless the test asks for it.
inline AuthControllerSettings quietSettings()
{
    return AuthControllerSettings{
        .mediaTokenRefreshInterval = std::chrono::minutes(10),
        .mediaTokenRetryDelay = std::chrono::minutes(10),
        .fnosTokenRefreshInterval = std::chrono::minutes(10),
        .logoutTimeout = std::chrono::seconds(2),
        .clock = [] { return kNow; },
    };
}

struct AuthFixtureOptions {
    // The configured server; empty: nothing stored (the built-in default).
    QString serverBaseUrl;
    QString externalBaseUrl;
    // The built-in default server.
    QString defaultServerUrl = QStringLiteral("http://127.0.0.1:9");
    AuthControllerSettings settings = quietSettings();
    QHash<QString, QString> secrets;
};

struct AuthFixture {
    explicit AuthFixture(AuthFixtureOptions options);
    ~AuthFixture();

    static PreferenceMap seed(const AuthFixtureOptions& options);

    // The server configuration, loaded (and probed) first when needed.
    ServerConfig config();
    std::shared_ptr<AuthController> controller();
    // Starts the controller (when not started) and waits for its start-up.
    AuthState loaded();
    AsyncValue<AuthState> value();
    AuthState state();
    std::optional<AuthSession> session();
    bool isSignedIn(const QString& username, AuthConnectionState connection = AuthConnectionState::online);
    bool isSignedOut();

    std::shared_ptr<AuthSessionStore> store();
    std::optional<AuthSession> activeSession();
    QStringList accountNames();
    std::shared_ptr<AuthApi> api();

    // The current state and every state published from now on, in order.
    void record();

    ScopedServerDefaults defaults;
    std::shared_ptr<InMemorySharedPreferences> preferences;
    std::shared_ptr<InMemorySecureStorage> secureStorage;
    std::shared_ptr<DetachProbe> probe;
    std::shared_ptr<RecordingFnosRefresher> refresher;
    ProviderContainer container;
    ProviderSubscription subscription;
    QList<AsyncValue<AuthState>> history;
};

// A session of a user of `server` as the store keeps it, scoped to `config`.
inline AuthSession storedSession(const QString& token, const QString& username, const ServerConfig& config)
{
    AuthSession session;
    session.token = token;
    session.username = username;
    session.baseUrl = config.baseUrl;
    session.serverScopeId = config.cacheScopeId();
    session.offlineCredential = token;
    return session;
}

// The error an awaited task ended with; none when it succeeded.
template<class E, class T>
std::optional<E> failureOf(QCoro::Task<T> task)
{
    try {
        awaitTask(task);
    } catch (const E& error) {
        return error;
    }
    return std::nullopt;
}

// A full round trip to the server through a client of its own: the event loop
// turns long enough for any request a pending operation had started to
// reach the server.
void roundTrip(const standin::StandinServer& server);

} // namespace velorune::testing
