/*
 * Tests when the refresher signs in again, where it signs in and what it leaves behind when that
 * fails. A fixture supplies its dependencies as lambdas over plain fields, so a test changes a
 * field and the next refresh sees it. The path through a refresh is configuration, credentials,
 * sign-in, token update and then the time of the last success. Counters on the store and the NAS
 * show how far along that path a call got. Failures come back as false, and the diagnostic log
 * holds their cause.
 */
#include "app/core/fnos_auth/fnos_standin_nas.h"
#include "core/diagnostics/diag_log.h"
#include "core/network/nas/fnos_auth_client.h"
#include "core/platform/storage/in_memory_secure_storage.h"
#include "core/util/errors.h"
#include "features/auth/application/fnos_silent_token_refresher.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QTest>

#include <memory>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

const QString kUser = QStringLiteral("alice");
// Also searched for in the failure lines, where it must not appear.
const QString kPassword = QStringLiteral("s3cret-pass");

// Counts reads of a real store.
class CountingStore final : public FnosCredentialStore {
public:
    explicit CountingStore(std::shared_ptr<FnosCredentialStore> inner) : m_inner(std::move(inner)) {}

    QCoro::Task<std::optional<FnosCredentials>> read() override
    {
        // This method is not a coroutine itself, so the count rises as soon as it is called, even
        // if the inner task later fails or is never awaited.
        ++reads;
        return m_inner->read();
    }
    QCoro::Task<void> write(FnosCredentials credentials) override { return m_inner->write(std::move(credentials)); }
    QCoro::Task<void> clear() override { return m_inner->clear(); }

    int reads = 0;

private:
    std::shared_ptr<FnosCredentialStore> m_inner;
};

// The token is what marks this as a NAS configuration. There is no NAS identifier, so tests that
// need one set it themselves.
ServerConfig nasConfig()
{
    ServerConfig config;
    config.baseUrl = QStringLiteral("http://127.0.0.1:5666");
    config.fnosToken = QStringLiteral("old-token");
    return config;
}

// A refresher over the stand-in NAS, a configuration held here, a fake clock
// and real credential storage in memory.
struct Fixture {
    // Members are initialised in the order they are declared, not in the order of this list. Since
    // store is built from storage, storage has to stay declared before it.
    explicit Fixture(std::chrono::milliseconds signInLimit = 5s)
        : storage(std::make_shared<InMemorySecureStorage>())
        , store(std::make_shared<CountingStore>(std::make_shared<SecureFnosCredentialStore>(storage)))
        , client(std::make_shared<FnosAuthClient>(FnosAuthClientOptions{.timeout = signInLimit, .socketFactory = {}}))
        , now(QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC))
    {
        if (!nas.start())
            throw std::runtime_error("the stand-in NAS did not start");
        writeCredentials(nas.host());
        // The lambdas keep a pointer to this fixture, so it must not be copied or moved once
        // built. The tests hold it as a local variable for that reason.
        refresher = FnosSilentTokenRefresher::create(
            FnosSilentTokenRefresher::Dependencies{
                .loadConfig = [this]() -> QCoro::Task<std::optional<ServerConfig>> {
                    // A copy: QCoro 0.8 moves from an lvalue given to co_return.
                    std::optional<ServerConfig> current = config;
                    co_return current;
                },
                .updateFnosToken = [this](QString token) -> QCoro::Task<void> {
                    // Throws before the append, so storedTokens lists only tokens that were really
                    // accepted.
                    if (failTokenUpdate)
                        throw StateError(QStringLiteral("preferences unavailable"));
                    storedTokens.append(token);
                    co_return;
                },
                .credentials = store,
                .authenticate = [this](QString host, QString password, QString username) -> QCoro::Task<FnosAuthResult> {
                    // Recorded before the early failure below, so a test can check the chosen host
                    // without a connection being made.
                    hosts.append(host);
                    if (recordOnly)
                        throw StateError(QStringLiteral("not signing in from this test"));
                    auto signingIn = client->authenticate(host, password, username);
                    FnosAuthResult result = co_await signingIn;
                    co_return result;
                },
            },
            FnosSilentTokenRefresherSettings{.minimumInterval = 300s, .clock = [this] { return now; }});
    }

    void writeCredentials(const QString& host, const QString& password = kPassword)
    {
        // Writes through a separate store over the same storage, which replaces the credentials
        // saved by the constructor. It may be called again at any point before a refresh.
        awaitTask(SecureFnosCredentialStore(storage).write(
            {.hostOrId = host, .username = kUser, .password = password}));
    }

    bool refresh(bool force = false) { return awaitTask(refresher->refresh(force)); }

    FnosStandinNas nas;
    std::shared_ptr<InMemorySecureStorage> storage;
    std::shared_ptr<CountingStore> store;
    std::shared_ptr<FnosAuthClient> client;
    // The clock lambda reads this at each call, so assigning it moves time for a refresher that
    // already exists.
    QDateTime now;
    std::optional<ServerConfig> config = nasConfig();
    bool failTokenUpdate = false;
    bool recordOnly = false; // sign-ins fail at once, after their host is recorded
    QStringList storedTokens;
    QStringList hosts;
    // Declared last and so destroyed first, while the fields its lambdas refer to still exist.
    std::shared_ptr<FnosSilentTokenRefresher> refresher;
};

