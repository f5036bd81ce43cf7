#pragma once

#include "core/async/shared_task.h"
#include "core/config/server_config.h"
#include "core/state/async_notifier.h"
#include "core/state/state_provider.h"
#include "core/async/liveness.h"
#include "features/auth/application/auth_controller_settings.h"
#include "features/auth/data/auth_api_records.h"
#include "features/auth/domain/auth_state.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class QTimer;

namespace velorune {

class AuthSessionStore;

// The sign-in state machine: owns the one AuthState that tells the
// application whether somebody is signed in, as whom, and whether the server
// has confirmed it.
//
// At start the stored session lets the user in at once (offline) while it is
// checked in the background; a confirmed 401 of the shared client signs out,
// and its first successful authenticated request turns an offline session
// online. Every change of account awaits authRuntimeDetachProvider first.
//
// Operations that change the account may overlap: each one that started
// later makes the earlier ones stop at their next wait, before they store or
// publish anything, so the latest request wins. Background work (the
// verification of a restored session, a media token fetched for an earlier
// session) re-checks that the server and account are still the ones it
// started with, and drops its result otherwise.
//
// Sign-in failures (ApiError, the server configuration's errors, the texts
// below) reach the caller, and the state stays as it was; background steps
// never fail outward.
class AuthController final : public AsyncNotifier<AuthState>, public std::enable_shared_from_this<AuthController> {
public:
    AuthController();
    ~AuthController() override;

    // Start-up: signed out on the built-in default server; the stored session
    // of this server offline at once; otherwise the server's answer.
    QCoro::Task<AuthState> build() override;

    // Password sign-in. Throws ApiError "请输入用户名和密码" for a blank user
    // name or an empty password, before any request.
    QCoro::Task<void> login(QString password, QString username);
    // Creates the first administrator, then signs in as it.
    QCoro::Task<void> registerAdmin(QString password, QString username);

    // Sign-in with a token from a login QR code: moves to `serverUrl` (it must
    // pass the health check) and asks who the token belongs to. A token the
    // server refuses fails with its ApiError; when the server does not answer
    // the sign-in goes on with `username` (else "User").
    QCoro::Task<void> loginWithToken(QString serverUrl, QString token, std::optional<QString> username = std::nullopt);
    QCoro::Task<void> completeQRLogin(AuthResult result);

    // Sign-in with the session map another device handed over on the LAN
    // ("server_base_url", "internal_base_url", "external_base_url", "token",
    // "username", "user_id", "role", "status", "fnos_token"). Throws
    // FormatError "授权数据缺少服务器地址或令牌。" without server address or token.
    QCoro::Task<void> restoreSessionFromQrData(QJsonObject data);

    // Signs out and forgets the active account; the server is told in the
    // background, for at most the logout time-out.
    QCoro::Task<void> logout();
    // Signs out to let another account sign in; every stored account stays.
    QCoro::Task<void> prepareAccountLogin();
    // Makes a stored account the signed-in one, offline until the server
    // confirms it. Throws StateError "Saved account not found.".
    QCoro::Task<void> switchToSavedAccount(AuthSession session);

    // New server addresses (ServerConfigController::setServerAddresses, whose
    // failures pass on); the signed-in session moves to the new configuration.
    QCoro::Task<void> configureServerAddresses(std::optional<QString> internalBaseUrl,
                                               std::optional<QString> externalBaseUrl,
                                               std::optional<QString> fnosToken = std::nullopt);

    // Asks whether the server is set up (failures pass on); while signed out
    // the state follows the answer.
    QCoro::Task<bool> refreshServerInitialization();
    // Asks the server, with the session's token, whether the session is still
    // signed in; true (and online) when it is. Never fails.
    QCoro::Task<bool> refreshCurrentSession();
    // The application is in front again: renew the media token and the NAS token.
    QCoro::Task<void> handleAppResumed();
    // Renews the NAS token (not forced); true when it is fresh.
    QCoro::Task<bool> silentRefreshFnosAuth();

private:
    struct Operation {
        std::uint64_t id = 0;
        LivenessToken alive;
    };

