// The login page inside the running root view, driven as a person does:
// typing into its fields and pressing its buttons, against a stand-in server
// on 127.0.0.1.

#include "core/config/server_config_keys.h"
#include "core/network/dio_provider.h"
#include "core/network/nas/fnos_auth_client.h"
#include "core/network/nas/fnos_auth_exception.h"
#include "core/network/websocket/websocket_client.h"
#include "features/auth/data/lan_qr_authorization_sender.h"
#include "features/auth/data/lan_qr_authorization_settings.h"
#include "features/auth/data/lan_server_discovery.h"
#include "features/auth/domain/auth_lan_qr_payload.h"
#include "l10n/app_localizations.h"
#include "support/app_harness.h"
#include "support/low_port_standin.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using velorune::testing::AppHarness;
using velorune::testing::AppHarnessOptions;
using velorune::testing::awaitTask;

namespace {

// Upper limit in milliseconds for a single wait. qWaitFor and the QTRY macros return as soon as
// their condition holds, so a larger value costs time only in a failing test.
constexpr int kWait = 8000;

// Answers the page's LAN search without a network. A test fills `servers` before it presses the
// button and reads `calls` afterwards. Left empty, the list stands for a search that finds
// nothing.
class FakeDiscovery final : public LanServerDiscovery {
public:
    QCoro::Task<QList<DiscoveredServer>> discover() override
    {
        ++calls;
        // The answer is a copy, so the configured list stays as the test set it and a second
        // search would find the same servers.
        const QList<DiscoveredServer> found = servers;
        co_return found;
    }

    QList<DiscoveredServer> servers;
    int calls = 0;
};

// The loopback in place of the machine's network for the QR sign-in.
LanQrAuthorizationSettings loopbackQrSettings()
{
    // Used for both ends of the QR sign-in: the page gets these settings through a provider
    // override, and the tests pass them to sendLanQrAuthorization when they play the other device.
    LanQrAuthorizationSettings settings;
    // Port 0 is the usual way to let the system pick a free port on bind, so no fixed number can
    // clash with something already running.
    settings.port = 0;
    // The lister decides which addresses the page can offer. Tests for a machine without a usable
    // address replace just this function and keep the other settings.
    settings.lister = [] {
        return QList<LocalIpv4Address>{{QStringLiteral("lo"), QStringLiteral("lo"), QHostAddress::LocalHost}};
    };
    // A fixed name, so that a test can compare the device name carried in the QR payload on
    // whatever machine it runs.
    settings.hostName = [] { return QStringLiteral("test-desk"); };
    return settings;
}

// Records every NAS sign-in the page starts; none reaches a network.
struct NasProbe {
    // Host names only, in the order of the attempts. Empty means that no NAS connection was tried.
    QStringList hosts;
};

// Puts a real FnosAuthClient behind the provider and cuts it off where it would open a socket. The
// lambda holds the probe by shared_ptr, so the probe lives as long as the client may call it.
Override recordingNasClient(std::shared_ptr<NasProbe> probe)
{
    FnosAuthClientOptions options;
    // The return type has to be spelled out: the body only throws, so the compiler would otherwise
    // deduce void.
    options.socketFactory = [probe](const QUrl& url) -> std::unique_ptr<WebSocketClient> {
        // Recorded before the throw, so a failed attempt still leaves its host behind. The
        // exception's text is what nasIdentifierSignsInToTheNasFirst expects to read in the error
        // box.
        probe->hosts.append(url.host());
        throw FnosAuthException(QStringLiteral("NAS not reachable in this test"));
    };
    return overrideWithValue(fnosAuthClientProvider, std::make_shared<FnosAuthClient>(options));
}

} // namespace

class LoginPageFlowTest : public QObject {
    Q_OBJECT

private:
    // The root view on the login page.
    bool openLogin(AppHarness& harness)
    {
        // Returns false instead of using QVERIFY, which leaves a function with a plain `return`
        // and so doesn't fit one that returns bool. Callers wrap the call in QVERIFY to stop the
        // test.
        if (!harness.loadRoot()) {
            // The caller's QVERIFY reports only that openLogin was false, so the harness's own
            // reason is printed here.
            qWarning().noquote() << harness.error;
            return false;
        }
        // Two waits, because the route can change before the page's items exist. The tests use the
        // fields straight after this call, so the submit button has to be there first.
        if (!QTest::qWaitFor([&] { return harness.location() == QStringLiteral("/auth/login"); }, kWait))
            return false;
        return QTest::qWaitFor([&] { return harness.find(QStringLiteral("auth-submit-button")) != nullptr; }, kWait);
    }

