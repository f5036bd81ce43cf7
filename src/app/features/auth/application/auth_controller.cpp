/*
 * Keeps a user's sign-in in step across the published AuthState, the session store and the media
 * access token. Start-up restores a stored session, showing it at once when it can work offline
 * and letting the server confirm or refuse it afterwards. Account changes take a number, detach
 * the runtime, do their server and store work, and publish their state near the end, so a newer
 * operation silences an older one at its next check. Work in the background instead proves
 * ownership by comparing the session it began with against the store, the configuration and the
 * state before it writes. Two timers renew the media token and the NAS token while the controller
 * is mounted.
 */
#include "features/auth/application/auth_controller.h"

#include "core/async/detached.h"
#include "core/async/timeout.h"
#include "core/config/server_config_controller.h"
#include "core/config/server_url.h"
#include "core/diagnostics/diag_log.h"
#include "core/network/api_error.h"
#include "core/network/dio_provider.h"
#include "core/network/media_access_token.h"
#include "core/network/silent_token_refresher.h"
#include "core/util/json_read.h"
#include "core/util/text_parse.h"
#include "features/auth/application/auth_runtime_detach.h"
#include "features/auth/data/auth_session_store.h"
#include "features/auth/data/dio_auth_api.h"
#include "features/auth/data/fnos_credential_store.h"

#include <QLoggingCategory>
#include <QTimer>
#include <QUrl>

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <typeinfo>

// Developer log names of the sign-in messages that do not go to the diagnostics ring.
Q_LOGGING_CATEGORY(lcAuthDeveloper, "auth")
Q_LOGGING_CATEGORY(lcAuthRefresh, "VeloruneDiag", QtWarningMsg)