    // Account operations
    Operation beginAccountOperation();
    bool isCurrent(const Operation& operation) const;
    QCoro::Task<void> detachRuntime();
    // What every account operation starts with: the runtime detached from the
    // old session, then (unless a newer operation took over: false) the token
    // refresh timers stopped when asked and the media token dropped.
    QCoro::Task<bool> enterAccountOperation(Operation operation, bool stopTokenTimers);
    QCoro::Task<void> authenticate(QString password, bool registerFirst, QString username);
    QCoro::Task<void> completeTokenLogin(Operation operation, AuthResult result);
    QCoro::Task<void> completeSignIn(Operation operation, AuthSession session, ServerConfig config,
                                     bool refreshFnosNow);

    // Start-up and verification
    QCoro::Task<std::optional<AuthSession>> sessionForConfig(ServerConfig config, std::optional<AuthSession> stored);
    QCoro::Task<AuthState> loadOnlineAuthState(ServerConfig config, std::optional<AuthSession> session);
    QCoro::Task<void> verifyCachedSession(ServerConfig config, AuthSession session);
    // The store's active session, or none when this controller is gone or the
    // configuration has moved to another server meanwhile.
    QCoro::Task<std::optional<AuthSession>> activeSessionOnSameServer(ServerConfig config);
    QCoro::Task<bool> ownsActiveSession(ServerConfig config, AuthSession session);
    QCoro::Task<bool> ownsStoredSession(ServerConfig config, AuthSession session);
    bool isCurrentVerificationEndpoint(const ServerConfig& config) const;
    bool hasCurrentCachedSession(const AuthSession& session) const;
    QCoro::Task<void> migrateSessionToConfig(ServerConfig config);

    // Reactions to the shared client
    void handleUnauthorized();
    void handleAuthenticatedRequestSucceeded();
    // endedSessionUserProvider: whose session the server refused ("" once
    // somebody signs in or out on purpose).
    void noteEndedSession(const QString& username);
    QCoro::Task<void> writeSessionIfOwned(AuthSession previous, AuthSession next);

    // Timers
    QCoro::Task<void> refreshMediaAccessToken();
    QCoro::Task<void> refreshMediaAccessTokenOnce(QString sessionToken);
    void scheduleMediaTokenRefresh(std::chrono::milliseconds delay);
    void cancelMediaTokenTimer();
    void startFnosTokenRefreshTimer();
    void stopFnosTokenRefreshTimer();
    QCoro::Task<bool> silentRefreshFnos(bool hasSession);

    // Reading
    std::optional<AuthState> currentState() const;
    std::optional<ServerConfig> currentConfig() const;
    QCoro::Task<ServerConfig> loadConfig() const;
    std::shared_ptr<AuthSessionStore> store() const;
    // What a sign-in knows about the user when the server gives no identity.
    struct IdentityFallback {
        QString username;
        std::optional<QString> userId;
        std::optional<QString> role;
        std::optional<QString> status;
    };
    AuthSession sessionFromIdentity(const QString& token, const std::optional<AuthIdentity>& identity,
                                    const IdentityFallback& fallback, const ServerConfig& config,
                                    std::optional<QString> offlineCredential) const;
    QDateTime now() const;

    // A timer may be released from inside its own timeout signal.
    struct TimerDeleter {
        void operator()(QTimer* timer) const;
    };
    using TimerPtr = std::unique_ptr<QTimer, TimerDeleter>;

    std::uint64_t m_accountOperation = 0;
    TimerPtr m_mediaTokenTimer;
    TimerPtr m_fnosTokenRefreshTimer;
    SharedTask<void> m_mediaTokenRefresh;
    // The session token the media token refresh in flight was started for.
    QString m_mediaTokenRefreshFor;
};

// Lives as long as the application.
extern const AsyncNotifierProvider<AuthController> authControllerProvider;

// The user name of the session the server refused (a 401 of the current
// session, also while it was checked at start), for the login page to say
// so and keep the name; "" when nobody's session ended that way.
extern const StateProvider<QString> endedSessionUserProvider;

} // namespace velorune