// Returns the lines themselves rather than a count, so that a test can look at their level and
// text.
QStringList refreshFailures()
{
    QStringList found;
    for (const QString& line : DiagLog::lines()) {
        if (line.contains(QStringLiteral("module=auth action=fnos_silent_refresh_failed")))
            found.append(line);
    }
    return found;
}

} // namespace

class FnosSilentTokenRefresherTest : public QObject {
    Q_OBJECT

private slots:
    void init() { DiagLog::clear(); }

    void renewsTheTokenThroughTheNas()
    {
        Fixture f;
        QVERIFY(f.refresh());
        QCOMPARE(f.nas.logins.size(), 1);
        QCOMPARE(f.nas.logins.at(0).request.value(QStringLiteral("user")).toString(), kUser);
        QCOMPARE(f.storedTokens, QStringList{FnosStandinNas::tokenFor(1)});
        // The success is stamped with the fake clock, which stands still during the sign-in, so an
        // exact comparison works.
        QCOMPARE(f.refresher->lastSuccess(), std::optional<QDateTime>(f.now));
        QVERIFY(refreshFailures().isEmpty());
    }

    void concurrentCallsShareOneSignIn_data()
    {
        QTest::addColumn<bool>("firstForced");
        QTest::addColumn<bool>("secondForced");
        QTest::newRow("both unforced") << false << false;
        QTest::newRow("forced call joins an unforced one") << false << true;
        QTest::newRow("both forced") << true << true;
    }

    void concurrentCallsShareOneSignIn()
    {
        QFETCH(bool, firstForced);
        QFETCH(bool, secondForced);
        Fixture f;

        // A QCoro task starts running when it is called and goes on until it first has to wait.
        // The refresh is therefore already under way here, before anything is awaited.
        auto first = f.refresher->refresh(firstForced);
        QVERIFY(f.refresher->isRefreshing());
        // Both later calls arrive while the first is pending, so they take its result instead of
        // starting their own. That holds for a forced call too, as the renewal under way already
        // brings a new token.
        auto second = f.refresher->refresh(secondForced);
        auto third = f.refresher->refresh(false);
        QVERIFY(awaitTask(first));
        QVERIFY(awaitTask(second));
        QVERIFY(awaitTask(third));

        QCOMPARE(f.nas.connections, 1);
        QCOMPARE(f.storedTokens.size(), 1);
        // The credentials are read once as well, so joining happens before the store is asked, not
        // just before the sign-in.
        QCOMPARE(f.store->reads, 1);
        QVERIFY(!f.refresher->isRefreshing());
    }

