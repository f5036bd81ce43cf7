// The login page's NAS sign-in, driven through the page against a stand-in
// NAS and a stand-in server on 127.0.0.1: the NAS token that configures the
// addresses, the NAS account kept for the silent refresh, and the one retry
// after the addresses could not be configured.

#include "app/core/fnos_auth/fnos_standin_nas.h"
#include "core/config/server_config_keys.h"
#include "core/network/nas/fnos_auth_client.h"
#include "features/auth/application/sign_in_service.h"
#include "features/auth/data/fnos_credential_store.h"
#include "l10n/app_localizations.h"
#include "support/app_harness.h"
#include "support/low_port_standin.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace std::chrono_literals;
using velorune::testing::AppHarness;
using velorune::testing::awaitTask;
using velorune::testing::FnosStandinNas;

namespace {

constexpr int kNasWait = 10000;
const QString kUser = QStringLiteral("alice");
const QString kPassword = QStringLiteral("nas and server pw");

// The NAS the page names is reached at the stand-in NAS: every host the page
// signs in to is recorded, and the real NAS client connects to the stand-in.
struct NasRoute {
    FnosStandinNas nas;
    QStringList hosts;
    // The client gives only the long token (its token blanked).
    bool onlyLongToken = false;
};

Override nasThroughStandin(std::shared_ptr<NasRoute> route)
{
    return overrideWith(signInServiceProvider, [route](Ref& ref) {
        SignInService::Dependencies dependencies = signInServiceDependencies(ref);
        dependencies.authenticateNas = [route](QString host, QString password,
                                               QString username) -> QCoro::Task<FnosAuthResult> {
            // The lambda may not outlive the wait: its captures are copied.
            const std::shared_ptr<NasRoute> nas = route;
            nas->hosts.append(host);
            const FnosAuthClient client(FnosAuthClientOptions{.timeout = 5s, .socketFactory = {}});
            auto signingIn = client.authenticate(nas->nas.host(), password, username);
            FnosAuthResult result = co_await signingIn;
            if (nas->onlyLongToken)
                result.token.clear();
            co_return result;
        };
        return std::make_shared<SignInService>(std::move(dependencies));
    });
}

} // namespace

class LoginPageNasTest : public QObject {
    Q_OBJECT

private:
    // The stand-in server with alice's account, stored as the current server
    // and marked a NAS by a stored NAS token; the login page shown over it.
    struct Scene {
        Scene()
            : server(velorune::testing::startLowPortStandin())
            , route(std::make_shared<NasRoute>())
        {
            if (!server->addUser(kUser, kPassword))
                throw std::runtime_error("no account on the stand-in server");
            route->nas.accounts = {{kUser, kPassword}};
            if (!route->nas.start())
                throw std::runtime_error("the stand-in NAS did not start");
            harness = std::make_unique<AppHarness>(velorune::testing::AppHarnessOptions{
                .serverBaseUrl = server->baseUrl(),
                .preferences = {{ServerConfigKeys::fnosToken, QStringLiteral("stale-nas-token")}},
                .overrides = {nasThroughStandin(route)}});
        }

        std::unique_ptr<standin::StandinServer> server;
        std::shared_ptr<NasRoute> route;
        std::unique_ptr<AppHarness> harness;
    };

    bool openLogin(AppHarness& harness)
    {
        if (!harness.loadRoot()) {
            qWarning().noquote() << harness.error;
            return false;
        }
        return QTest::qWaitFor([&] { return harness.find(QStringLiteral("auth-submit-button")) != nullptr; }, kNasWait);
    }

    // Signs in with the stored server's own address, which is the NAS's.
    void submit(Scene& scene, const QString& password = kPassword)
    {
        AppHarness& harness = *scene.harness;
        QCOMPARE(harness.find(QStringLiteral("auth-server-field"))->property("text").toString(),
                 QStringLiteral("127.0.0.1:%1").arg(scene.server->port()));
        harness.typeInto(harness.find(QStringLiteral("auth-username-field")), kUser);
        harness.typeInto(harness.find(QStringLiteral("auth-password-field")), password);
        harness.click(harness.find(QStringLiteral("auth-submit-button")));
    }

    std::optional<FnosCredentials> storedNasAccount(AppHarness& harness)
    {
        auto reading = harness.container.read(fnosCredentialStoreProvider)->read();
        return awaitTask(reading);
    }

    QString errorBoxText(AppHarness& harness)
    {
        QQuickItem* text = harness.find(QStringLiteral("auth-error-text"));
        return text ? text->property("text").toString() : QString();
    }

private Q_SLOTS:
    void signsInToTheNasThenToTheServer_data()
    {
        QTest::addColumn<bool>("onlyLongToken");
        QTest::addColumn<QString>("token");
        QTest::newRow("token") << false << FnosStandinNas::tokenFor(1);
        QTest::newRow("long token when the token is empty") << true << FnosStandinNas::longTokenFor(1);
    }

