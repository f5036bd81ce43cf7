// Start-up: the stored session lets the user in at once and is checked in the
// background; a server that does not answer keeps it offline, a refused token
// or a session of another server signs out.

#include "auth_controller_fixture.h"
#include "support/test_registry.h"

#include <QTest>

#include <algorithm>

using namespace velorune;
using namespace velorune::testing;

namespace {

const QString kStartupUser = QStringLiteral("mira");
const QString kStartupPassword = QStringLiteral("mira pass");

// The value is tested first because a loading or failed entry may hold no state to ask.
bool isOffline(const AsyncValue<AuthState>& value)
{
    return value.value() && value.value()->isOfflineAuthenticated();
}

} // namespace

// The order within a test matters: the store and the server are prepared first, since the first
// loaded() starts the controller and returns the state restored from the store. The check against
// the server follows in the background, so its results are awaited with the QTRY macros and a
// limit of five seconds.
class AuthStartupTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<standin::StandinServer> m_server;

    AuthFixtureOptions options() const
    {
        AuthFixtureOptions result;
        result.serverBaseUrl = m_server->baseUrl();
        return result;
    }

    // Puts a session of the user into the store before the controller starts.
    AuthSession storeSession(AuthFixture& f, const QString& token)
    {
        // The session is built from the fixture's own configuration, so it counts as one of this
        // server. It is returned so that a test can compare it with what the controller restores.
        const AuthSession session = storedSession(token, kStartupUser, f.config());
        awaitTask(f.store()->write(session));
        return session;
    }