    void skipsARecentRenewalUnlessForced_data()
    {
        QTest::addColumn<int>("secondsLater");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<bool>("signsInAgain");

        QTest::newRow("just after") << 0 << false << false;
        // The interval is 300 s and its end is exclusive: after 299 s the token still counts as
        // recent, after exactly 300 s it is renewed.
        QTest::newRow("299 s later") << 299 << false << false;
        QTest::newRow("300 s later") << 300 << false << true;
        QTest::newRow("forced just after") << 0 << true << true;
        // An elapsed time of -60 s is below 300 but must not count as recent. Otherwise a clock
        // set back would hold off renewals until it caught up.
        QTest::newRow("clock set back") << -60 << false << true;
    }

    void skipsARecentRenewalUnlessForced()
    {
        QFETCH(int, secondsLater);
        QFETCH(bool, forced);
        QFETCH(bool, signsInAgain);
        Fixture f;
        QVERIFY(f.refresh());

        f.now = f.now.addSecs(secondsLater);
        // True in every row: a skipped renewal is reported as success, because the token in place
        // is considered good.
        QVERIFY(f.refresh(forced));

        const int signIns = signsInAgain ? 2 : 1;
        QCOMPARE(f.nas.logins.size(), signIns);
        QCOMPARE(f.storedTokens.size(), signIns);
        QCOMPARE(f.store->reads, signIns);
        // A skipped call leaves the first stamp alone. In the 299 s row that is now minus 299 s,
        // the time of the first refresh.
        QCOMPARE(f.refresher->lastSuccess(), std::optional<QDateTime>(signsInAgain ? f.now : f.now.addSecs(-secondsLater)));
    }

    void answersFalseWithoutANasServer_data()
    {
        QTest::addColumn<bool>("hasConfig");
        QTest::newRow("no configuration") << false;
        QTest::newRow("not a NAS app") << true;
    }

    void answersFalseWithoutANasServer()
    {
        QFETCH(bool, hasConfig);
        Fixture f;
        if (hasConfig) {
            // Has a base URL but neither a token nor an identifier for the NAS, so there is
            // nothing to renew.
            f.config = ServerConfig{};
            f.config->baseUrl = QStringLiteral("http://192.168.1.5:8080");
        } else {
            f.config.reset();
        }
        QVERIFY(!f.refresh(true));
        // The configuration is checked before the credentials, so without a NAS the secrets aren't
        // even read.
        QCOMPARE(f.store->reads, 0);
        QCOMPARE(f.nas.connections, 0);
        QVERIFY(f.storedTokens.isEmpty());
    }

    void answersFalseWithoutCredentials_data()
    {
        QTest::addColumn<bool>("signedOut");
        QTest::newRow("cleared at sign-out") << true;
        QTest::newRow("empty password") << false;
    }

    void answersFalseWithoutCredentials()
    {
        QFETCH(bool, signedOut);
        Fixture f;
        // The two rows reach the same answer differently: clearing removes the entries, while an
        // empty password leaves them there but makes the store report no usable credentials.
        if (signedOut)
            awaitTask(f.store->clear());
        else
            f.writeCredentials(f.nas.host(), QString());
        QVERIFY(!f.refresh());
        QCOMPARE(f.nas.connections, 0);
        QVERIFY(f.storedTokens.isEmpty());
    }

    void choosesTheHostToSignInTo_data()
    {
        QTest::addColumn<QString>("storedHost");
        QTest::addColumn<QString>("fnosId");
        QTest::addColumn<QString>("expected");

        // The rows go down the order of preference: the stored host, then the NAS identifier, then
        // the base URL. An empty value counts as missing at each step.
        QTest::newRow("stored host") << "nas.example.com" << "mynas" << "nas.example.com";
        QTest::newRow("empty host: the NAS identifier") << "" << "mynas" << "mynas";
        QTest::newRow("empty host, empty identifier: the base URL") << "" << "" << "http://127.0.0.1:5666";
        QTest::newRow("empty host, no identifier: the base URL") << "" << "<none>" << "http://127.0.0.1:5666";
    }