    // Fills the three fields a sign-in needs and leaves the public address and the HTTPS switch as
    // they are. The fields must already exist, so openLogin comes first.
    void fillForm(AppHarness& harness, const QString& lan, const QString& user, const QString& password)
    {
        harness.typeInto(harness.find(QStringLiteral("auth-server-field")), lan);
        harness.typeInto(harness.find(QStringLiteral("auth-username-field")), user);
        harness.typeInto(harness.find(QStringLiteral("auth-password-field")), password);
    }

    // Gives an empty string when the box doesn't exist, so it can be polled before an error has
    // appeared. An empty result therefore doesn't tell a missing box from an empty one.
    QString errorBoxText(AppHarness& harness)
    {
        QQuickItem* text = harness.find(QStringLiteral("auth-error-text"));
        return text ? text->property("text").toString() : QString();
    }

private Q_SLOTS:
    void registersTheFirstAdministratorAndLandsInTheShell()
    {
        // Set before the harness is made, so the page is built in this language from its first
        // frame. The checks below compare literal texts and would otherwise depend on the
        // machine's language.
        const ScopedAppLanguage english(AppLanguage::english);
        const auto server = velorune::testing::startLowPortStandin();
        AppHarness harness;
        QVERIFY(openLogin(harness));
        QCOMPARE(harness.find(QStringLiteral("login-title"))->property("text").toString(),
                 QStringLiteral("Log in to Velorune"));

        fillForm(harness, QStringLiteral("127.0.0.1:%1").arg(server->port()), QStringLiteral("admin"),
                 QStringLiteral("s3cret pass"));
        harness.click(harness.find(QStringLiteral("auth-submit-button")));

        QTRY_COMPARE_WITH_TIMEOUT(harness.location(), QStringLiteral("/discover"), kWait);
        // The location can change before the shell has been built, so its layer gets a wait of its
        // own.
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("shell-primary-layer")) != nullptr, kWait);
        // Exactly one request: the press led to a registration, and it wasn't sent twice.
        QCOMPARE(server->requestsTo(QStringLiteral("/api/v1/auth/register")).size(), 1);
        QVERIFY(harness.find(QStringLiteral("login-page")) == nullptr);
        // The new administrator can sign in with what was typed.
        QVERIFY(!server->issueToken(QStringLiteral("admin")).isEmpty());
        // Comes last so that it covers QML warnings from all the steps before it, including the
        // change of page.
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    void wrongPasswordShowsTheMappedMessageThenSignsIn()
    {
        const ScopedAppLanguage english(AppLanguage::english);
        const auto server = velorune::testing::startLowPortStandin();
        QVERIFY(server->addUser(QStringLiteral("alice"), QStringLiteral("right")));
        AppHarness harness;
        QVERIFY(openLogin(harness));

        fillForm(harness, QStringLiteral("127.0.0.1:%1").arg(server->port()), QStringLiteral("alice"),
                 QStringLiteral("wrong"));
        // The pointer is used again after the refused sign-in, which also relies on the page
        // keeping the same field and not building a new one.
        QQuickItem* password = harness.find(QStringLiteral("auth-password-field"));
        // The key goes to the window, not to the button, so this attempt covers submitting from
        // the keyboard. The second attempt below uses the mouse.
        QTest::keyClick(&harness.window, Qt::Key_Return);
        // Only the status at the end is compared, so the message's wording can change without
        // breaking the test.
        QTRY_VERIFY_WITH_TIMEOUT(errorBoxText(harness).endsWith(QStringLiteral("(HTTP 401)")), kWait);
        QCOMPARE(harness.location(), QStringLiteral("/auth/login"));
        // The fields keep what was typed.
        QCOMPARE(password->property("text").toString(), QStringLiteral("wrong"));
        QCOMPARE(harness.find(QStringLiteral("auth-username-field"))->property("text").toString(),
                 QStringLiteral("alice"));

        // The field still holds "wrong". The sign-in below can succeed only if typing replaces
        // that text instead of adding to it.
        harness.typeInto(password, QStringLiteral("right"));
        harness.click(harness.find(QStringLiteral("auth-submit-button")));
        QTRY_COMPARE_WITH_TIMEOUT(harness.location(), QStringLiteral("/discover"), kWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    void aLaterUnauthorizedAnswerReturnsToTheLoginPage()
    {
        const ScopedAppLanguage english(AppLanguage::english);
        const auto server = velorune::testing::startLowPortStandin();
        QVERIFY(server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        AppHarness harness;
        QVERIFY(openLogin(harness));
        fillForm(harness, QStringLiteral("127.0.0.1:%1").arg(server->port()), QStringLiteral("alice"),
                 QStringLiteral("pw"));
        harness.click(harness.find(QStringLiteral("auth-submit-button")));
        QTRY_COMPARE_WITH_TIMEOUT(harness.location(), QStringLiteral("/discover"), kWait);

        const AsyncValue<AuthState> state = harness.container.read(authControllerProvider);
        // Both the loaded value and the session inside it are checked before the next line
        // dereferences them.
        QVERIFY(state.value() && state.value()->session);
        // Only the server drops the token. The application still believes it is signed in and
        // finds out from the answer to its next request.
        QVERIFY(server->revokeToken(state.value()->session->token));
        // Goes through the application's shared client, not one made by the test, because the
        // refused answer has to reach the authentication state as well as the caller.
        auto request = harness.container.read(dioProvider)->get(QStringLiteral("/api/v1/auth/me"));
        // The caller still gets its exception. The return to the login page happens in addition to
        // that, and is waited for separately.
        QVERIFY_THROWS_EXCEPTION(std::exception, awaitTask(request));

        QTRY_COMPARE_WITH_TIMEOUT(harness.location(), QStringLiteral("/auth/login"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("login-page")) != nullptr, kWait);
        QVERIFY(harness.find(QStringLiteral("shell-primary-layer")) == nullptr);

        // The page says why it opened and keeps the name: only the password
        // is asked again.
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("auth-username-field")), kWait);
        QCOMPARE(harness.find(QStringLiteral("auth-username-field"))->property("text").toString(), QStringLiteral("alice"));
        QQuickItem* notice = harness.find(QStringLiteral("login-session-ended"));
        QVERIFY(notice && notice->isVisible());
        QCOMPARE(AppHarness::accessibleName(notice), QStringLiteral("Your session has ended. Sign in again."));
        // The server address isn't typed again, so reaching /discover also shows that the page
        // kept it.
        harness.typeInto(harness.find(QStringLiteral("auth-password-field")), QStringLiteral("pw"));
        harness.click(harness.find(QStringLiteral("auth-submit-button")));
        QTRY_COMPARE_WITH_TIMEOUT(harness.location(), QStringLiteral("/discover"), kWait);

        // Signed out on purpose: no word of an ended session.
        awaitTask(harness.container.read(authControllerProvider.notifier())->logout());
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("login-page")) != nullptr, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("auth-submit-button")), kWait);
        // With `false`, find also returns an item that isn't visible. Together with the next check
        // this says that the notice exists but is hidden; the second check alone would also pass
        // if the object name had changed.
        QVERIFY(harness.find(QStringLiteral("login-session-ended"), false));
        QVERIFY(!harness.find(QStringLiteral("login-session-ended")));
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    void fieldMessagesShowUnderTheFields()
    {
        const ScopedAppLanguage chinese(AppLanguage::chinese);
        AppHarness harness;
        QVERIFY(openLogin(harness));
        // Three spaces have to count as no name at all. The password and the address are left
        // untouched, so one press must produce all three messages.
        harness.typeInto(harness.find(QStringLiteral("auth-username-field")), QStringLiteral("   "));
        harness.click(harness.find(QStringLiteral("auth-submit-button")));
        // Only the first message is waited for. The other two are read at once, which requires
        // that they appear together with it.
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("auth-username-field-error")) != nullptr, kWait);
        QCOMPARE(harness.find(QStringLiteral("auth-username-field-error"))->property("text").toString(),
                 QStringLiteral("用户名"));
        QCOMPARE(harness.find(QStringLiteral("auth-password-field-error"))->property("text").toString(),
                 QStringLiteral("密码"));
        QCOMPARE(harness.find(QStringLiteral("auth-server-field-error"))->property("text").toString(),
                 QStringLiteral("请输入有效的 HTTP 或 HTTPS 服务器地址。"));
        // The public address is optional, so leaving it empty is no error.
        QVERIFY(harness.find(QStringLiteral("auth-external-server-field-error")) == nullptr);
        // No server is started in this test: the form has to be refused on the page itself.
        QCOMPARE(harness.location(), QStringLiteral("/auth/login"));
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    void everyControlIsNamedForScreenReaders()
    {
        const ScopedAppLanguage english(AppLanguage::english);
        AppHarness harness;
        QVERIFY(openLogin(harness));
        const QList<std::pair<QString, QString>> expected{
            {QStringLiteral("auth-server-field"), QStringLiteral("Local network address")},
            {QStringLiteral("auth-external-server-field"), QStringLiteral("Public internet address (optional)")},
            {QStringLiteral("auth-server-https"), QStringLiteral("HTTPS")},
            {QStringLiteral("auth-discover-lan-button"), QStringLiteral("发现局域网服务器")},
            {QStringLiteral("auth-username-field"), QStringLiteral("Username")},
            {QStringLiteral("auth-password-field"), QStringLiteral("Password")},
            {QStringLiteral("auth-password-visibility"), QStringLiteral("Show password")},
            {QStringLiteral("auth-submit-button"), QStringLiteral("Log in")},
            {QStringLiteral("auth-qr-login-button"), QStringLiteral("二维码登录")},
            {QStringLiteral("auth-qr-scanner-button"), QStringLiteral("扫描其他设备二维码")},
        };
        for (const auto& [key, name] : expected) {
            QQuickItem* item = harness.find(key);
            // The key is given as the message, since a plain QVERIFY inside the loop wouldn't say
            // which control was missing.
            QVERIFY2(item, qPrintable(key));
            QCOMPARE(AppHarness::accessibleName(item), name);
        }
        harness.click(harness.find(QStringLiteral("auth-password-visibility")));
        // The name has to follow the state: once the password is shown, the same button offers to
        // hide it.
        QTRY_COMPARE(AppHarness::accessibleName(harness.find(QStringLiteral("auth-password-visibility"))),
                     QStringLiteral("Hide password"));

        // "Log in" reached by keyboard shows a ring, not only a faint change of fill.
        QQuickItem* submit = harness.find(QStringLiteral("auth-submit-button"));
        // Checked before the focus moves, so that a ring found afterwards can only come from the
        // focus.
        QVERIFY(!AppHarness::findIn(submit, QStringLiteral("focus-ring"), true));
        // The reason matters: Qt Quick uses it to tell keyboard focus from focus gained by a
        // click, and a ring meant for keyboard users depends on that difference.
        submit->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(AppHarness::findIn(submit, QStringLiteral("focus-ring"), true));
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    void discoveredServerFillsTheLanAddress()
    {
        auto discovery = std::make_shared<FakeDiscovery>();
        discovery->servers = {{QStringLiteral("http://127.0.0.1:8080"), QStringLiteral("Living room")},
                              {QStringLiteral("https://127.0.0.2:8443"), std::nullopt}};
        // The provider is given the pointer as the interface type, while the test keeps its own
        // pointer to the fake to read `calls` at the end.
        AppHarness harness({.overrides = {overrideWithValue(lanServerDiscoveryProvider,
                                                            std::shared_ptr<LanServerDiscovery>(discovery))}});
        QVERIFY(openLogin(harness));
        // Typed before the search, so there is something that picking a server could overwrite.
        harness.typeInto(harness.find(QStringLiteral("auth-external-server-field")), QStringLiteral("127.0.0.9"));

        harness.click(harness.find(QStringLiteral("auth-discover-lan-button")));
        // The sheet has risen all the way.
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("lan-discovery-server-1")) != nullptr, kWait);
        QQuickItem* lastRow = harness.find(QStringLiteral("lan-discovery-server-1"));
        // Compares the row's bottom edge with the window in scene coordinates. In a window 800
        // high, a 56 high row whose top is at 780 ends at 836, so the wait goes on. A click during
        // the movement could miss the row.
        QTRY_VERIFY_WITH_TIMEOUT(lastRow->mapToScene(QPointF(0, lastRow->height())).y() <= harness.window.height(),
                                 kWait);
        // A row is announced by its address, even when the server has a name such as "Living
        // room".
        QCOMPARE(AppHarness::accessibleName(harness.find(QStringLiteral("lan-discovery-server-0"))),
                 QStringLiteral("http://127.0.0.1:8080"));
        harness.click(harness.find(QStringLiteral("lan-discovery-server-1")));

        QQuickItem* lan = harness.find(QStringLiteral("auth-server-field"));
        QTRY_COMPARE_WITH_TIMEOUT(lan->property("text").toString(), QStringLiteral("127.0.0.2:8443"), kWait);
        QVERIFY(harness.find(QStringLiteral("auth-server-https"))->property("checked").toBool());
        // The public address is left alone.
        QCOMPARE(harness.find(QStringLiteral("auth-external-server-field"))->property("text").toString(),
                 QStringLiteral("127.0.0.9"));
        // Opening the sheet and choosing a row make one search between them.
        QCOMPARE(discovery->calls, 1);
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    void nothingDiscoveredSaysSo()
    {
        auto discovery = std::make_shared<FakeDiscovery>();
        AppHarness harness({.overrides = {overrideWithValue(lanServerDiscoveryProvider,
                                                            std::shared_ptr<LanServerDiscovery>(discovery))}});
        QVERIFY(openLogin(harness));
        harness.click(harness.find(QStringLiteral("auth-discover-lan-button")));
        // The message bar may not exist yet while this is polled, so a missing item reads as an
        // empty string instead of being dereferenced.
        QTRY_COMPARE_WITH_TIMEOUT(harness.find(QStringLiteral("message-bar-text"))
                                      ? harness.find(QStringLiteral("message-bar-text"))->property("text").toString()
                                      : QString(),
                                  QStringLiteral("未发现局域网 Velorune 服务器。"), kWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    void nasSignInOnlyForNasAddresses()
    {
        const auto server = velorune::testing::startLowPortStandin();
        QVERIFY(server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        auto nas = std::make_shared<NasProbe>();
        // The previous server was a NAS (it holds a NAS token).
        AppHarness harness({.preferences = {{ServerConfigKeys::baseUrl, QStringLiteral("http://127.0.0.1:9")},
                                            {ServerConfigKeys::fnosToken, QStringLiteral("nas-token")}},
                            .overrides = {recordingNasClient(nas)}});
        // Makes sure the stored NAS token really takes effect. Without this, the empty host list
        // at the end would prove nothing.
        QVERIFY(harness.config().isFnos());
        QVERIFY(openLogin(harness));

        // A plain server: its credentials never go to the old NAS.
        fillForm(harness, QStringLiteral("127.0.0.1:%1").arg(server->port()), QStringLiteral("alice"),
                 QStringLiteral("pw"));
        harness.click(harness.find(QStringLiteral("auth-submit-button")));
        QTRY_COMPARE_WITH_TIMEOUT(harness.location(), QStringLiteral("/discover"), kWait);
        // Checked only after the sign-in has landed on /discover, when a NAS attempt made on the
        // way would already have been recorded.
        QVERIFY(nas->hosts.isEmpty());
    }

    void nasIdentifierSignsInToTheNasFirst()
    {
        const ScopedAppLanguage english(AppLanguage::english);
        auto nas = std::make_shared<NasProbe>();
        AppHarness harness({.overrides = {recordingNasClient(nas)}});
        QVERIFY(openLogin(harness));
        fillForm(harness, QStringLiteral("mynas01"), QStringLiteral("alice"), QStringLiteral("pw"));
        harness.click(harness.find(QStringLiteral("auth-submit-button")));
        QTRY_COMPARE_WITH_TIMEOUT(errorBoxText(harness), QStringLiteral("NAS not reachable in this test"), kWait);
        // Comparing the whole list also rules out a second attempt or another host.
        QCOMPARE(nas->hosts, QStringList{QStringLiteral("mynas01.relay-one.test")});
        // A failed attempt has to release the button again, or the user couldn't retry.
        QVERIFY(harness.find(QStringLiteral("auth-submit-button"))->isEnabled());
    }

    void anotherDeviceSignsThisOneInOverTheLan()
    {
        const auto server = velorune::testing::startLowPortStandin();
        QVERIFY(server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        AppHarness harness(
            {.overrides = {overrideWithValue(lanQrAuthorizationSettingsProvider, loopbackQrSettings())}});
        QVERIFY(openLogin(harness));

        harness.click(harness.find(QStringLiteral("auth-qr-login-button")));
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("qr-login-code")) != nullptr, kWait);
        const QString qrText = harness.find(QStringLiteral("qr-login-code"))->property("text").toString();
        // Parsed from the text behind the displayed code, which is what a scanning device would
        // read, so the test takes nothing from the page's internals.
        const AuthLanQrPayload payload = AuthLanQrPayload::parse(qrText);
        // The confirmation code is derived from the challenge in the payload. Both devices can
        // therefore work it out on their own, and a person can compare the two.
        QCOMPARE(harness.find(QStringLiteral("qr-login-confirm-code"))->property("text").toString(),
                 QStringLiteral("确认码：") + confirmCodeForChallenge(payload.challenge));
        QCOMPARE(payload.deviceName, std::optional<QString>(QStringLiteral("test-desk")));

        // The other device, signed in as alice, confirms.
        AuthSession session;
        // The token comes straight from the server and not from this application, so the sign-in
        // below can only be the result of what the other device sends.
        session.token = server->issueToken(QStringLiteral("alice"));
        session.username = QStringLiteral("alice");
        session.baseUrl = server->baseUrl();
        // Both devices run in this one process. Awaiting the task turns the event loop, which lets
        // the page's listener answer while the sender waits.
        auto sending = sendLanQrAuthorization(session, std::nullopt, payload, loopbackQrSettings());
        awaitTask(sending);

        QTRY_COMPARE_WITH_TIMEOUT(harness.location(), QStringLiteral("/discover"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("qr-login-code")) == nullptr, kWait);
        const AsyncValue<AuthState> state = harness.container.read(authControllerProvider);
        QCOMPARE(state.value()->session->username, QStringLiteral("alice"));
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    void closingTheQrDialogStopsTheCallback()
    {
        AppHarness harness(
            {.overrides = {overrideWithValue(lanQrAuthorizationSettingsProvider, loopbackQrSettings())}});
        QVERIFY(openLogin(harness));
        harness.click(harness.find(QStringLiteral("auth-qr-login-button")));
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("qr-login-close")) != nullptr, kWait);
        // Read before the dialog is closed, because the item that carries the code is gone
        // afterwards.
        const AuthLanQrPayload payload =
            AuthLanQrPayload::parse(harness.find(QStringLiteral("qr-login-code"))->property("text").toString());
        harness.click(harness.find(QStringLiteral("qr-login-close")));
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("qr-login-code")) == nullptr, kWait);

        AuthSession session;
        session.token = QStringLiteral("t");
        session.username = QStringLiteral("alice");
        session.baseUrl = QStringLiteral("http://127.0.0.1:9");
        auto sending = sendLanQrAuthorization(session, std::nullopt, payload, loopbackQrSettings());
        // The payload is the one just shown, yet sending to it must fail now that the dialog is
        // closed, and the page must stay where it is.
        QVERIFY_THROWS_EXCEPTION(std::exception, awaitTask(sending));
        QCOMPARE(harness.location(), QStringLiteral("/auth/login"));
    }

    // The page's popups are made when first opened (not hidden from the
    // start, where their texts would be laid out before the first frame),
    // then take the keys as before and open again.
    void qrDialogIsMadeOnFirstOpenAndOpensAgain()
    {
        AppHarness harness(
            {.overrides = {overrideWithValue(lanQrAuthorizationSettingsProvider, loopbackQrSettings())}});
        QVERIFY(openLogin(harness));
        QQuickItem* page = harness.find(QStringLiteral("login-page"));
        QVERIFY(page);
        // findChild walks the object tree and would return a hidden popup too, so null here means
        // that the dialog hasn't been created.
        QCOMPARE(page->findChild<QObject*>(QStringLiteral("qr-login-dialog")), nullptr);
        QCOMPARE(page->findChild<QObject*>(QStringLiteral("lan-discovery-sheet")), nullptr);

        harness.click(harness.find(QStringLiteral("auth-qr-login-button")));
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("qr-login-code")) != nullptr, kWait);
        QObject* dialog = page->findChild<QObject*>(QStringLiteral("qr-login-dialog"));
        QVERIFY(dialog);
        // The Escape below is sent to the window and reaches whichever item has the focus. Sent
        // before the dialog has taken it, the key would go elsewhere.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("activeFocus").toBool(), kWait);
        const QString firstCode = harness.find(QStringLiteral("qr-login-code"))->property("text").toString();

        QTest::keyClick(&harness.window, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("qr-login-code")) == nullptr, kWait);

        // Opened again: a new code in the same dialog, which has the keys again.
        harness.click(harness.find(QStringLiteral("auth-qr-login-button")));
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("qr-login-code")) != nullptr, kWait);
        // One dialog after two openings: it is reused, so the `dialog` pointer from the first
        // opening is still the right one to check.
        QCOMPARE(page->findChildren<QObject*>(QStringLiteral("qr-login-dialog")).size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("activeFocus").toBool(), kWait);
        const QString secondCode = harness.find(QStringLiteral("qr-login-code"))->property("text").toString();
        // Each opening makes a new challenge, so the code from the closed dialog isn't offered
        // again.
        QVERIFY(AuthLanQrPayload::parse(secondCode).challenge != AuthLanQrPayload::parse(firstCode).challenge);
        QCOMPARE(page->findChild<QObject*>(QStringLiteral("lan-discovery-sheet")), nullptr);
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    // With only a public (or shared) address the other device would refuse
    // to send the session: no code is shown and the QR
    // dialog says why, in the page's language.
    void qrDialogSaysWhyWithoutAPrivateAddress_data()
    {
        // Each row runs the test below once, with a harness of its own. The names given here must
        // match those in its QFETCH lines, and `start` holds only the beginning of the message.
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("start");
        QTest::newRow("English") << false << "This computer has no private (LAN) IPv4 address";
        QTest::newRow("Chinese") << true << "本机没有局域网（私有网络）IPv4 地址";
    }

    void qrDialogSaysWhyWithoutAPrivateAddress()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, start);
        const ScopedAppLanguage language(chinese ? AppLanguage::chinese : AppLanguage::english);
        LanQrAuthorizationSettings settings = loopbackQrSettings();
        settings.lister = [] {
            return QList<LocalIpv4Address>{{QStringLiteral("eth0"), QStringLiteral("eth0"),
                                            QHostAddress(QStringLiteral("100.64.12.34"))}};
        };
        AppHarness harness({.overrides = {overrideWithValue(lanQrAuthorizationSettingsProvider, settings)}});
        QVERIFY(openLogin(harness));

        harness.click(harness.find(QStringLiteral("auth-qr-login-button")));
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("qr-login-unavailable")) != nullptr, kWait);
        QQuickItem* reason = harness.find(QStringLiteral("qr-login-unavailable"));
        QVERIFY2(reason->property("text").toString().startsWith(start), qPrintable(reason->property("text").toString()));
        // A screen reader gets the whole explanation, not just a label.
        QCOMPARE(harness.accessibleName(reason), reason->property("text").toString());
        QCOMPARE(harness.find(QStringLiteral("qr-login-code")), nullptr);
        QCOMPARE(harness.find(QStringLiteral("qr-login-confirm-code")), nullptr);
        // The reason appears in the dialog alone and isn't repeated as a page error.
        QCOMPARE(errorBoxText(harness), QString());

        harness.click(harness.find(QStringLiteral("qr-login-close")));
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("qr-login-unavailable")) == nullptr, kWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    // With no usable address at all, opening fails as before: the failure's
    // text in the error box, and no dialog.
    void noLanAddressAtAllIsAnError()
    {
        LanQrAuthorizationSettings settings = loopbackQrSettings();
        // An empty list, unlike the single unsuitable address in the test above: that one opens a
        // dialog with an explanation, this one opens none.
        settings.lister = [] { return QList<LocalIpv4Address>{}; };
        AppHarness harness({.overrides = {overrideWithValue(lanQrAuthorizationSettingsProvider, settings)}});
        QVERIFY(openLogin(harness));

        harness.click(harness.find(QStringLiteral("auth-qr-login-button")));
        QTRY_COMPARE_WITH_TIMEOUT(errorBoxText(harness), QStringLiteral("未找到可用的局域网 IPv4 地址。"), kWait);
        QCOMPARE(harness.find(QStringLiteral("qr-login-unavailable")), nullptr);
        QCOMPARE(harness.find(QStringLiteral("qr-login-confirm-code")), nullptr);
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }
};

#include "login_page_flow_test.moc"
// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included after
// the class. Without that include the meta-object code would be missing at link time.
VELORUNE_TEST_CLASS(LoginPageFlowTest)