private slots:
    void init()
    {
        DiagLog::clear();
        MediaAccessToken::resetForTesting();
        m_server = startStandin();
        m_server->addUser(kStartupUser, kStartupPassword);
    }

    void cleanup() { m_server.reset(); }

    void builtInDefaultServerIsSignedOutWithoutRequests()
    {
        AuthFixtureOptions defaults;
        // The address is given as the built-in default, not as a configured server. The start must
        // then end signed out without sending a single request, although the server is running.
        defaults.defaultServerUrl = m_server->baseUrl();
        AuthFixture f(defaults);

        // Members left out of the braces keep their defaults, so this comparison also proves that
        // there is no session.
        QCOMPARE(f.loaded(), (AuthState{.initialized = true}));
        QVERIFY(!f.config().isConfigured);
        QVERIFY(m_server->requests().isEmpty());
    }

    void restoresOfflineAndConfirmsInTheBackground()
    {
        AuthFixture f(options());
        const AuthSession stored = storeSession(f, m_server->issueToken(kStartupUser));
        // Recording has to begin before loaded() starts the controller, or the first published
        // values would be missing from the history checked below.
        f.record();

        const AuthState first = f.loaded();
        QCOMPARE(first, (AuthState{.initialized = true, .session = stored,
                                   .connectionState = AuthConnectionState::offline}));

        // Confirmed: online, with the identity the server gave.
        QTRY_VERIFY_WITH_TIMEOUT(f.isSignedIn(kStartupUser) && f.session()->userId, 5000);
        const AuthSession confirmed = *f.session();
        // Confirming keeps the token: the session is completed with id, role and validation time,
        // not replaced by a new sign-in.
        QCOMPARE(confirmed.token, stored.token);
        QVERIFY(confirmed.userId);
        QCOMPARE(confirmed.role, std::optional(QStringLiteral("user")));
        QCOMPARE(confirmed.lastOnlineValidatedAt, std::optional(kNow));
        QCOMPARE(f.activeSession(), std::optional(confirmed));
        QVERIFY(MediaAccessToken::mediaToken());
        // Offline first, then online; never signed out in between.
        for (const AsyncValue<AuthState>& value : f.history)
            QVERIFY(value.isLoading() || (value.value() && value.value()->session));
        // Loading entries carry no value and are skipped, so this finds the first state a listener
        // could see. The check against cend() has to come before the iterator is dereferenced.
        const auto published = std::find_if(f.history.cbegin(), f.history.cend(),
                                            [](const AsyncValue<AuthState>& value) { return value.hasValue(); });
        QVERIFY(published != f.history.cend());
        QVERIFY(isOffline(*published));
    }

    void silentServerKeepsTheSessionOfflineUntilARequestSucceeds()
    {
        AuthFixture f(options());
        const AuthSession stored = storeSession(f, m_server->issueToken(kStartupUser));
        // The token is issued while the server still runs. Stopping it afterwards makes the check
        // fail for want of an answer, which must be told apart from a refusal.
        m_server->stop();

        QVERIFY(f.loaded().isOfflineAuthenticated());
        // The background check fails without an answer and changes nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!logLines(QStringLiteral("auth"), QStringLiteral("operation_failed")).isEmpty(), 5000);
        // An unchanged state gives no sign that the check has run, hence the wait for its log line
        // above. Without it these two checks could pass before the check had even failed.
        QVERIFY(f.state().isOfflineAuthenticated());
        QCOMPARE(f.activeSession(), std::optional(stored));

        QVERIFY(m_server->start());
        // The request goes through the API object, not the controller. Its success alone must
        // bring the session online.
        awaitTask(f.api()->fetchMediaToken());

        QTRY_VERIFY_WITH_TIMEOUT(f.isSignedIn(kStartupUser), 5000);
        QCOMPARE(f.session()->lastOnlineValidatedAt, std::optional(kNow));
        // The store is polled on its own, so the test doesn't rely on it being written by the time
        // the state turns online.
        QTRY_COMPARE_WITH_TIMEOUT(f.activeSession()->lastOnlineValidatedAt, std::optional(kNow), 5000);
    }

    void refusedTokenSignsOutAndForgetsTheAccount()
    {
        AuthFixture f(options());
        const QString token = m_server->issueToken(kStartupUser);
        storeSession(f, token);
        // Revoked before the start, yet the next line still expects the user to be let in offline:
        // the refusal is known only once the server has answered.
        QVERIFY(m_server->revokeToken(token));

        QVERIFY(f.loaded().isOfflineAuthenticated());

        QTRY_VERIFY_WITH_TIMEOUT(f.isSignedOut(), 5000);
        QCOMPARE(f.state(), (AuthState{.initialized = true}));
        QCOMPARE(f.activeSession(), std::nullopt);
        // A refusal removes more than the active session: the saved account and the session token
        // for media go too. Only the name survives, in endedSessionUserProvider.
        QVERIFY(f.accountNames().isEmpty());
        QCOMPARE(MediaAccessToken::sessionToken(), std::nullopt);
        QCOMPARE(f.container.read(endedSessionUserProvider), kStartupUser);
    }

    void sessionOfAnotherServerIsCleared()
    {
        AuthFixture f(options());
        m_server->addUser(QStringLiteral("other"), kStartupPassword);
        // Both the address and the scope id are changed below, so nothing ties this session to the
        // configured server.
        AuthSession elsewhere = storedSession(QStringLiteral("foreign-token"), QStringLiteral("other"), f.config());
        elsewhere.baseUrl = QStringLiteral("http://127.0.0.1:9");
        elsewhere.serverScopeId = QStringLiteral("another-server");
        awaitTask(f.store()->write(elsewhere));
        // A saved account of this server stays.
        awaitTask(f.store()->write(storedSession(m_server->issueToken(kStartupUser), kStartupUser, f.config())));
        // The session written last is the active one. Without this second write the start would
        // find the session of kStartupUser and restore it.
        awaitTask(f.store()->write(elsewhere));

        QCOMPARE(f.loaded(), (AuthState{.initialized = true}));
        QCOMPARE(f.activeSession(), std::nullopt);
        QCOMPARE(f.accountNames(), QStringList{kStartupUser});
        // The foreign token must not be presented to this server, not even to find out whether it
        // is valid.
        QVERIFY(m_server->requestsTo(QStringLiteral("/api/v1/auth/me")).isEmpty());
    }

    void sessionMadeOnAnotherAddressMovesToTheActiveOne()
    {
        const QString external = QStringLiteral("http://127.0.0.1:9");
        AuthFixtureOptions withExternal = options();
        withExternal.externalBaseUrl = external;
        AuthFixture f(withExternal);
        const ServerConfig config = f.config();
        // A precondition of the test: the session can be recognized only if its address is among
        // the configured endpoints.
        QVERIFY(config.endpointUrls().contains(external));
        AuthSession made = storedSession(m_server->issueToken(kStartupUser), kStartupUser, config);
        made.baseUrl = external;
        // Without a scope id only the address is left to match the session to the server. The
        // start must fill the id in and move the address to the active one.
        made.serverScopeId.reset();
        awaitTask(f.store()->write(made));

        const AuthState first = f.loaded();
        QVERIFY(first.isOfflineAuthenticated());
        QCOMPARE(first.session->baseUrl, m_server->baseUrl());
        QCOMPARE(first.session->serverScopeId, std::optional(config.cacheScopeId()));
        // Read without polling, so the corrected session has to be in the store by the time
        // loaded() returns.
        const auto written = f.activeSession();
        QCOMPARE(written->baseUrl, m_server->baseUrl());
        QCOMPARE(written->serverScopeId, std::optional(config.cacheScopeId()));

        QTRY_VERIFY_WITH_TIMEOUT(f.isSignedIn(kStartupUser), 5000);
    }

    void unreachableServerWithoutSessionFailsTheStart()
    {
        AuthFixture f(options());
        // The result is dropped; the call only makes sure that the configuration is read while the
        // server still runs.
        f.config();
        m_server->stop();

        // With no stored session there is nothing to fall back on, so the start itself fails, and
        // without a status code because no answer came.
        const auto failure = failureOf<ApiError>(f.container.read(authControllerProvider.future()));
        QVERIFY(failure);
        QCOMPARE(failure->statusCode(), std::nullopt);
        QCOMPARE(f.value().kind(), AsyncValue<AuthState>::Kind::Error);

        // Signing in later publishes over the error.
        QVERIFY(m_server->start());
        // The same controller is used again, so a failed start must not block a later sign-in.
        awaitTask(f.controller()->login(kStartupPassword, kStartupUser));
        QVERIFY(f.isSignedIn(kStartupUser));
    }
};

#include "auth_startup_test.moc"
VELORUNE_TEST_CLASS(AuthStartupTest)
