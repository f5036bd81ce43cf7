// The media token and NAS token timers (durations shortened).

#include "auth_controller_fixture.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using standin::Fault;
using namespace std::chrono_literals;

namespace {

const QString kTimersUser = QStringLiteral("timo");
const QString kTimersPassword = QStringLiteral("timo pass");
// Shared by the request count and the faults, so that both speak about the same endpoint.
const QString kMediaTokenPath = QStringLiteral("/api/v1/auth/media-token");

} // namespace

// Each test starts from quietSettings() and shortens at most the one duration it is about, so that
// repeated requests can be put down to that timer. Sessions come from a password sign-in, except
// in the NAS tests, where one is stored beforehand or left out.
class AuthTimersTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<standin::StandinServer> m_server;

    AuthFixtureOptions options(AuthControllerSettings settings = quietSettings()) const
    {
        AuthFixtureOptions result;
        result.serverBaseUrl = m_server->baseUrl();
        result.settings = std::move(settings);
        return result;
    }

    // Counts what arrived since the server started or since the last clearRequests(), including
    // the request that a sign-in makes itself.
    int mediaTokenRequests() const { return int(m_server->requestsTo(kMediaTokenPath).size()); }

private slots:
    void init()
    {
        DiagLog::clear();
        MediaAccessToken::resetForTesting();
        m_server = startStandin();
        m_server->addUser(kTimersUser, kTimersPassword);
    }

    void cleanup() { m_server.reset(); }

    void mediaTokenIsRenewedAfterEachSuccess()
    {
        AuthControllerSettings settings = quietSettings();
        settings.mediaTokenRefreshInterval = 100ms;
        AuthFixture f(options(settings));
        f.loaded();
        awaitTask(f.controller()->login(kTimersPassword, kTimersUser));
        // The sign-in has fetched the first token itself. Reaching three below therefore takes two
        // renewals, which shows that the timer is set again after a success and doesn't fire just
        // once.
        QCOMPARE(mediaTokenRequests(), 1);
        const std::optional<QString> first = MediaAccessToken::mediaToken();
        QVERIFY(first);

        QTRY_VERIFY_WITH_TIMEOUT(mediaTokenRequests() >= 3, 5000);
        QVERIFY(MediaAccessToken::mediaToken());
        QVERIFY(MediaAccessToken::mediaToken() != first);
    }

    void failedMediaTokenIsClearedAndRetriedSooner()
    {
        AuthControllerSettings settings = quietSettings();
        // Only the delay after a failure is shortened, so the repeated requests below come from
        // the retry and not from the regular renewal.
        settings.mediaTokenRetryDelay = 100ms;
        AuthFixture f(options(settings));
        f.loaded();
        awaitTask(f.controller()->login(kTimersPassword, kTimersUser));
        QVERIFY(MediaAccessToken::mediaToken());
        Fault failing;
        failing.status = 503;
        // Set after the sign-in, so that there is a media token to be cleared by the failure.
        m_server->setFault(QStringLiteral("GET"), kMediaTokenPath, failing);

        // Resuming asks for a new media token at once. The call completes normally although the
        // server answers 503.
        awaitTask(f.controller()->handleAppResumed());
        QCOMPARE(MediaAccessToken::mediaToken(), std::nullopt);
        // The session token stands in for media URLs meanwhile.
        QCOMPARE(MediaAccessToken::effectiveToken(), f.session()->token);
        // Two requests beyond this count show that a failed retry schedules the next one.
        const int failed = mediaTokenRequests();
        QTRY_VERIFY_WITH_TIMEOUT(mediaTokenRequests() >= failed + 2, 5000);
        QCOMPARE(MediaAccessToken::mediaToken(), std::nullopt);

        m_server->clearFaults();
        // No call is made here: the pending retry has to recover by itself.
        QTRY_VERIFY_WITH_TIMEOUT(MediaAccessToken::mediaToken().has_value(), 5000);
        QVERIFY(f.isSignedIn(kTimersUser));
    }

    void overlappingRefreshesShareOneRequest()
    {
        AuthFixture f(options());
        f.loaded();
        awaitTask(f.controller()->login(kTimersPassword, kTimersUser));
        m_server->clearRequests();
        Fault slow;
        // The delay keeps the first request under way while the second call is made. Both calls
        // are started before either is awaited; one after the other, they could rightly send two
        // requests.
        slow.delay = 300ms;
        m_server->setFault(QStringLiteral("GET"), kMediaTokenPath, slow);

        auto first = f.controller()->handleAppResumed();
        auto second = f.controller()->handleAppResumed();
        awaitTask(first);
        awaitTask(second);

        QCOMPARE(mediaTokenRequests(), 1);
        QVERIFY(MediaAccessToken::mediaToken());
    }

    void mediaTokenOfAnEarlierSessionIsDropped()
    {
        AuthFixture f(options());
        f.loaded();
        awaitTask(f.controller()->login(kTimersPassword, kTimersUser));
        Fault slow;
        slow.delay = 400ms;
        // Only one request is slowed down, so the sign-in below gets its own media token without
        // the 400 ms wait.
        slow.times = 1;
        m_server->setFault(QStringLiteral("GET"), kMediaTokenPath, slow);
        m_server->clearRequests();

        auto resumed = f.controller()->handleAppResumed();
        // The slow request must have reached the server before the new sign-in starts, or the
        // sign-in could use up the single fault.
        QTRY_COMPARE_WITH_TIMEOUT(mediaTokenRequests(), 1, 2000);
        // Signed in again meanwhile: a new session with a media token of its own.
        awaitTask(f.controller()->login(kTimersPassword, kTimersUser));
        const std::optional<QString> current = MediaAccessToken::mediaToken();
        QVERIFY(current);
        awaitTask(resumed);

        QCOMPARE(MediaAccessToken::mediaToken(), current);
        // The late one and the one of the new sign-in: the late answer did arrive, but it must not
        // replace the current token.
        QCOMPARE(mediaTokenRequests(), 2);
    }

    void nasTokenIsRenewedAtStartAndPeriodically()
    {
        AuthControllerSettings settings = quietSettings();
        settings.fnosTokenRefreshInterval = 100ms;
        AuthFixtureOptions nas = options(settings);
        // This stored secret is what makes isFnos() true for the configuration, as checked below.
        nas.secrets = {{ServerConfigKeys::fnosToken, QStringLiteral("nas-token")}};
        AuthFixture f(nas);
        QVERIFY(f.config().isFnos());
        awaitTask(f.store()->write(storedSession(m_server->issueToken(kTimersUser), kTimersUser, f.config())));
        // The start-up check must not be what brings the session online here.
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/auth/setup"), Fault{.status = 503, .times = 1});

        QVERIFY(f.loaded().isOfflineAuthenticated());
        // The first renewal is expected by the time the start has finished; the later ones come
        // from the 100 ms timer. The list holds the flag of each call, and none may be a forced
        // one.
        QVERIFY(!f.refresher->forced.isEmpty());

        // A renewed NAS token confirms the session with the server.
        QTRY_VERIFY_WITH_TIMEOUT(f.isSignedIn(kTimersUser), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(f.refresher->forced.size() >= 3, 5000);
        QVERIFY(!f.refresher->forced.contains(true));
    }

    void nasRefreshNeedsASession()
    {
        AuthFixtureOptions nas = options();
        nas.secrets = {{ServerConfigKeys::fnosToken, QStringLiteral("nas-token")}};
        AuthFixture f(nas);
        QVERIFY(f.loaded().session == std::nullopt);

        // The configuration is a NAS one, so the missing session is the only reason to return
        // false, and the refresher must not be called at all.
        QCOMPARE(awaitTask(f.controller()->silentRefreshFnosAuth()), false);
        QVERIFY(f.refresher->forced.isEmpty());
    }
};

#include "auth_timers_test.moc"
VELORUNE_TEST_CLASS(AuthTimersTest)
