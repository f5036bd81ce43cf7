// Changing the account: the detach hook is awaited first, and a result that a
// later change overtook is dropped.

#include "auth_controller_fixture.h"
#include "support/test_registry.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using standin::Fault;
using namespace std::chrono_literals;

namespace {

// Two accounts sharing one password. Alice is signed in when a change starts, or is the login that
// gets overtaken; Bob is the account most changes end on, so the username alone tells which result
// won.
const QString kChangeAlice = QStringLiteral("alice");
const QString kChangeBob = QStringLiteral("bob");
const QString kChangePassword = QStringLiteral("pass word");
const QString kLoginPath = QStringLiteral("/api/v1/auth/login");

enum class Change { login, registerAdmin, loginWithToken, completeQRLogin, restoreSession, logout, prepareLogin, switchAccount };

// Counts what the server has received, leaving out /healthz. roundTrip() asks for /healthz itself,
// so counting it would make the before and after totals of the detach test differ by one even when
// the held change had sent nothing.
int serverRequests(const standin::StandinServer& server)
{
    int count = 0;
    for (const auto& request : server.requests())
        count += request.path != QLatin1String("/healthz") ? 1 : 0;
    return count;
}

} // namespace

// Lets Change travel through QTest::addColumn and QFETCH as a column type. The macro specialises a
// Qt template, so it has to stand at global scope, outside the namespaces, and before the first
// use in the class.
Q_DECLARE_METATYPE(Change)

class AuthAccountChangeTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<standin::StandinServer> m_server;

    AuthFixtureOptions options() const
    {
        AuthFixtureOptions result;
        result.serverBaseUrl = m_server->baseUrl();
        return result;
    }

    // Begins one account change and hands back its task without awaiting it, so the caller can
    // look at the controller while the change is still in progress. `saved` is read for
    // switchAccount alone; the other changes accept a default-constructed session.
    QCoro::Task<void> start(Change change, AuthFixture& f, const AuthSession& saved)
    {
        const auto controller = f.controller();
        switch (change) {
        case Change::login:
            return controller->login(kChangePassword, kChangeBob);
        case Change::registerAdmin:
            // Registers a name of its own, since this row runs against a server without accounts,
            // where neither Alice nor Bob exists.
            return controller->registerAdmin(kChangePassword, QStringLiteral("root"));
        case Change::loginWithToken:
            return controller->loginWithToken(m_server->baseUrl(), m_server->issueToken(kChangeBob));
        case Change::completeQRLogin:
            return controller->completeQRLogin(AuthResult{.token = m_server->issueToken(kChangeBob), .username = kChangeBob});
        case Change::restoreSession:
            return controller->restoreSessionFromQrData(
                QJsonObject{{QStringLiteral("server_base_url"), m_server->baseUrl()},
                            {QStringLiteral("token"), m_server->issueToken(kChangeBob)}});
        case Change::logout:
            return controller->logout();
        case Change::prepareLogin:
            return controller->prepareAccountLogin();
        case Change::switchAccount:
            return controller->switchToSavedAccount(saved);
        }
        // Reached just for a value outside the enumerators: each case above returns. A new Change
        // needs a case here as well as a data row.
        throw std::logic_error("unknown change");
    }