    void signsInToTheNasThenToTheServer()
    {
        QFETCH(bool, onlyLongToken);
        QFETCH(QString, token);
        Scene scene;
        scene.route->onlyLongToken = onlyLongToken;
        AppHarness& harness = *scene.harness;
        QVERIFY(harness.config().isFnos());
        QVERIFY(openLogin(harness));

        submit(scene);
        QTRY_COMPARE_WITH_TIMEOUT(harness.location(), QStringLiteral("/discover"), kNasWait);

        // The current NAS has no identifier: its address is the NAS host.
        QCOMPARE(scene.route->hosts, QStringList{scene.server->baseUrl()});
        const FnosStandinNas& nas = scene.route->nas;
        QCOMPARE(nas.logins.size(), 1);
        QCOMPARE(nas.logins.first().request.value(QStringLiteral("user")).toString(), kUser);
        QCOMPARE(nas.logins.first().request.value(QStringLiteral("password")).toString(), kPassword);
        // The addresses were configured with the new NAS token.
        QCOMPARE(harness.config().fnosToken, std::optional<QString>(token));
        // The NAS account is kept for the silent refresh.
        QCOMPARE(storedNasAccount(harness),
                 std::optional<FnosCredentials>(FnosCredentials{scene.server->baseUrl(), kUser, kPassword}));
        QCOMPARE(scene.server->requestsTo(QStringLiteral("/api/v1/auth/login")).size(), 1);
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    void rejectedNasSignInStopsBeforeTheServer()
    {
        Scene scene;
        AppHarness& harness = *scene.harness;
        QVERIFY(openLogin(harness));

        submit(scene, QStringLiteral("wrong"));
        QTRY_COMPARE_WITH_TIMEOUT(errorBoxText(harness), QStringLiteral("fnOS: 用户名或密码错误"), kNasWait);
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("auth-submit-button"))->isEnabled(), kNasWait);
        QCOMPARE(harness.location(), QStringLiteral("/auth/login"));
        QCOMPARE(scene.route->nas.logins.size(), 1);
        // Nothing kept, nothing configured, nothing sent to the server.
        QCOMPARE(storedNasAccount(harness), std::nullopt);
        QCOMPARE(harness.config().fnosToken, std::optional<QString>(QStringLiteral("stale-nas-token")));
        QVERIFY(scene.server->requestsTo(QStringLiteral("/api/v1/auth/login")).isEmpty());
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    // The addresses fail their check after the NAS sign-in: one fresh NAS
    // sign-in and one more try; a second failure ends the attempt.
    void configurationFailureRetriesOnceWithAFreshNasSignIn_data()
    {
        QTest::addColumn<int>("failingChecks");
        QTest::addColumn<bool>("signsIn");
        QTest::newRow("fails once") << 1 << true;
        QTest::newRow("fails again") << -1 << false;
    }

    void configurationFailureRetriesOnceWithAFreshNasSignIn()
    {
        QFETCH(int, failingChecks);
        QFETCH(bool, signsIn);
        const ScopedAppLanguage english(AppLanguage::english);
        Scene scene;
        AppHarness& harness = *scene.harness;
        QVERIFY(openLogin(harness));
        scene.server->clearRequests();
        scene.server->setFault(QStringLiteral("GET"), QStringLiteral("/healthz"),
                               standin::Fault{.status = 503, .times = failingChecks});

        submit(scene);
        if (signsIn) {
            QTRY_COMPARE_WITH_TIMEOUT(harness.location(), QStringLiteral("/discover"), kNasWait);
            QCOMPARE(harness.config().fnosToken, std::optional<QString>(FnosStandinNas::tokenFor(2)));
            QCOMPARE(scene.server->requestsTo(QStringLiteral("/api/v1/auth/login")).size(), 1);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!errorBoxText(harness).isEmpty(), kNasWait);
            QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("auth-submit-button"))->isEnabled(), kNasWait);
            QCOMPARE(harness.location(), QStringLiteral("/auth/login"));
            QVERIFY(scene.server->requestsTo(QStringLiteral("/api/v1/auth/login")).isEmpty());
        }
        QCOMPARE(scene.route->hosts, (QStringList{scene.server->baseUrl(), scene.server->baseUrl()}));
        QCOMPARE(scene.route->nas.logins.size(), 2);
        QCOMPARE(storedNasAccount(harness),
                 std::optional<FnosCredentials>(FnosCredentials{scene.server->baseUrl(), kUser, kPassword}));
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }
};

#include "login_page_nas_test.moc"
VELORUNE_TEST_CLASS(LoginPageNasTest)