    void choosesTheHostToSignInTo()
    {
        QFETCH(QString, storedHost);
        QFETCH(QString, fnosId);
        QFETCH(QString, expected);
        Fixture f;
        f.writeCredentials(storedHost);
        // Leaves the identifier unset for the marker, whereas the empty row sets it to an empty
        // string. Both must fall through to the base URL.
        if (fnosId != QLatin1String("<none>"))
            f.config->fnosId = fnosId;
        // Those hosts are not reachable from a test: only where the sign-in
        // goes matters here.
        f.recordOnly = true;

        // False is expected in every row, since recordOnly makes the sign-in throw after noting
        // the host.
        QVERIFY(!f.refresh());
        QCOMPARE(f.hosts, QStringList{expected});
    }

    void failedRenewalKeepsTheLastSuccess_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("error");
        QTest::newRow("rejected") << "rejected" << "FnosAuthException: fnOS: 用户名或密码错误 (errno: 131072)";
        QTest::newRow("timed out") << "silent" << "FnosAuthException: fnOS authentication timed out. (errno: null)";
        QTest::newRow("token not stored") << "store" << "preferences unavailable";
    }

    void failedRenewalKeepsTheLastSuccess()
    {
        QFETCH(QString, failure);
        QFETCH(QString, error);
        // The limit is short because the silent row waits it out in full. It also covers the
        // first, successful sign-in, so it can't be made arbitrarily small.
        Fixture f(800ms);
        QVERIFY(f.refresh());
        const QDateTime firstSuccess = f.now;

        // Each row breaks a different stage: the login is refused, the NAS never answers the key
        // request, or the sign-in works but the new token can't be stored.
        if (failure == QLatin1String("rejected"))
            f.nas.loginAnswer = QJsonObject{{QStringLiteral("errno"), 131072}};
        else if (failure == QLatin1String("silent"))
            f.nas.keyAnswer = FnosStandinNas::KeyAnswer::silence;
        else
            f.failTokenUpdate = true;
        // Ten seconds on, the first success is still recent, so the renewal has to be forced to
        // happen at all. The gap also makes a wrongly updated stamp differ from the first one.
        f.now = f.now.addSecs(10);
        QVERIFY(!f.refresh(true));
        QCOMPARE(f.refresher->lastSuccess(), std::optional<QDateTime>(firstSuccess));

        const QStringList lines = refreshFailures();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.at(0).contains(QStringLiteral("WARN")), qPrintable(lines.at(0)));
        // The line has to name the host and the cause, as the caller gets nothing but false.
        QVERIFY2(lines.at(0).contains(f.nas.host()), qPrintable(lines.at(0)));
        QVERIFY2(lines.at(0).contains(error), qPrintable(lines.at(0)));
        QVERIFY2(!lines.at(0).contains(kPassword), qPrintable(lines.at(0)));

        // Still within 300 s of the first success: an unforced call is content.
        QVERIFY(f.refresh());
        // Still just the token from the first renewal: neither the failed attempt nor the skipped
        // call added one.
        QCOMPARE(f.storedTokens.size(), 1);
    }

    void failedFirstRenewalIsTriedAgain()
    {
        Fixture f;
        f.nas.loginAnswer = QJsonObject{{QStringLiteral("errno"), 131072}};
        QVERIFY(!f.refresh());
        // With no success recorded, the next unforced call isn't held back by the 300 s interval,
        // although the clock hasn't moved.
        QCOMPARE(f.refresher->lastSuccess(), std::nullopt);

        // Without a prepared answer the NAS accepts logins again.
        f.nas.loginAnswer.reset();
        QVERIFY(f.refresh());
        // The refused login is counted here, but it used up no token: the second login receives
        // token number 1.
        QCOMPARE(f.nas.logins.size(), 2);
        QCOMPARE(f.storedTokens, QStringList{FnosStandinNas::tokenFor(1)});
    }
};

#include "fnos_silent_token_refresher_test.moc"
VELORUNE_TEST_CLASS(FnosSilentTokenRefresherTest)
