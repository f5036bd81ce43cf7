// Signing out, saved accounts, a token the server stops accepting, new server
// addresses, and the checks on demand.

#include "auth_controller_fixture.h"
#include "features/auth/data/fnos_credential_store.h"
#include "support/test_registry.h"

#include <QElapsedTimer>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using standin::Fault;
using namespace std::chrono_literals;

namespace {

// The capital in Bob gives the list checks some bite: "B" is 66 and "a" is 97, so plain code-unit
// sorting would put Bob first, where the tests expect alice, then Bob.
const QString kAlice = QStringLiteral("alice");
const QString kBob = QStringLiteral("Bob");
const QString kAccountsPassword = QStringLiteral("pass word");

} // namespace

// Follows a signed-in account through the ways it can end, pause or move. Most tests build a
// fixture on the server from init(), sign Alice in, make one change, and then compare three places
// that have to agree: the published state, the session store and the static media tokens. Tests
// about another server start a second one of their own.
class AuthAccountsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<standin::StandinServer> m_server;

    AuthFixtureOptions options() const
    {
        AuthFixtureOptions result;
        result.serverBaseUrl = m_server->baseUrl();
        return result;
    }

    // Started and signed in as `username`.
    static void signIn(AuthFixture& f, const QString& username)
    {
        // Start-up is awaited first so that it cannot overlap with the login. On a controller that
        // is already running this returns its current state, which lets a test sign in a second
        // time.
        f.loaded();
        awaitTask(f.controller()->login(kAccountsPassword, username));
        QVERIFY(f.isSignedIn(username));
    }

