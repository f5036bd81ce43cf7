// The login form's rules without a screen: field checks, the addresses it
// submits, the prefill from the stored server and the texts of failures.

#include "core/config/server_config_keys.h"
#include "core/config/server_health_check_exception.h"
#include "core/network/api_error.h"
#include "core/network/nas/fnos_auth_exception.h"
#include "core/util/errors.h"
#include "features/auth/presentation/login_page_model.h"
#include "l10n/app_localizations.h"
#include "support/app_harness.h"
#include "support/test_registry.h"

#include <QSignalSpy>
#include <QTest>

using namespace velorune;
using velorune::testing::AppHarness;
using velorune::testing::AppHarnessOptions;

Q_DECLARE_METATYPE(std::exception_ptr)

namespace {

// A model attached to the harness's container, once the stored server is loaded.
std::unique_ptr<LoginPageModel> attachedModel(AppHarness& harness)
{
    harness.config();
    auto model = std::make_unique<LoginPageModel>();
    model->attachTo(harness.container);
    return model;
}

} // namespace

class LoginPageModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fieldChecks_data()
    {
        QTest::addColumn<QString>("lan");
        QTest::addColumn<QString>("publicAddress");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("errors"); // lan, public, username, password

        const QString invalid = QStringLiteral("Enter a valid HTTP or HTTPS server address.");
        QTest::newRow("all empty") << "" << "" << "" << ""
                                   << QStringList{invalid, "", "Username", "Password"};
        QTest::newRow("all fine") << "127.0.0.1:9" << "" << "alice" << "pw" << QStringList{"", "", "", ""};
        QTest::newRow("bad public") << "127.0.0.1:9" << "http://" << "alice" << "pw"
                                    << QStringList{"", invalid, "", ""};
        QTest::newRow("user of blanks") << "127.0.0.1:9" << "" << "   " << "pw"
                                        << QStringList{"", "", "Username", ""};
        QTest::newRow("password of blanks is a password") << "127.0.0.1:9" << "" << "alice" << "   "
                                                          << QStringList{"", "", "", ""};
        QTest::newRow("lan not an address") << "not a host!" << "" << "alice" << "pw"
                                            << QStringList{invalid, "", "", ""};
        // The address would be stored and logged with it.
        const QString userInfo = QStringLiteral("Leave the user name and password out of the server address.");
        QTest::newRow("password in the lan address") << "bob:secret@127.0.0.1:9" << "" << "alice" << "pw"
                                                     << QStringList{userInfo, "", "", ""};
        QTest::newRow("password in the public address") << "127.0.0.1:9" << "https://bob:secret@nas.example"
                                                        << "alice" << "pw" << QStringList{"", userInfo, "", ""};
    }

    void fieldChecks()
    {
        QFETCH(QString, lan);
        QFETCH(QString, publicAddress);
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QStringList, errors);
        const ScopedAppLanguage english(AppLanguage::english);
        AppHarness harness;
        auto model = attachedModel(harness);
        model->setLanAddress(lan);
        model->setPublicAddress(publicAddress);
        model->setUsername(username);
        model->setPassword(password);

        auto submitting = model->submitAndWait();
        // A failing check sends nothing; a passing one goes on to the (dead) server.
        velorune::testing::awaitTask(submitting);
        QCOMPARE((QStringList{model->lanAddressError(), model->publicAddressError(), model->usernameError(),
                              model->passwordError()}),
                 errors);
        QVERIFY(!model->submitting());
    }

    void editingAFieldClearsItsMessage()
    {
        const ScopedAppLanguage chinese(AppLanguage::chinese);
        AppHarness harness;
        auto model = attachedModel(harness);
        auto submitting = model->submitAndWait();
        velorune::testing::awaitTask(submitting);
        QCOMPARE(model->usernameError(), QStringLiteral("用户名"));
        QCOMPARE(model->passwordError(), QStringLiteral("密码"));
        model->setUsername(QStringLiteral("a"));
        QVERIFY(model->usernameError().isEmpty());
        QCOMPARE(model->passwordError(), QStringLiteral("密码"));
    }

    void prefillFromTheStoredServer()
    {
        AppHarness harness({.serverBaseUrl = QStringLiteral("https://127.0.0.1:8443"),
                            .preferences = {{ServerConfigKeys::externalBaseUrl,
                                             QStringLiteral("http://127.0.0.3:8080")}}});
        auto model = attachedModel(harness);
        QCOMPARE(model->lanAddress(), QStringLiteral("127.0.0.1:8443"));
        QVERIFY(model->lanHttps());
        QCOMPARE(model->publicAddress(), QStringLiteral("127.0.0.3:8080"));
        QVERIFY(!model->publicHttps());
    }

    void nothingPrefilledForTheBuiltInServer()
    {
        AppHarness harness;
        auto model = attachedModel(harness);
        QVERIFY(model->lanAddress().isEmpty());
        QVERIFY(model->publicAddress().isEmpty());
        QVERIFY(!model->lanHttps());
    }

    void changedLanAddressDropsTheRememberedPublicOne()
    {
        AppHarness harness({.serverBaseUrl = QStringLiteral("http://127.0.0.1:8080"),
                            .preferences = {{ServerConfigKeys::externalBaseUrl,
                                             QStringLiteral("http://127.0.0.3:8080")}}});
        auto model = attachedModel(harness);
        QCOMPARE(model->externalBaseUrl(), std::optional<QString>(QStringLiteral("http://127.0.0.3:8080")));

        model->setLanAddress(QStringLiteral("127.0.0.5:8080"));
        QCOMPARE(model->externalBaseUrl(), std::nullopt);
        QCOMPARE(model->internalBaseUrl(), QStringLiteral("http://127.0.0.5:8080"));

        // A public address typed anew goes with the new server.
        model->setPublicAddress(QStringLiteral("127.0.0.7"));
        QCOMPARE(model->externalBaseUrl(), std::optional<QString>(QStringLiteral("http://127.0.0.7")));

        model->setPublicAddress(QStringLiteral("   "));
        QCOMPARE(model->externalBaseUrl(), std::nullopt);
    }

    void failureTexts_data()
    {
        QTest::addColumn<std::exception_ptr>("failure");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("text");

        const auto make = [](auto error) { return std::make_exception_ptr(error); };
        QTest::newRow("nas") << make(FnosAuthException(QStringLiteral("密码错误"), 5)) << false << "密码错误";
        QTest::newRow("no endpoint passed")
            << make(StateError(QStringLiteral("No configured server passed the health check"))) << false
            << "无法连接到配置的服务器地址，请检查网络是否通畅。若使用飞牛远程访问，系统已自动并发探测直连与中继链路。";
        QTest::newRow("other state error") << make(StateError(QStringLiteral("Saved account not found."))) << false
                                           << "Saved account not found.";
        QTest::newRow("bad address") << make(ArgumentError(QStringLiteral("Invalid server URL"))) << true
                                     << "请输入有效的 HTTP 或 HTTPS 服务器地址。";
        QTest::newRow("relay wants credentials")
            << make(ServerHealthCheckException(ServerHealthCheckFailure::fnosRelayAuthRequired)) << false
            << "飞牛官方中继需要登录凭证 (invalid token)，建议优先使用内网或配置 IPv6/DDNS 直连。";
        QTest::newRow("invalid health answer")
            << make(ServerHealthCheckException(ServerHealthCheckFailure::invalidResponse)) << false
            << "The health check returned an invalid response.";
        QTest::newRow("health status, en")
            << make(ServerHealthCheckException(ServerHealthCheckFailure::unexpectedStatus, QStringLiteral("down")))
            << false << "The health check returned status \"down\" instead of \"ok\".";
        QTest::newRow("health status, zh")
            << make(ServerHealthCheckException(ServerHealthCheckFailure::unexpectedStatus, QStringLiteral("down")))
            << true << "服务器健康检查状态为“down”，而不是“ok”。";
        QTest::newRow("no connection, zh") << make(ApiError(QStringLiteral("Network request failed"))) << true
                                           << "无法连接到服务器，请检查地址和网络后重试。";
        QTest::newRow("no connection, en") << make(ApiError(QStringLiteral("Network request failed"))) << false
                                           << "Network request failed";
        QTest::newRow("refused credentials") << make(ApiError(QStringLiteral("invalid credentials"), 401)) << false
                                             << "invalid credentials (HTTP 401)";
        QTest::newRow("refused credentials, zh") << make(ApiError(QStringLiteral("invalid credentials"), 401)) << true
                                                 << "invalid credentials（HTTP 状态码 401）";
    }

    void failureTexts()
    {
        QFETCH(std::exception_ptr, failure);
        QFETCH(bool, chinese);
        QFETCH(QString, text);
        const ScopedAppLanguage language(chinese ? AppLanguage::chinese : AppLanguage::english);
        QCOMPARE(LoginPageModel::messageFor(failure), text);
    }
};

#include "login_page_model_test.moc"
VELORUNE_TEST_CLASS(LoginPageModelTest)