private slots:
    // QTest calls this before each data row as well as each plain test. The log and the media
    // tokens are static state that would outlive a fixture; without the reset, the tests that
    // expect exactly one log line could count lines from an earlier row.
    void init()
    {
        DiagLog::clear();
        MediaAccessToken::resetForTesting();
        m_server = startStandin();
    }

    void cleanup() { m_server.reset(); }

    void detachHookIsAwaitedBeforeEachAccountChange_data()
    {
        QTest::addColumn<Change>("change");
        QTest::newRow("login") << Change::login;
        QTest::newRow("registerAdmin") << Change::registerAdmin;
        QTest::newRow("loginWithToken") << Change::loginWithToken;
        QTest::newRow("completeQRLogin") << Change::completeQRLogin;
        QTest::newRow("restoreSessionFromQrData") << Change::restoreSession;
        QTest::newRow("logout") << Change::logout;
        QTest::newRow("prepareAccountLogin") << Change::prepareLogin;
        QTest::newRow("switchToSavedAccount") << Change::switchAccount;
    }

    void detachHookIsAwaitedBeforeEachAccountChange()
    {
        QFETCH(Change, change);
        AuthFixture f(options());
        AuthSession saved;
        // Registering the first admin needs an empty server, so this row starts signed out. The
        // other rows start with Alice signed in, and Bob's session is kept for the switch.
        if (change == Change::registerAdmin) {
            f.loaded();   // a server without accounts
        } else {
            m_server->addUser(kChangeAlice, kChangePassword);
            m_server->addUser(kChangeBob, kChangePassword);
            f.loaded();
            // Bob signs in first to obtain a session worth saving, then Alice takes over. The
            // order matters: with Bob signed in last, switching to `saved` would lead back to the
            // same user and say little about a change.
            awaitTask(f.controller()->login(kChangePassword, kChangeBob));
            saved = *f.session();
            awaitTask(f.controller()->login(kChangePassword, kChangeAlice));
        }
        const AuthState before = f.state();
        const std::optional<AuthSession> storedBefore = f.activeSession();
        // The logins above went through the hook too, so the count restarts at zero. hold() must
        // come before the change starts, or the hook would return at once and there would be no
        // pending phase to inspect.
        f.probe->calls = 0;
        f.probe->hold();
        const int requestsBefore = serverRequests(*m_server);

        // Not awaited here: the gate is closed, so awaiting now would never finish. The task runs
        // up to the hook and stays suspended there.
        auto changing = start(change, f, saved);

        // Checked before the event loop turns again, so the change has to reach the hook within
        // the call itself, not in some later step.
        QCOMPARE(f.probe->calls, 1);
        QVERIFY(f.probe->waiting);
        // Gives a request sent too early the time to arrive. Without this turn of the event loop
        // the three comparisons below could pass simply because nothing had had a chance to
        // happen.
        roundTrip(*m_server);
        QCOMPARE(f.state(), before);
        QCOMPARE(f.activeSession(), storedBefore);
        QCOMPARE(serverRequests(*m_server), requestsBefore);

        f.probe->release();
        awaitTask(changing);
        // Still one call after completion: a change that goes through several steps must not
        // detach again on its way.
        QCOMPARE(f.probe->calls, 1);
        QVERIFY(f.state() != before);
    }

    void boundedHookNeverHoldsAnAccountChange_data()
    {
        QTest::addColumn<bool>("hangs");
        QTest::newRow("detach never ends") << true;
        QTest::newRow("detach fails") << false;
    }

    void boundedHookNeverHoldsAnAccountChange()
    {
        QFETCH(bool, hangs);
        // The gate is shared between the test and the detach function, which may outlive the
        // awaited call: on the hanging row the 100 ms bound gives up while the inner task still
        // waits.
        const auto gate = std::make_shared<SharedOutcome<void>>();
        const AuthRuntimeDetach detach = boundedAuthRuntimeDetach(
            [gate, hangs]() -> QCoro::Task<void> {
                if (!hangs)
                    throw StateError(QStringLiteral("player gone"));
                // Copied into a local so that the coroutine waits on something in its own frame.
                // Lambda captures live in the lambda object, not in the frame, and could be gone
                // by the time the wait ends.
                const SharedOutcome<void> waiting = *gate;
                co_await waiting.wait();
            },
            100ms);

        QElapsedTimer clock;
        clock.start();
        awaitTask(detach());
        // The bound is 100 ms; 2000 ms leaves room for a slow machine and still fails if the hook
        // waits for the gate, which opens only after this check.
        QVERIFY(clock.elapsed() < 2000);
        // Both rows end the same way: a detach that throws and one that runs out of time each
        // leave one log line and no exception for the caller.
        QCOMPARE(logLines(QStringLiteral("auth"), QStringLiteral("runtime_detach_failed")).size(), 1);
        // Lets the task left waiting by the hanging row run to its end. On the failing row nothing
        // waits on the gate.
        gate->setValue();
    }

    void laterAccountChangeWins_data()
    {
        QTest::addColumn<Change>("later");
        QTest::addColumn<QString>("signedIn");   // empty: signed out
        QTest::newRow("login overtaken by login") << Change::login << kChangeBob;
        QTest::newRow("login overtaken by logout") << Change::logout << QString();
        QTest::newRow("login overtaken by prepareAccountLogin") << Change::prepareLogin << QString();
    }

    void laterAccountChangeWins()
    {
        QFETCH(Change, later);
        QFETCH(QString, signedIn);
        m_server->addUser(kChangeAlice, kChangePassword);
        m_server->addUser(kChangeBob, kChangePassword);
        AuthFixture f(options());
        f.loaded();
        // One delayed answer: Alice's login takes the fault and arrives after 500 ms, while a
        // following login by Bob uses the same path undelayed and finishes first.
        Fault slow;
        slow.delay = 500ms;
        slow.times = 1;
        m_server->setFault(QStringLiteral("POST"), kLoginPath, slow);

        auto earlier = f.controller()->login(kChangePassword, kChangeAlice);
        // Makes sure Alice's request has reached the server before the later change starts.
        // Otherwise the later login might use up the single fault, and the order under test would
        // be reversed.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsTo(kLoginPath).size(), 1, 2000);
        awaitTask(start(later, f, AuthSession{}));
        // The overtaken login has to end normally, without an error, and only after it has ended
        // do the checks below show that its answer changed nothing.
        awaitTask(earlier);

        if (signedIn.isEmpty()) {
            QVERIFY(f.isSignedOut());
            QCOMPARE(f.activeSession(), std::nullopt);
        } else {
            QVERIFY(f.isSignedIn(signedIn));
            QCOMPARE(f.activeSession()->username, signedIn);
        }
        // Dropping the result covers the store as well: Alice must not turn up as a saved account
        // although the server accepted her login.
        QVERIFY(!f.accountNames().contains(kChangeAlice));
    }

    void verificationOvertakenByAnotherServerIsDropped()
    {
        m_server->addUser(kChangeAlice, kChangePassword);
        auto other = startStandin();
        other->addUser(kChangeBob, kChangePassword);
        AuthFixture f(options());
        // Written to the store before the controller starts, so that start-up finds a cached
        // session. Its scope comes from the fixture's own configuration, which ties it to the
        // first server.
        const AuthSession alice = storedSession(m_server->issueToken(kChangeAlice), kChangeAlice, f.config());
        awaitTask(f.store()->write(alice));
        Fault slow;
        slow.delay = 1000ms;
        slow.times = 1;
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/auth/me"), slow);

        // Start-up publishes the cached session as offline without waiting for the server; the
        // delayed request for the current user is the verification running behind it.
        QVERIFY(f.loaded().isOfflineAuthenticated());
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsTo(QStringLiteral("/api/v1/auth/me")).size(), 1, 2000);
        awaitTask(f.controller()->loginWithToken(other->baseUrl(), other->issueToken(kChangeBob)));
        QVERIFY(f.isSignedIn(kChangeBob));

        // The log line marks the moment the late answer was received and discarded. Checking
        // earlier would prove nothing, as Bob would still be signed in simply because Alice's
        // answer was on its way.
        QTRY_COMPARE_WITH_TIMEOUT(
            logLines(QStringLiteral("auth"), QStringLiteral("cached_session_verification_stale_result")).size(), 1, 5000);
        QVERIFY(f.isSignedIn(kChangeBob));
        QCOMPARE(f.activeSession()->username, kChangeBob);
        QCOMPARE(f.config().baseUrl, other->baseUrl());
        // Alice's account is still stored: the late answer neither wrote nor cleared it.
        QStringList names = f.accountNames();
        // The test is about which accounts are stored, so the order is taken out of the
        // comparison.
        names.sort();
        QCOMPARE(names, (QStringList{kChangeAlice, kChangeBob}));
    }
};

#include "auth_account_change_test.moc"
VELORUNE_TEST_CLASS(AuthAccountChangeTest)