namespace velorune {
namespace {

const QString kAuth = QStringLiteral("auth");
const QString kDefaultUsername = QStringLiteral("User");

// A scope of blanks counts as no scope, the same as a missing one.
bool hasScope(const AuthSession& session)
{
    return trimmedOrNone(session.serverScopeId).has_value();
}

// The credential kept for offline sign-in: the stored one, else the token.
QString offlineCredentialFor(const AuthSession& session)
{
    return trimmedOrNone(session.offlineCredential).value_or(session.token);
}

// With no session there is nothing to be offline with, so the connection is given as online in
// each signed-out state.
AuthState signedOut(bool initialized)
{
    return AuthState{.initialized = initialized, .session = std::nullopt, .connectionState = AuthConnectionState::online};
}

AuthState signedIn(AuthSession session, AuthConnectionState connection)
{
    return AuthState{.initialized = true, .session = std::move(session), .connectionState = connection};
}

// Makes an address fit for the log: a missing or blank one gives "unknown", one that fails strict
// parsing gives "invalid", and the rest goes through DiagLog::safeUri.
QString safeAuthEndpoint(const std::optional<QString>& url)
{
    if (!url || isBlank(*url))
        return QStringLiteral("unknown");
    const QUrl parsed(*url, QUrl::StrictMode);
    if (!parsed.isValid())
        return QStringLiteral("invalid");
    return DiagLog::safeUri(parsed);
}

// How a request failed: an ApiError with or without an HTTP status, or
// something else.
struct Failure {
    bool isApiError = false;
    // Empty on an ApiError means that no HTTP status came with it, which callers read as a server
    // that did not answer.
    std::optional<int> status;
};

// Rethrows the stored exception to learn its type, so the pointer must not be null. An ApiError
// with 401 gives {true, 401}, one without a status gives {true, none}, and a foreign exception
// gives {false, none}.
Failure classify(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiError& apiError) {
        return Failure{.isApiError = true, .status = apiError.statusCode()};
    } catch (...) {
        return Failure{};
    }
}

QString errorTypeName(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        const char* mangled = typeid(e).name();
        int status = 0;
        // The demangled name is allocated with malloc, so it is copied into the QString and then
        // released with free. On failure the pointer is null, the mangled name is used instead,
        // and free accepts the null.
        char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        const QString name = QString::fromLatin1(status == 0 && demangled ? demangled : mangled);
        std::free(demangled);
        return name;
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

// The ApiError handler stands before the one for std::exception so that an API failure is
// described by its own toString. Like the helpers above, it needs a non-null pointer.
QString errorMessage(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiError& apiError) {
        return apiError.toString();
    } catch (const std::exception& e) {
        return describeException(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// The identity of a token, or none when the server did not answer. A refusal
// (any HTTP status) is passed on: a token the server rejects must not sign in.
QCoro::Task<std::optional<AuthIdentity>> identityForToken(std::shared_ptr<AuthApi> api, QString token,
                                                          QString failureText)
{
    std::exception_ptr failure;
    try {
        auto fetching = api->fetchIdentityWithToken(token);
        co_return co_await fetching;
    } catch (...) {
        failure = std::current_exception();
    }
    // A 401 or a 500 both carry a status and go back to the caller. A failure without one, such as
    // a dropped connection, is logged and gives none, and the sign-in goes on with fallback names.
    if (classify(failure).status)
        std::rethrow_exception(failure);
    qCWarning(lcAuthDeveloper).noquote() << failureText + errorMessage(failure);
    co_return std::nullopt;
}

// Whether the server still accepts the token. The request carries the token
// itself: a question asked without it could never be answered "signed in".
QCoro::Task<bool> isSignedInOnServer(std::shared_ptr<AuthApi> api, QString token)
{
    // The identity itself is not used: that an answer came is the yes. A refusal reaches the
    // caller as an exception, not as false.
    auto identifying = api->fetchIdentityWithToken(token);
    co_await identifying;
    co_return true;
}

// The server's sign-out runs on its own; the user is signed out already.
QCoro::Task<void> serverLogout(std::shared_ptr<AuthApi> api, std::optional<QString> token,
                               std::chrono::milliseconds timeout)
{
    try {
        // The lambda holds its own copies of the API pointer and the token, because this task runs
        // detached from the sign-out that started it.
        auto bounded = withTimeout([api, token] { return api->logout(token); }, timeout);
        co_await bounded;
    } catch (...) {
        // A failed or late sign-out changes nothing here.
    }
}

} // namespace

// Stops the timer at once so that it cannot fire again, then leaves the deletion to the event
// loop. This lets a timer be released even from within its own timeout handler.
void AuthController::TimerDeleter::operator()(QTimer* timer) const
{
    timer->stop();
    timer->deleteLater();
}

AuthController::AuthController() = default;

AuthController::~AuthController() = default;

// ---------------------------------------------------------------------------
// Start-up

QCoro::Task<AuthState> AuthController::build()
{
    // The shared pointer keeps the object in memory while the coroutine is suspended; the liveness
    // value is what is asked after an await before going on. The listeners below take a weak
    // pointer, so they do not keep the controller alive themselves.
    const auto self = shared_from_this();
    const auto alive = liveness();
    const std::weak_ptr<AuthController> weak = self;

    // Stops both timers on disposal, so neither fires for a controller that is no longer in use.
    ref().onDispose([weak] {
        if (const auto controller = weak.lock()) {
            controller->cancelMediaTokenTimer();
            controller->stopFnosTokenRefreshTimer();
        }
    });
    // The provider holds a counter, and only a rise from a known value counts as an event. A step
    // from 3 to 4 ends the session; the first value, a repeated 4 or a fall to 0 does nothing.
    ref().listen(unauthorizedGenerationProvider, [weak](const int* previous, const int& next) {
        if (!previous || next <= *previous)
            return;
        if (const auto controller = weak.lock())
            controller->handleUnauthorized();
    });
    ref().listen(authenticatedRequestGenerationProvider, [weak](const int* previous, const int& next) {
        if (!previous || next <= *previous)
            return;
        if (const auto controller = weak.lock())
            controller->handleAuthenticatedRequestSucceeded();
    });

    auto loading = loadConfig();
    const ServerConfig config = co_await loading;
    if (!alive)
        co_return AuthState{};
    // Without a configured server there is nobody to ask, so the store is not read and the server
    // is taken as initialized.
    if (!config.isConfigured)
        co_return signedOut(true);

    const auto sessions = store();
    auto reading = sessions->read();
    const std::optional<AuthSession> stored = co_await reading;
    if (!alive)
        co_return AuthState{};
    // The stored session may belong to another address or another server, so it is matched to the
    // configuration before it is used.
    auto resolving = sessionForConfig(config, stored);
    const std::optional<AuthSession> session = co_await resolving;
    if (!alive)
        co_return AuthState{};

    // This path does not wait for the network. The verification publishes a later state itself,
    // either online or signed out, and leaves this one standing when the server cannot be reached.
    if (session && session->canAuthenticateOffline()) {
        // The user is in at once; the server's answer follows.
        runDetached(verifyCachedSession(config, *session), QStringLiteral("cached session verification"));
        if (config.isFnos()) {
            startFnosTokenRefreshTimer();
            runDetached(silentRefreshFnos(true), QStringLiteral("NAS token refresh"));
        }
        co_return signedIn(*session, AuthConnectionState::offline);
    }

    // A session that cannot work offline, or none at all, makes start-up wait for the server. A
    // failure other than a 401 can leave through this await and become the provider's error.
    auto checking = loadOnlineAuthState(config, session);
    AuthState online = co_await checking;
    if (alive && online.session && config.isFnos()) {
        startFnosTokenRefreshTimer();
        runDetached(silentRefreshFnos(true), QStringLiteral("NAS token refresh"));
    }
    co_return online;
}

// Fits the stored session to the configuration. One of the same scope is returned as it is, one
// made on another known address of the server is rewritten to the active address, and one of a
// different server is not used.
QCoro::Task<std::optional<AuthSession>> AuthController::sessionForConfig(ServerConfig config,
                                                                         std::optional<AuthSession> stored)
{
    const auto self = shared_from_this();
    const auto alive = liveness();
    if (!stored)
        co_return std::nullopt;
    const QString scope = config.cacheScopeId();
    if (stored->isForServer(scope))
        co_return stored;

    const auto sessions = store();
    // Only the address and scope are replaced; the token is kept, since the old address is still
    // among this server's endpoints.
    if (config.endpointUrls().contains(stored->baseUrl)) {
        // Made on another address of this server: it moves to the active one.
        const AuthSession moved = stored->copyWith({.baseUrl = config.baseUrl, .serverScopeId = scope});
        // Another account may have become active in the store meanwhile. Writing without this
        // check would put the old account over it.
        auto owning = ownsActiveSession(config, *stored);
        if (!co_await owning || !alive)
            co_return std::nullopt;
        auto writing = sessions->write(moved);
        co_await writing;
        co_return moved;
    }

    // The session of another server. Ownership here means it is still the
    // store's active account on an unchanged configuration: the address and
    // scope checks of ownsActiveSession could never hold for it.
    auto owning = ownsStoredSession(config, *stored);
    // The session is cleared only if it is still the active one, so an account stored during the
    // await is left alone. Either way the caller gets no session.
    if (co_await owning && alive) {
        auto clearing = sessions->clear();
        co_await clearing;
    }
    co_return std::nullopt;
}

// Start-up's online check. Its result is returned to build() and becomes the first state, so it
// does not call setData itself.
QCoro::Task<AuthState> AuthController::loadOnlineAuthState(ServerConfig config, std::optional<AuthSession> session)
{
    const auto self = shared_from_this();
    const auto alive = liveness();
    const auto api = ref().read(authApiProvider);
    const auto sessions = store();
    std::exception_ptr failure;
    try {
        auto asking = api->fetchStatus();
        const AuthStatus status = co_await asking;
        // A server that is not set up, or a missing session, ends here signed out, with the
        // server's own initialized flag. The stored session is not cleared in this case.
        if (!status.initialized || !session)
            co_return signedOut(status.initialized);
        auto identifying = api->fetchCurrentIdentity();
        const AuthIdentity identity = co_await identifying;
        if (!alive)
            co_return AuthState{};
        // The token stays the same while the identity is renewed. The old user name serves as a
        // fallback if the answer has a blank one.
        const AuthSession fresh = sessionFromIdentity(session->token, identity, {.username = session->username},
                                                      config, offlineCredentialFor(*session));
        // Asked after the network calls, just before the write, because those calls leave time for
        // another account to be stored. A lost ownership gives a signed-out state and leaves the
        // store alone.
        auto owning = ownsActiveSession(config, *session);
        const bool owned = co_await owning;
        if (!alive)
            co_return AuthState{};
        if (!owned)
            co_return signedOut(true);
        auto writing = sessions->write(fresh);
        co_await writing;
        if (!alive)
            co_return AuthState{};
        // The media token is fetched before the state is returned, so a page that reacts to the
        // sign-in finds the attempt already made.
        auto refreshing = refreshMediaAccessToken();
        co_await refreshing;
        co_return signedIn(fresh, AuthConnectionState::online);
    } catch (...) {
        // The exception is kept and handled below, because C++ does not allow co_await inside a
        // catch block.
        failure = std::current_exception();
    }

    const Failure kind = classify(failure);
    // Only a 401 means that the token is refused. The stored session is then removed if it is
    // still the same one, and the user's name is noted as ended before the signed-out state goes
    // back.
    if (kind.isApiError && kind.status == 401) {
        if (session && alive) {
            auto owning = ownsActiveSession(config, *session);
            if (co_await owning && alive) {
                auto clearing = sessions->clear();
                co_await clearing;
            }
        }
        if (session && alive)
            noteEndedSession(session->username);
        co_return signedOut(true);
    }
    if (kind.isApiError && !kind.status && session && session->canAuthenticateOffline())
        co_return signedIn(*session, AuthConnectionState::offline);
    // What remains, such as a 500 or an exception of another type, says nothing about the token.
    // It is passed on and the stored session stays.
    std::rethrow_exception(failure);
}

// Asks the server about a session that is already shown as signed in. Each await may let the user
// move on, so the endpoint, the store and the state are checked again at the point where each
// matters. Only a 401 takes the session away.
QCoro::Task<void> AuthController::verifyCachedSession(ServerConfig config, AuthSession session)
{
    const auto self = shared_from_this();
    const auto alive = liveness();
    const auto api = ref().read(authApiProvider);
    const auto sessions = store();
    bool refused = false;
    try {
        auto asking = api->fetchStatus();
        const AuthStatus status = co_await asking;
        if (!status.initialized || !alive)
            co_return;
        auto identifying = api->fetchCurrentIdentity();
        const AuthIdentity identity = co_await identifying;
        if (!alive)
            co_return;
        const AuthSession fresh = sessionFromIdentity(session.token, identity, {.username = session.username}, config,
                                                      offlineCredentialFor(session));
        // An answer to a question asked of a former address is dropped, even when the stored
        // session has not changed.
        if (!isCurrentVerificationEndpoint(config))
            co_return;
        auto owning = ownsActiveSession(config, session);
        if (!co_await owning || !alive)
            co_return;
        auto writing = sessions->write(fresh);
        co_await writing;
        if (!alive)
            co_return;
        auto refreshing = refreshMediaAccessToken();
        co_await refreshing;
        // The state is compared last, since the user may have changed accounts during the write or
        // the media token request. Then the new record stays in the store but is not shown.
        if (alive && hasCurrentCachedSession(session))
            setData(signedIn(fresh, AuthConnectionState::online));
        co_return;
    } catch (const ApiError& error) {
        // Only the verdict is kept here; the clearing needs co_await, which must stand outside the
        // handler.
        refused = error.statusCode() == 401;
    } catch (...) {
        // Anything else leaves the user offline-authenticated.
    }
    // The endpoint check comes last because it logs a warning when it fails. Results that are not
    // refusals leave before it.
    if (!refused || !alive || !isCurrentVerificationEndpoint(config))
        co_return;
    auto owning = ownsActiveSession(config, session);
    if (!co_await owning || !alive)
        co_return;
    auto clearing = sessions->clear();
    co_await clearing;
    if (alive && hasCurrentCachedSession(session)) {
        // The name is noted before the state changes, so code that reacts to the signed-out state
        // can already read whose session ended.
        noteEndedSession(session.username);
        setData(signedOut(true));
    }
}

// Reads the store's active session, but returns it only while the current configuration still has
// the given scope. The comparison is made after the read, so a server change during the read gives
// none.
QCoro::Task<std::optional<AuthSession>> AuthController::activeSessionOnSameServer(ServerConfig config)
{
    const auto self = shared_from_this();
    const auto alive = liveness();
    const auto sessions = store();
    auto reading = sessions->read();
    std::optional<AuthSession> active = co_await reading;
    if (!alive)
        co_return std::nullopt;
    const std::optional<ServerConfig> current = currentConfig();
    // Scopes are compared, not addresses, so a move between two addresses of one server does not
    // break ownership.
    if (!current || current->cacheScopeId() != config.cacheScopeId())
        co_return std::nullopt;
    co_return active;
}

// Tells whether the session is still the one the store holds for this server. The token must match
// first; then either both fit the configuration's scope, or neither has a scope and both name the
// same known address.
QCoro::Task<bool> AuthController::ownsActiveSession(ServerConfig config, AuthSession session)
{
    auto reading = activeSessionOnSameServer(config);
    const std::optional<AuthSession> active = co_await reading;
    const QString scope = config.cacheScopeId();
    if (!active || active->token != session.token)
        co_return false;
    if (session.isForServer(scope))
        co_return active->isForServer(scope);
    // Covers sessions stored without a scope. With both at an address among the endpoints the
    // answer is true; if only one of them has a scope, the code falls through to false.
    if (!hasScope(session) && !hasScope(*active) && config.endpointUrls().contains(session.baseUrl))
        co_return session.baseUrl == active->baseUrl;
    co_return false;
}

// Compares the session with the stored record field by field and not with the configuration's
// address. This suits a session that still carries its old address. A blank scope equals a missing
// one.
QCoro::Task<bool> AuthController::ownsStoredSession(ServerConfig config, AuthSession session)
{
    auto reading = activeSessionOnSameServer(config);
    const std::optional<AuthSession> active = co_await reading;
    co_return active && active->token == session.token && active->baseUrl == session.baseUrl
        && trimmedOrNone(active->serverScopeId) == trimmedOrNone(session.serverScopeId);
}

// Compares exact base addresses, more strictly than the scope check, and logs a warning on each
// mismatch. Callers should therefore ask only when a mismatch is worth recording.
bool AuthController::isCurrentVerificationEndpoint(const ServerConfig& config) const
{
    const std::optional<ServerConfig> current = currentConfig();
    if (current && current->baseUrl == config.baseUrl)
        return true;
    // True when the configuration has a p2p address and that address is the active one. It is only
    // reported in the log and does not affect the result.
    const bool p2pAttached = current && current->p2pBaseUrl && current->baseUrl == *current->p2pBaseUrl;
    DiagLog::warn(kAuth, QStringLiteral("cached_session_verification_stale_result"),
                  {.fields = {
                       {QStringLiteral("request_endpoint"), safeAuthEndpoint(config.baseUrl)},
                       {QStringLiteral("current_endpoint"),
                        safeAuthEndpoint(current ? std::optional(current->baseUrl) : std::nullopt)},
                       {QStringLiteral("p2p_attached"), p2pAttached},
                   }});
    return false;
}

bool AuthController::hasCurrentCachedSession(const AuthSession& session) const
{
    const std::optional<AuthState> state = currentState();
    if (!state || !state->session)
        return false;
    // A session without a scope is looked up by its address instead, so it can still be matched
    // with the shown one.
    const QString scope = trimmedOrNone(session.serverScopeId).value_or(session.baseUrl);
    return state->session->token == session.token && state->session->isForServer(scope);
}

// ---------------------------------------------------------------------------
// Reactions to the shared client

void AuthController::handleUnauthorized()
{
    // The state is read first, so further 401 answers after the session has ended do nothing: the
    // first one leaves a state without a session.
    const std::optional<AuthState> state = currentState();
    if (!state || !state->session)
        return;
    cancelMediaTokenTimer();
    stopFnosTokenRefreshTimer();
    // The store is cleared in the background because this reaction is synchronous. The user sees
    // the signed-out state without waiting for the disk.
    runDetached(store()->clear(), QStringLiteral("session removal after 401"));
    noteEndedSession(state->session->username);
    // The server answered, so its initialized flag is carried over and not reset.
    setData(signedOut(state->initialized));
}

void AuthController::noteEndedSession(const QString& username)
{
    const auto ended = ref().read(endedSessionUserProvider.notifier());
    // Sets the name only when it differs, so a repeated event causes no new notification. An empty
    // name wipes the note after a sign-in or a sign-out the user chose.
    if (ended->state() != username)
        ended->setState(username);
}

void AuthController::handleAuthenticatedRequestSucceeded()
{
    const std::optional<AuthState> state = currentState();
    // Acts only on an offline session. Once the state is online, the many later successful
    // requests stop here and cause no store writes.
    if (!state || !state->session || state->connectionState != AuthConnectionState::offline)
        return;
    // Refers into the local copy of the state, so it stays valid after setData below has replaced
    // the published one.
    const AuthSession& previous = *state->session;
    const std::optional<ServerConfig> config = currentConfig();
    // The request that succeeded proves the session, so the time of validation is renewed. Without
    // a known configuration the old address and scope are kept.
    const AuthSession next = previous.copyWith({
        .baseUrl = config ? config->baseUrl : previous.baseUrl,
        .serverScopeId = config ? std::optional(config->cacheScopeId()) : previous.serverScopeId,
        .lastOnlineValidatedAt = now(),
    });
    setData(AuthState{.initialized = state->initialized, .session = next,
                      .connectionState = AuthConnectionState::online});
    // Both versions are handed over: the earlier one to prove ownership, the later one to be
    // written.
    runDetached(writeSessionIfOwned(previous, next), QStringLiteral("confirmed session write"));
}

// Ownership is tested with the previous session, because that is what the store still holds; the
// next one replaces it only if the test passes.
QCoro::Task<void> AuthController::writeSessionIfOwned(AuthSession previous, AuthSession next)
{
    const auto self = shared_from_this();
    const auto alive = liveness();
    const std::optional<ServerConfig> config = currentConfig();
    if (!config)
        co_return;
    const auto sessions = store();
    auto owning = ownsActiveSession(*config, previous);
    if (!co_await owning || !alive)
        co_return;
    auto writing = sessions->write(next);
    co_await writing;
    if (!alive)
        co_return;
    auto refreshing = refreshMediaAccessToken();
    co_await refreshing;
}

// ---------------------------------------------------------------------------
// Sign-in

AuthController::Operation AuthController::beginAccountOperation()
{
    // Each new operation raises the counter and so outdates those before it. If a login holds 4
    // and a switch then takes 5, the login finds 4 unequal to 5 at its next check and returns
    // without publishing.
    return Operation{.id = ++m_accountOperation, .alive = liveness()};
}

bool AuthController::isCurrent(const Operation& operation) const
{
    return operation.alive && operation.id == m_accountOperation;
}

// The common entrance of the account operations. It detaches the runtime first, then gives up with
// false if a newer operation has begun, so an outdated one does not clear the media token of its
// successor.
QCoro::Task<bool> AuthController::enterAccountOperation(Operation operation, bool stopTokenTimers)
{
    auto detaching = detachRuntime();
    co_await detaching;
    if (!isCurrent(operation))
        co_return false;
    // Set by the operations that end without a session. Sign-ins and switches leave the timers
    // running, and their own token refresh restarts the media timer later.
    if (stopTokenTimers) {
        cancelMediaTokenTimer();
        stopFnosTokenRefreshTimer();
    }
    MediaAccessToken::clear();
    co_return true;
}

QCoro::Task<void> AuthController::detachRuntime()
{
    const AuthRuntimeDetach detach = ref().read(authRuntimeDetachProvider);
    // An empty function means there is no runtime to detach.
    if (!detach)
        co_return;
    std::exception_ptr failure;
    try {
        auto detaching = detach();
        co_await detaching;
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed detach is logged and not passed on, so it cannot keep the user from changing or
    // leaving an account.
    if (failure)
        DiagLog::warn(kAuth, QStringLiteral("runtime_detach_failed"), {.error = DiagLog::errorText(failure)});
}

QCoro::Task<void> AuthController::login(QString password, QString username)
{
    return authenticate(std::move(password), false, std::move(username));
}

QCoro::Task<void> AuthController::registerAdmin(QString password, QString username)
{
    return authenticate(std::move(password), true, std::move(username));
}

QCoro::Task<void> AuthController::authenticate(QString password, bool registerFirst, QString username)
{
    const auto self = shared_from_this();
    // The name is trimmed but the password is taken as typed, so a password of spaces is not
    // empty. The test comes before the operation begins, so bad input does not cancel one that is
    // under way.
    const QString name = trimText(username);
    if (name.isEmpty() || password.isEmpty())
        throw ApiError(QStringLiteral("请输入用户名和密码"));
    const Operation operation = beginAccountOperation();
    const auto api = ref().read(authApiProvider);

    auto entering = enterAccountOperation(operation, false);
    if (!co_await entering)
        co_return;

    // Registration gives no session here. The same credentials are submitted right after it to get
    // a token.
    if (registerFirst) {
        auto registering = api->registerAdmin(password, name);
        co_await registering;
        if (!isCurrent(operation))
            co_return;
    }
    auto submitting = api->submitCredentials(password, name);
    const AuthResult result = co_await submitting;
    if (!isCurrent(operation))
        co_return;
    // The session takes its address and scope from the configuration as it stands after the
    // server's answer.
    auto loading = loadConfig();
    const ServerConfig config = co_await loading;
    if (!isCurrent(operation))
        co_return;
    // The token is also stored as the offline credential.
    const AuthSession session =
        sessionFromIdentity(result.token, result.identity, {.username = result.username}, config, result.token);
    // With false, an fnOS server gets only its periodic timer and no refresh at once.
    auto completing = completeSignIn(operation, session, config, false);
    co_await completing;
}

QCoro::Task<void> AuthController::loginWithToken(QString serverUrl, QString token, std::optional<QString> username)
{
    const auto self = shared_from_this();
    const Operation operation = beginAccountOperation();
    const auto api = ref().read(authApiProvider);
    const auto configController = ref().read(serverConfigControllerProvider.notifier());

    auto entering = enterAccountOperation(operation, false);
    if (!co_await entering)
        co_return;

    // The configuration moves to the given address before the identity is asked for, so the order
    // of these two steps must stay.
    const QString url = normalizeServerUrl(serverUrl);
    auto moving = configController->setBaseUrl(url);
    co_await moving;
    if (!isCurrent(operation))
        co_return;
    auto identifying = identityForToken(api, token, QStringLiteral("Failed to fetch identity with token: "));
    const std::optional<AuthIdentity> identity = co_await identifying;
    if (!isCurrent(operation))
        co_return;
    // The name comes from the server's identity if it answered, else from the caller if not blank,
    // else it is "User".
    const AuthResult result{
        .token = token,
        .username = identity ? identity->username : trimmedOrNone(username).value_or(kDefaultUsername),
        .identity = identity,
    };
    auto completing = completeTokenLogin(operation, result);
    co_await completing;
}

// The result already holds a token and perhaps an identity, so nothing is asked of the server here
// and the address is left as it is.
QCoro::Task<void> AuthController::completeQRLogin(AuthResult result)
{
    const auto self = shared_from_this();
    const Operation operation = beginAccountOperation();
    auto entering = enterAccountOperation(operation, false);
    if (!co_await entering)
        co_return;
    auto completing = completeTokenLogin(operation, std::move(result));
    co_await completing;
}

// Shared end of the token and QR sign-ins. It runs under its caller's operation number and does
// not take a new one, which would outdate the caller.
QCoro::Task<void> AuthController::completeTokenLogin(Operation operation, AuthResult result)
{
    const auto self = shared_from_this();
    auto loading = loadConfig();
    const ServerConfig config = co_await loading;
    if (!isCurrent(operation))
        co_return;
    const AuthSession session =
        sessionFromIdentity(result.token, result.identity, {.username = result.username}, config, result.token);
    auto completing = completeSignIn(operation, session, config, true);
    co_await completing;
}

QCoro::Task<void> AuthController::restoreSessionFromQrData(QJsonObject data)
{
    const auto self = shared_from_this();
    // Turns a missing or blank member into none, so the fallbacks below apply to both. The
    // reference stays valid because the data lives in this coroutine's own parameter.
    const auto member = [&data](const char* key) {
        return trimmedOrNone(readText(data, {QLatin1String(key)}));
    };
    const QString serverBaseUrl = member("server_base_url").value_or(QString());
    const QString token = member("token").value_or(QString());
    // Checked before the operation begins, so incomplete data leaves the present account and its
    // runtime untouched.
    if (serverBaseUrl.isEmpty() || token.isEmpty())
        throw FormatError(QStringLiteral("授权数据缺少服务器地址或令牌。"));
    const std::optional<QString> internalBaseUrl = member("internal_base_url");
    const std::optional<QString> externalBaseUrl = member("external_base_url");
    const std::optional<QString> fnosToken = member("fnos_token");
    // Used where the server's identity is missing or has a blank field. Only the user name has a
    // final default; the others may stay empty.
    const IdentityFallback fallback{
        .username = member("username").value_or(kDefaultUsername),
        .userId = member("user_id"),
        .role = member("role"),
        .status = member("status"),
    };

    const Operation operation = beginAccountOperation();
    const auto api = ref().read(authApiProvider);
    const auto configController = ref().read(serverConfigControllerProvider.notifier());

    auto entering = enterAccountOperation(operation, false);
    if (!co_await entering)
        co_return;

    bool addressesSet = false;
    try {
        // The first try sets both addresses. Without an internal one the server address takes its
        // place, so the data may name just a single address.
        auto setting =
            configController->setServerAddresses(internalBaseUrl.value_or(serverBaseUrl), externalBaseUrl, fnosToken);
        co_await setting;
        // Reached only if the await did not throw, so the flag tells the code below whether the
        // second try is needed.
        addressesSet = true;
    } catch (...) {
        // The one address the other device is on is tried next.
    }
    if (!isCurrent(operation))
        co_return;
    if (!addressesSet) {
        // Unlike the first try, a failure here is passed on, since no address is left to fall back
        // to.
        auto moving = configController->setBaseUrl(normalizeServerUrl(serverBaseUrl), fnosToken);
        co_await moving;
        if (!isCurrent(operation))
            co_return;
    }

    auto loading = loadConfig();
    const ServerConfig config = co_await loading;
    if (!isCurrent(operation))
        co_return;
    // The addresses are set by now. A refusal with an HTTP status ends the restore by exception;
    // silence lets it go on with the names from the data.
    auto identifying = identityForToken(api, token, QStringLiteral("Failed to fetch identity in QR restore: "));
    const std::optional<AuthIdentity> identity = co_await identifying;
    if (!isCurrent(operation))
        co_return;
    const AuthSession session = sessionFromIdentity(token, identity, fallback, config, token);
    auto completing = completeSignIn(operation, session, config, true);
    co_await completing;
}

// The last steps of a sign-in, in a fixed order: store, media token, NAS timer, ended-session
// note, state. The state comes last so that code reacting to it finds the rest in place. A newer
// operation stops the sequence after either await.
QCoro::Task<void> AuthController::completeSignIn(Operation operation, AuthSession session, ServerConfig config,
                                                 bool refreshFnosNow)
{
    const auto self = shared_from_this();
    if (!isCurrent(operation))
        co_return;
    const auto sessions = store();
    auto writing = sessions->write(session);
    co_await writing;
    if (!isCurrent(operation))
        co_return;
    auto refreshing = refreshMediaAccessToken();
    co_await refreshing;
    if (!isCurrent(operation))
        co_return;
    if (config.isFnos()) {
        startFnosTokenRefreshTimer();
        // The true argument is needed because the state without this session is still the
        // published one; asking the state could wrongly skip the refresh.
        if (refreshFnosNow)
            runDetached(silentRefreshFnos(true), QStringLiteral("NAS token refresh"));
    }
    noteEndedSession({});
    setData(signedIn(std::move(session), AuthConnectionState::online));
}

// ---------------------------------------------------------------------------
// Sign-out and accounts

QCoro::Task<void> AuthController::logout()
{
    const auto self = shared_from_this();
    const Operation operation = beginAccountOperation();
    // The token, the session and the collaborators are taken before the first await. Further down
    // the state has lost its session, and the server's sign-out still needs the token.
    const std::optional<AuthState> before = currentState();
    const std::optional<QString> token =
        before && before->session ? std::optional(before->session->token) : std::nullopt;
    const std::optional<AuthSession> leaving = before ? before->session : std::nullopt;
    // When no state has loaded yet, the server is taken as initialized.
    const bool initialized = before ? before->initialized : true;
    const auto api = ref().read(authApiProvider);
    const auto sessions = store();
    const auto credentials = ref().read(fnosCredentialStoreProvider);
    const std::chrono::milliseconds timeout = ref().read(authControllerSettingsProvider).logoutTimeout;
    const ServerProfileSecretsRemoval removeProfileSecrets = ref().read(serverProfileSecretsRemovalProvider);

    auto entering = enterAccountOperation(operation, true);
    if (!co_await entering)
        co_return;
    // The local session goes before anything is asked of the server, so the sign-out also works
    // with the server out of reach.
    auto clearing = sessions->clear();
    co_await clearing;
    runDetached(credentials->clear(), QStringLiteral("NAS credential removal"));
    // A signed-out account leaves no token behind in a saved server profile.
    if (leaving && removeProfileSecrets) {
        auto removing = removeProfileSecrets(leaving->username, leaving->baseUrl);
        // A failure to remove the profile's secrets is logged, and the sign-out still completes.
        try {
            co_await removing;
        } catch (const std::exception& error) {
            DiagLog::warn(QStringLiteral("auth"), QStringLiteral("fallback_after_error"),
                          {.error = DiagLog::errorText(error),
                           .fields = {{QStringLiteral("step"), QStringLiteral("profile secret removal")}}});
        }
    }
    // Only the publishing depends on the operation being current. The server's sign-out below runs
    // even if a newer operation has begun, because the old token is to be given up in either case.
    if (isCurrent(operation)) {
        noteEndedSession({});
        setData(signedOut(initialized));
    }
    runDetached(serverLogout(api, token, timeout), QStringLiteral("server sign-out"));
}

// Shows the signed-out state so that another account can sign in, but does not clear the session
// store or tell the server. The earlier account stays stored.
QCoro::Task<void> AuthController::prepareAccountLogin()
{
    const auto self = shared_from_this();
    const Operation operation = beginAccountOperation();
    const std::optional<AuthState> before = currentState();
    const bool initialized = before ? before->initialized : true;

    auto entering = enterAccountOperation(operation, true);
    if (!co_await entering)
        co_return;
    noteEndedSession({});
    setData(signedOut(initialized));
}

QCoro::Task<void> AuthController::switchToSavedAccount(AuthSession session)
{
    const auto self = shared_from_this();
    const Operation operation = beginAccountOperation();
    const auto configController = ref().read(serverConfigControllerProvider.notifier());
    const auto sessions = store();

    auto entering = enterAccountOperation(operation, false);
    if (!co_await entering)
        co_return;

    auto loading = loadConfig();
    ServerConfig config = co_await loading;
    if (!isCurrent(operation))
        co_return;
    // The configuration moves only if the account's address is not one of its endpoints. After a
    // move it must be loaded again, because the scope and the server kind used below come from it.
    if (!config.endpointUrls().contains(session.baseUrl)) {
        auto moving = configController->setServerAddressForSwitch(session.baseUrl, session.serverScopeId);
        co_await moving;
        if (!isCurrent(operation))
            co_return;
        auto reloading = loadConfig();
        config = co_await reloading;
        if (!isCurrent(operation))
            co_return;
    }

    // The store's own record is used from here on and not the session passed in, which serves only
    // to find it.
    auto activating = sessions->activate(session.baseUrl, session.serverScopeId, session.username);
    const std::optional<AuthSession> stored = co_await activating;
    // This comes before the check for a newer operation, so a missing account is reported in any
    // case.
    if (!stored)
        throw StateError(QStringLiteral("Saved account not found."));
    if (!isCurrent(operation))
        co_return;
    if (config.isFnos()) {
        startFnosTokenRefreshTimer();
        runDetached(silentRefreshFnos(true), QStringLiteral("NAS token refresh"));
    }
    // The switch does not wait for the server: an account able to work offline is shown as offline
    // until it is confirmed.
    setData(signedIn(*stored, stored->canAuthenticateOffline() ? AuthConnectionState::offline
                                                               : AuthConnectionState::online));
    // Started after the state is set, because the verification publishes its result only if this
    // session is the one shown.
    runDetached(verifyCachedSession(config, *stored), QStringLiteral("saved account verification"));
}

// ---------------------------------------------------------------------------
// Server addresses and checks on demand

QCoro::Task<void> AuthController::configureServerAddresses(std::optional<QString> internalBaseUrl,
                                                           std::optional<QString> externalBaseUrl,
                                                           std::optional<QString> fnosToken)
{
    // Changes the addresses and then carries the session along. Without the second step the stored
    // session would keep naming the old address.
    const auto self = shared_from_this();
    const auto alive = liveness();
    const auto configController = ref().read(serverConfigControllerProvider.notifier());
    auto setting = configController->setServerAddresses(internalBaseUrl, externalBaseUrl, fnosToken);
    co_await setting;
    if (!alive)
        co_return;
    auto loading = loadConfig();
    const ServerConfig config = co_await loading;
    if (!alive)
        co_return;
    auto migrating = migrateSessionToConfig(config);
    co_await migrating;
}

// Moves the shown session, or the stored one if none is shown, to the configuration's address and
// scope. The token does not change.
QCoro::Task<void> AuthController::migrateSessionToConfig(ServerConfig config)
{
    const auto self = shared_from_this();
    const auto alive = liveness();
    const auto sessions = store();
    std::optional<AuthSession> session;
    if (const std::optional<AuthState> state = currentState(); state && state->session) {
        session = state->session;
    } else {
        auto reading = sessions->read();
        session = co_await reading;
        if (!alive)
            co_return;
    }
    if (!session)
        co_return;
    const AuthSession moved = session->copyWith({.baseUrl = config.baseUrl, .serverScopeId = config.cacheScopeId()});
    // Ownership is tested with the unmoved session, since the store still holds the old address at
    // this point.
    auto owning = ownsStoredSession(config, *session);
    if (!co_await owning || !alive)
        co_return;
    auto writing = sessions->write(moved);
    co_await writing;
    if (!alive)
        co_return;
    const std::optional<AuthState> state = currentState();
    // The state is read again after the write and changed only if it still has the same token. The
    // connection state is kept, as a new address alone confirms nothing about the server.
    if (state && state->session && state->session->token == session->token) {
        setData(AuthState{.initialized = state->initialized, .session = moved,
                          .connectionState = state->connectionState});
    }
}

QCoro::Task<bool> AuthController::refreshServerInitialization()
{
    const auto self = shared_from_this();
    const auto alive = liveness();
    const auto api = ref().read(authApiProvider);
    auto asking = api->fetchStatus();
    const AuthStatus status = co_await asking;
    if (!alive)
        co_return status.initialized;
    const std::optional<AuthState> state = currentState();
    // A state with a session is left alone, so this check cannot sign anybody out. The flag is
    // returned in either case.
    if (!state || !state->session)
        setData(signedOut(status.initialized));
    co_return status.initialized;
}

// Returns true only when the server accepted the token and the confirmed session was stored and
// published. A failure gives false and a log line; even a 401 caught here does not end the
// session.
QCoro::Task<bool> AuthController::refreshCurrentSession()
{
    const auto self = shared_from_this();
    const auto alive = liveness();
    const std::optional<AuthState> before = currentState();
    if (!before || !before->session)
        co_return false;
    const AuthSession session = *before->session;
    std::exception_ptr failure;
    try {
        const auto api = ref().read(authApiProvider);
        auto asking = isSignedInOnServer(api, session.token);
        const bool authenticated = co_await asking;
        if (!authenticated || !alive)
            co_return false;
        auto loading = loadConfig();
        const ServerConfig config = co_await loading;
        if (!alive)
            co_return false;
        // Another account, or none, since the question was asked: not ours to confirm.
        const auto stillCurrent = [this, &session] {
            const std::optional<AuthState> state = currentState();
            return state && state->session && state->session->token == session.token;
        };
        if (!stillCurrent())
            co_return false;
        // Only the address, the scope and the time of validation are renewed; the identity the
        // server returned is not taken over.
        const AuthSession confirmed = session.copyWith({
            .baseUrl = config.baseUrl,
            .serverScopeId = config.cacheScopeId(),
            .lastOnlineValidatedAt = now(),
        });
        const auto sessions = store();
        auto writing = sessions->write(confirmed);
        co_await writing;
        // Asked a second time because the write suspends, and the account may have changed during
        // it.
        if (!alive || !stillCurrent())
            co_return false;
        // Reading the state without a test is valid here: stillCurrent has just found one, and
        // nothing is awaited in between.
        setData(AuthState{.initialized = currentState()->initialized, .session = confirmed,
                          .connectionState = AuthConnectionState::online});
        runDetached(refreshMediaAccessToken(), QStringLiteral("media token refresh"));
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    qCInfo(lcAuthRefresh).noquote() << QStringLiteral("auth refresh failed errorType=") + errorTypeName(failure)
            + QStringLiteral(" message=") + errorMessage(failure);
    co_return false;
}

QCoro::Task<void> AuthController::handleAppResumed()
{
    const auto self = shared_from_this();
    const auto alive = liveness();
    const std::optional<AuthState> state = currentState();
    if (!state || !state->session)
        co_return;
    // The pending timer is stopped so that it does not fire during the refresh, which sets it
    // again when it finishes.
    cancelMediaTokenTimer();
    auto refreshing = refreshMediaAccessToken();
    co_await refreshing;
    if (!alive)
        co_return;
    const std::optional<ServerConfig> config = currentConfig();
    if (config && config->isFnos()) {
        startFnosTokenRefreshTimer();
        runDetached(silentRefreshFnosAuth(), QStringLiteral("NAS token refresh"));
    }
}

// For callers whose session is already published, such as the timer; it looks at the state and
// passes the answer on.
QCoro::Task<bool> AuthController::silentRefreshFnosAuth()
{
    const std::optional<AuthState> state = currentState();
    return silentRefreshFnos(state && state->session);
}

// The session is passed in by callers that run before their state is
// published (start-up, sign-in, account switch).
QCoro::Task<bool> AuthController::silentRefreshFnos(bool hasSession)
{
    if (!hasSession)
        co_return false;
    const auto self = shared_from_this();
    const auto alive = liveness();
    const auto refresher = ref().read(fnosSilentTokenRefresherProvider);
    auto refreshing = refresher->refresh(false);
    const bool refreshed = co_await refreshing;
    // A new NAS token is followed by a check of the session itself, run apart so that the caller
    // gets its result without waiting for it.
    if (refreshed && alive)
        runDetached(refreshCurrentSession(), QStringLiteral("session refresh after NAS token refresh"));
    co_return refreshed;
}

// ---------------------------------------------------------------------------
// Timers

QCoro::Task<void> AuthController::refreshMediaAccessToken()
{
    const auto self = shared_from_this();
    // Single flight per session: a refresh still running for an earlier
    // session is not joined, its late answer is dropped.
    const QString sessionToken = MediaAccessToken::sessionToken().value_or(QString());
    // If a refresh for session A is running and B signs in, the tokens differ and B gets a task of
    // its own. Two calls for B then share that one request.
    if (!m_mediaTokenRefresh.isRunning() || m_mediaTokenRefreshFor != sessionToken) {
        m_mediaTokenRefresh = SharedTask<void>();
        m_mediaTokenRefreshFor = sessionToken;
    }
    auto refreshing = m_mediaTokenRefresh.run([self, sessionToken] { return self->refreshMediaAccessTokenOnce(sessionToken); });
    co_await refreshing;
}

// Fetches the media token once and sets the timer for the next time. The session token is the one
// the request began with, and it decides whether the answer may still be used.
QCoro::Task<void> AuthController::refreshMediaAccessTokenOnce(QString sessionToken)
{
    const auto self = shared_from_this();
    const auto alive = liveness();
    const auto api = ref().read(authApiProvider);
    std::optional<QString> mediaToken;
    try {
        auto fetching = api->fetchMediaToken();
        mediaToken = co_await fetching;
    } catch (...) {
        // Logged by the API; the token is cleared and retried sooner.
    }
    // An answer for an earlier session sets neither the token nor the timer; both now belong to
    // the refresh of the newer session.
    if (!alive || MediaAccessToken::sessionToken().value_or(QString()) != sessionToken)
        co_return;
    MediaAccessToken::setMediaToken(mediaToken);
    const AuthControllerSettings settings = ref().read(authControllerSettingsProvider);
    // A token waits for the regular interval and a failed fetch for the retry delay, so the chain
    // goes on after errors.
    scheduleMediaTokenRefresh(mediaToken ? settings.mediaTokenRefreshInterval : settings.mediaTokenRetryDelay);
}

void AuthController::scheduleMediaTokenRefresh(std::chrono::milliseconds delay)
{
    if (!mounted())
        return;
    // The timer is made on first use and kept. Starting it while it runs restarts it, so at most
    // one refresh is pending.
    if (!m_mediaTokenTimer) {
        m_mediaTokenTimer.reset(new QTimer);
        m_mediaTokenTimer->setSingleShot(true);
        const std::weak_ptr<AuthController> weak = weak_from_this();
        // The weak pointer keeps the timer from owning the controller that owns it. With the timer
        // as context, the connection ends together with it.
        QObject::connect(m_mediaTokenTimer.get(), &QTimer::timeout, m_mediaTokenTimer.get(), [weak] {
            const auto controller = weak.lock();
            if (controller && controller->mounted())
                runDetached(controller->refreshMediaAccessToken(), QStringLiteral("media token refresh"));
        });
    }
    m_mediaTokenTimer->start(delay);
}

// Stops the timer but keeps the object, so the next schedule can use it again. Calling it before a
// timer exists does nothing.
void AuthController::cancelMediaTokenTimer()
{
    if (m_mediaTokenTimer)
        m_mediaTokenTimer->stop();
}

void AuthController::startFnosTokenRefreshTimer()
{
    if (!mounted())
        return;
    // Unlike the media timer this one is not single shot: it repeats until it is stopped.
    if (!m_fnosTokenRefreshTimer) {
        m_fnosTokenRefreshTimer.reset(new QTimer);
        const std::weak_ptr<AuthController> weak = weak_from_this();
        QObject::connect(m_fnosTokenRefreshTimer.get(), &QTimer::timeout, m_fnosTokenRefreshTimer.get(), [weak] {
            const auto controller = weak.lock();
            if (controller && controller->mounted())
                runDetached(controller->silentRefreshFnosAuth(), QStringLiteral("NAS token refresh"));
        });
    }
    // Starting again on sign-in or resume begins a full new interval, so a tick does not follow
    // directly on the refresh made there.
    m_fnosTokenRefreshTimer->start(ref().read(authControllerSettingsProvider).fnosTokenRefreshInterval);
}

void AuthController::stopFnosTokenRefreshTimer()
{
    if (m_fnosTokenRefreshTimer)
        m_fnosTokenRefreshTimer->stop();
}

// ---------------------------------------------------------------------------
// Reading

std::optional<AuthState> AuthController::currentState() const
{
    // None means that the controller is unmounted or that no state has a value yet, for example
    // during start-up. Callers treat this like having no session.
    if (!mounted())
        return std::nullopt;
    // The value is held in a local because value() gives a pointer into it; the state is then
    // returned as a copy.
    const AsyncValue<AuthState> value = state();
    if (const AuthState* data = value.value())
        return *data;
    return std::nullopt;
}

// Answers at once and may give none, where loadConfig() waits for the configuration. It serves the
// checks that must not suspend.
std::optional<ServerConfig> AuthController::currentConfig() const
{
    if (!mounted())
        return std::nullopt;
    return ref().read(serverConfigControllerProvider.notifier())->currentConfig();
}

QCoro::Task<ServerConfig> AuthController::loadConfig() const
{
    return ref().read(serverConfigControllerProvider.future());
}

std::shared_ptr<AuthSessionStore> AuthController::store() const
{
    return ref().read(authSessionStoreProvider);
}

// Builds a session from the server's identity, filling the gaps from the fallback. The address and
// scope come from the configuration, so it must be loaded after a server change.
AuthSession AuthController::sessionFromIdentity(const QString& token, const std::optional<AuthIdentity>& identity,
                                                const IdentityFallback& fallback, const ServerConfig& config,
                                                std::optional<QString> offlineCredential) const
{
    // Takes the chosen field of the identity unless it is missing or blank. A role of two spaces
    // with the fallback "admin" gives "admin"; if both are blank the field stays empty.
    const auto fromIdentity = [&identity](QString AuthIdentity::*field, const std::optional<QString>& otherwise) {
        if (identity) {
            if (std::optional<QString> value = trimmedOrNone((*identity).*field))
                return value;
        }
        return trimmedOrNone(otherwise);
    };
    AuthSession session;
    session.token = token;
    session.username = identity && !isBlank(identity->username) ? identity->username : fallback.username;
    session.baseUrl = config.baseUrl;
    session.userId = fromIdentity(&AuthIdentity::id, fallback.userId);
    session.role = fromIdentity(&AuthIdentity::role, fallback.role);
    session.status = fromIdentity(&AuthIdentity::status, fallback.status);
    // The fallback has no libraries, so the list stays empty when the server gave no identity.
    if (identity) {
        for (const AuthLibraryIdentity& library : identity->libraries) {
            session.libraries.append(AuthLibraryAccess{
                .id = library.id, .name = library.name, .permission = library.permission, .kind = library.kind});
        }
    }
    // Transcoding is taken as available until an identity says otherwise.
    session.transcodingAvailable = identity ? identity->transcodingAvailable : true;
    session.serverScopeId = config.cacheScopeId();
    session.offlineCredential = std::move(offlineCredential);
    session.lastOnlineValidatedAt = now();
    return session;
}

// Uses the clock from the settings if one is set, else the system's. Both give UTC, so stored
// times can be compared across time zones.
QDateTime AuthController::now() const
{
    if (mounted()) {
        const AuthControllerSettings settings = ref().read(authControllerSettingsProvider);
        if (settings.clock)
            return settings.clock().toUTC();
    }
    return QDateTime::currentDateTimeUtc();
}

const AsyncNotifierProvider<AuthController> authControllerProvider(QStringLiteral("authControllerProvider"));

// Starts empty and is set through noteEndedSession: with a name when the server ended that user's
// session, with an empty one after a sign-in or a chosen sign-out.
const StateProvider<QString> endedSessionUserProvider(QStringLiteral("endedSessionUserProvider"),
                                                      [](Ref&) { return QString(); });

} // namespace velorune