private slots:
    void init()
    {
        DiagLog::clear();
        MediaAccessToken::resetForTesting();
        m_server = startStandin();
        m_server->addUser(kAlice, kAccountsPassword);
        m_server->addUser(kBob, kAccountsPassword);
    }

    void cleanup() { m_server.reset(); }

    void logoutPublishesAtOnceWhateverTheServerDoes_data()
    {
        QTest::addColumn<bool>("serverHangs");
        QTest::newRow("server answers") << false;
        QTest::newRow("server hangs") << true;
    }

    void logoutPublishesAtOnceWhateverTheServerDoes()
    {
        QFETCH(bool, serverHangs);
        AuthFixtureOptions withCredentials = options();
        // Stored NAS credentials give the logout something to delete; without them the check for
        // their removal would pass on an empty storage.
        withCredentials.secrets = {{SecureFnosCredentialStore::hostOrIdKey, QStringLiteral("nas")},
                                   {SecureFnosCredentialStore::usernameKey, QStringLiteral("nas user")},
                                   {SecureFnosCredentialStore::passwordKey, QStringLiteral("nas pass")}};
        AuthFixture f(withCredentials);
        signIn(f, kAlice);
        // Kept aside because the session is gone after the logout, while the checks on the
        // server's side still need the token.
        const QString token = f.session()->token;
        if (serverHangs) {
            Fault hang;
            // Far longer than the fixture's logout timeout of 2 s, so the server's answer cannot
            // be what ends the logout.
            hang.delay = 10s;
            m_server->setFault(QStringLiteral("POST"), QStringLiteral("/api/v1/auth/logout"), hang);
        }

        QElapsedTimer clock;
        clock.start();
        awaitTask(f.controller()->logout());
        // The limit lies below the 2 s logout timeout on purpose: a logout that waited for the
        // server until the timeout would take about 2000 ms and fail here.
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));

        QCOMPARE(f.state(), (AuthState{.initialized = true}));
        QCOMPARE(f.activeSession(), std::nullopt);
        QCOMPARE(f.accountNames(), QStringList{});
        QCOMPARE(MediaAccessToken::mediaToken(), std::nullopt);
        QCOMPARE(MediaAccessToken::sessionToken(), std::nullopt);
        // Looks at the storage afresh on each call, since the credentials may be deleted shortly
        // after logout() has returned and the check is therefore polled.
        const auto credentialsGone = [&f] {
            const auto entries = f.secureStorage->entries();
            return !entries.contains(SecureFnosCredentialStore::hostOrIdKey)
                && !entries.contains(SecureFnosCredentialStore::usernameKey)
                && !entries.contains(SecureFnosCredentialStore::passwordKey);
        };
        QTRY_VERIFY_WITH_TIMEOUT(credentialsGone(), 2000);
        // The server is told, with the token that was signed in.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsTo(QStringLiteral("/api/v1/auth/logout")).size(), 1, 2000);
        QCOMPARE(m_server->requestsTo(QStringLiteral("/api/v1/auth/logout")).first().header(QStringLiteral("Authorization")),
                 QStringLiteral("Bearer ") + token);
        // Asks the server whether the old token still works, and expects 401. Left out on the
        // hanging row, where the logout request is still being delayed.
        if (!serverHangs) {
            const auto refused = failureOf<ApiError>(f.api()->fetchIdentityWithToken(token));
            QVERIFY(refused);
            QCOMPARE(refused->statusCode(), std::optional(401));
        }
    }

    void switchesToASavedAccount()
    {
        AuthFixture f(options());
        signIn(f, kAlice);
        // A copy taken while Alice is signed in; Bob's login replaces the current session on the
        // next line.
        const AuthSession alice = *f.session();
        awaitTask(f.controller()->login(kAccountsPassword, kBob));
        QCOMPARE(f.accountNames(), (QStringList{kAlice, kBob}));

        awaitTask(f.controller()->switchToSavedAccount(alice));

        // Offline at once from the store, online once the server confirms it.
        QVERIFY(f.isSignedIn(kAlice, AuthConnectionState::offline));
        // The saved token is used again as it is: switching asks for no password and gets no new
        // token.
        QCOMPARE(f.session()->token, alice.token);
        QCOMPARE(f.activeSession()->username, kAlice);
        // isSignedIn() expects the online state by default, so this waits for the step from
        // offline to online.
        QTRY_VERIFY_WITH_TIMEOUT(f.isSignedIn(kAlice), 5000);
        QCOMPARE(MediaAccessToken::sessionToken(), std::optional(alice.token));
        // Same order as before the switch, although the active account has changed from Bob to
        // Alice.
        QCOMPARE(f.accountNames(), (QStringList{kAlice, kBob}));
    }

    void switchingMovesToTheAccountsServer()
    {
        auto other = startStandin();
        other->addUser(QStringLiteral("carol"), kAccountsPassword);
        AuthFixture f(options());
        signIn(f, kAlice);
        const AuthSession alice = *f.session();
        // Signing in with a token from another server also moves the configuration there, which
        // the next check confirms; the switch then has a real move to undo.
        awaitTask(f.controller()->loginWithToken(other->baseUrl(), other->issueToken(QStringLiteral("carol"))));
        QCOMPARE(f.config().baseUrl, other->baseUrl());

        awaitTask(f.controller()->switchToSavedAccount(alice));

        QCOMPARE(f.config().baseUrl, m_server->baseUrl());
        // The address alone is not enough: the scope has to be the one Alice's session was saved
        // under, or her session and the configuration would belong to different scopes.
        QCOMPARE(f.config().cacheScopeId(), *alice.serverScopeId);
        QVERIFY(f.isSignedIn(kAlice, AuthConnectionState::offline));
        QTRY_VERIFY_WITH_TIMEOUT(f.isSignedIn(kAlice), 5000);
    }

    void switchingToAnAccountNoLongerStoredFails()
    {
        AuthFixture f(options());
        signIn(f, kAlice);
        // A real session with just the username changed. Token, address and scope stay valid, so
        // the failure comes from the name having no stored account.
        AuthSession gone = *f.session();
        gone.username = QStringLiteral("nobody");

        const auto failure = failureOf<StateError>(f.controller()->switchToSavedAccount(gone));
        QVERIFY(failure);
        QCOMPARE(failure->message(), QStringLiteral("Saved account not found."));
    }

    void preparingAnotherLoginKeepsTheAccounts()
    {
        AuthFixture f(options());
        signIn(f, kAlice);

        awaitTask(f.controller()->prepareAccountLogin());

        // The same signed-out state as after a logout, but the store below still holds Alice as
        // active. That is the difference between making room for another login and signing out.
        QCOMPARE(f.state(), (AuthState{.initialized = true}));
        QCOMPARE(f.activeSession()->username, kAlice);
        QCOMPARE(f.accountNames(), QStringList{kAlice});
        QCOMPARE(MediaAccessToken::mediaToken(), std::nullopt);
    }

    void tokenRefusedByTheServerSignsOut()
    {
        AuthFixture f(options());
        signIn(f, kAlice);
        // Revoked on the server alone; the controller learns nothing of it until a request is
        // refused.
        QVERIFY(m_server->revokeToken(f.session()->token));

        // An ordinary API call, not one made through the controller, is enough to end the session.
        // The sign-out follows on its own, hence the polling below.
        QVERIFY(failureOf<ApiError>(f.api()->fetchMediaToken()));

        QTRY_VERIFY_WITH_TIMEOUT(f.isSignedOut(), 5000);
        QCOMPARE(f.state(), (AuthState{.initialized = true}));
        QCOMPARE(f.activeSession(), std::nullopt);
        QVERIFY(f.accountNames().isEmpty());
        // Whose session ended stays known for the login page, until the
        // next sign-in.
        QCOMPARE(f.container.read(endedSessionUserProvider), kAlice);
        signIn(f, kAlice);
        QCOMPARE(f.container.read(endedSessionUserProvider), QString());
    }

    void newAddressesCarryTheSession()
    {
        auto other = startStandin();
        AuthFixture f(options());
        signIn(f, kAlice);
        const QString token = f.session()->token;

        // Moves a signed-in controller to a new address with no external one. No account is added
        // on that server and no login is made there, so the session has to be carried over with
        // its old token.
        awaitTask(f.controller()->configureServerAddresses(other->baseUrl(), std::nullopt));

        const ServerConfig config = f.config();
        QCOMPARE(config.baseUrl, other->baseUrl());
        const AuthState state = f.state();
        QCOMPARE(state.connectionState, AuthConnectionState::online);
        QCOMPARE(state.session->token, token);
        QCOMPARE(state.session->baseUrl, config.baseUrl);
        // Address and scope of the session follow the new configuration. Left at the old values,
        // the session would no longer match the server it is used with.
        QCOMPARE(state.session->serverScopeId, std::optional(config.cacheScopeId()));
        QCOMPARE(f.activeSession(), state.session);
    }

    void checksOnDemand()
    {
        // Uses a server without accounts, because init() has already given the shared one two
        // users and it would count as initialized from the start.
        auto fresh = startStandin();
        AuthFixtureOptions freshOptions;
        freshOptions.serverBaseUrl = fresh->baseUrl();
        AuthFixture f(freshOptions);
        QCOMPARE(f.loaded(), (AuthState{.initialized = false}));

        // Signed out: the state follows the server's set-up.
        QCOMPARE(awaitTask(f.controller()->refreshServerInitialization()), false);
        fresh->addUser(kAlice, kAccountsPassword);
        QCOMPARE(awaitTask(f.controller()->refreshServerInitialization()), true);
        QCOMPARE(f.state(), (AuthState{.initialized = true}));

        // Without a session nothing is asked.
        fresh->clearRequests();
        // The request log was cleared just before, so one stray request would show. The answer is
        // false, not an error.
        QCOMPARE(awaitTask(f.controller()->refreshCurrentSession()), false);
        QVERIFY(fresh->requests().isEmpty());

        awaitTask(f.controller()->login(kAccountsPassword, kAlice));
        const QString token = f.session()->token;
        fresh->clearRequests();
        QCOMPARE(awaitTask(f.controller()->refreshCurrentSession()), true);
        // One request carrying the token is enough; the refresh is free to send others without it.
        bool askedWithToken = false;
        for (const auto& request : fresh->requests())
            askedWithToken |= request.header(QStringLiteral("Authorization")) == QStringLiteral("Bearer ") + token;
        QVERIFY(askedWithToken);
        QVERIFY(f.isSignedIn(kAlice));

        // Signed in, the state keeps its session whatever the set-up says.
        QCOMPARE(awaitTask(f.controller()->refreshServerInitialization()), true);
        QVERIFY(f.isSignedIn(kAlice));

        QVERIFY(fresh->revokeToken(token));
        // A refused token is reported as false, the same answer as without a session, so callers
        // need not catch an error for it.
        QCOMPARE(awaitTask(f.controller()->refreshCurrentSession()), false);
    }
};

#include "auth_accounts_test.moc"
VELORUNE_TEST_CLASS(AuthAccountsTest)
