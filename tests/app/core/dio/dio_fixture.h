#pragma once

// The shared client in a state container over in-memory preferences, secure
// storage and session store, with a server configuration over stand-in
// servers on 127.0.0.1. Health checks are scripted, so the test decides which
// endpoint wins a probe and no health request reaches the stand-ins; the
// requests under test go over loopback to the stand-ins for real.

#include "support/scripted_validator.h"
#include "support/low_port_standin.h"
#include "core/async/shared_outcome.h"
#include "core/config/dio_server_connection_validator.h"
#include "core/config/server_config_controller.h"
#include "core/config/server_config_keys.h"
#include "core/config/server_defaults.h"
#include "core/diagnostics/diag_log.h"
#include "core/network/api_error.h"
#include "core/network/dio_provider.h"
#include "core/network/dio_request_extras.h"
#include "core/network/silent_token_refresher.h"
#include "core/platform/storage/in_memory_secure_storage.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/state/state.h"
#include "features/auth/data/auth_session_store.h"
#include "core/platform/storage/secure_storage_provider.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "standin-server/standin_server.h"
#include "support/await_task.h"
#include "support/diag_lines.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QStringList>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace velorune::testing {

// The path every test request goes to: the stand-in answers it with 200 and
// {"status":"ok"} unless a fault replaces the answer.
inline const QString kApiPath = QStringLiteral("/healthz");

// Relay domains that no test resolves.
inline ServerDefaults dioTestDefaults()
{
    return ServerDefaults{
        .primaryRelayDomain = QStringLiteral("relay-one.test"),
        .secondaryRelayDomain = QStringLiteral("relay-two.test"),
        .defaultServerUrl = QStringLiteral("http://127.0.0.1:9"),
    };
}


// Records each call; before answering, optionally hands the configuration a
// renewed NAS token, as the real refresher does.
class FakeRefresher final : public FnosSilentRefresher {
public:
    QCoro::Task<bool> refresh(bool force) override;

    bool answer = false;
    std::optional<QString> renewTo;
    std::function<void()> onRefresh;
    std::function<std::shared_ptr<ServerConfigController>()> controller;
    QList<bool> calls;
};

// The active session only, in memory: what the client needs of the session
// store (read and clear), with the clears counted.
class MemorySessionStore final : public AuthSessionStore {
public:
    QCoro::Task<std::optional<AuthSession>> read() override;
    QCoro::Task<void> write(AuthSession session) override;
    QCoro::Task<void> clear() override;
    QCoro::Task<std::optional<AuthSession>> activate(QString, std::optional<QString>, QString) override;
    QCoro::Task<void> removeSavedAccount(AuthSession) override;
    QCoro::Task<QList<AuthSession>> listAll() override;

    std::optional<AuthSession> active;
    int clears = 0;
};

// A stand-in server on 127.0.0.1 below port 32768: the configuration takes a
// loopback URL with a higher port for a tunnel endpoint and never keeps it.
inline std::unique_ptr<standin::StandinServer> startServer(const QString& pathPrefix)
{
    return testing::startLowPortStandin(pathPrefix);
}

struct Outcome {
    std::optional<HttpResponse> response;
    std::optional<HttpException> failure;

    int status() const
    {
        if (response)
            return response->status;
        return failure ? failure->status().value_or(0) : 0;
    }
};

// An HTTPS server on 127.0.0.1 below port 32768 whose self-made certificate
// this process trusts while the server lives: it records the headers of each
// request (names lower-case) and answers {"status":"ok"}, or with the
// statuses queued by answerNext first.
class TlsRecordingServer {
public:
    TlsRecordingServer();
    ~TlsRecordingServer();
    TlsRecordingServer(const TlsRecordingServer&) = delete;
    TlsRecordingServer& operator=(const TlsRecordingServer&) = delete;

    // Empty on success.
    QString start();
    QString baseUrl() const;
    QList<QHash<QByteArray, QByteArray>> requests() const;
    void answerNext(int status);

private:
    struct State;
    std::unique_ptr<State> d;
};

// Server A (the active endpoint), server B (the other configured endpoint)
// and an outsider that the configuration does not name.
struct DioSetup {
    bool relayMode = false;
    std::optional<QString> fnosToken;
    ServerDefaults defaults = dioTestDefaults();
    // Stored as the external address instead of B's.
    std::optional<QString> externalUrl;
};

struct DioFixture {
    explicit DioFixture(DioSetup setup = {});
    ~DioFixture();

    std::shared_ptr<ServerConfigController> controller();
    // Loads the configuration (on A, the first healthy candidate).
    ServerConfig load();
    ServerConfig config();
    std::shared_ptr<HttpClient> dio();

    // Signs a user in on the current server, as the authentication controller would.
    AuthSession signIn(const QString& token = QStringLiteral("tok-1"));
    void writeSession(const AuthSession& session) { sessions->active = session; }
    std::optional<AuthSession> storedSession() const { return sessions->active; }

    int unauthorized();
    int authenticated();

    Outcome send(HttpRequest request);
    Outcome get(const QString& path = kApiPath, QVariantMap extras = {});
    // Starts a request and gives back the task, for tests that act while it is in flight.
    QCoro::Task<HttpResponse> start(const QString& path = kApiPath);
    static Outcome finish(QCoro::Task<HttpResponse>& task);

    ScopedServerDefaults defaults;
    std::unique_ptr<standin::StandinServer> a;
    std::unique_ptr<standin::StandinServer> b;
    std::unique_ptr<standin::StandinServer> outsider;
    std::shared_ptr<InMemorySharedPreferences> preferences;
    std::shared_ptr<InMemorySecureStorage> secureStorage;
    std::shared_ptr<ScriptedValidator> health;
    std::shared_ptr<FakeRefresher> refresher;
    std::shared_ptr<MemorySessionStore> sessions;
    ProviderContainer container;
};

inline standin::Fault answer(int status, int times = -1)
{
    return standin::Fault{.status = status,
                          .body = QByteArray("{\"error\":\"scripted\"}"),
                          .contentType = "application/json",
                          .times = times};
}

inline QList<standin::RecordedRequest> apiRequests(const standin::StandinServer& server)
{
    return server.requestsTo(kApiPath);
}

} // namespace velorune::testing
