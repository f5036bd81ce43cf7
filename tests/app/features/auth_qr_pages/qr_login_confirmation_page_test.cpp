// The QR confirmation page: approving a web login of this device's server,
// refusing what it must not send, authorising a device on the LAN, and the
// account card that follows the sign-in.

#include "qr_pages_fixture.h"

#include "features/auth/application/lan_qr_login_host.h"
#include "features/auth/presentation/qr_login_confirmation_page_model.h"
#include "support/test_registry.h"

#include <QSignalSpy>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// Drives the confirmation page through its own field and buttons against a test server, and checks
// both what the page shows and what the server received. A test builds a fresh fixture, signs in
// if it needs an account, opens the page and presses the review button on a pasted text. A web
// login then goes from reading the session to a dialog to the confirming request, while a LAN code
// goes by way of its dialog to a LanQrLoginHost in the same process. The work is asynchronous, so
// most results are read after the model stops being busy. Each test ends by checking that QML gave
// no warnings.
const QString kConfirmationPage = QStringLiteral("QRLoginConfirmationPage");
const QString kConfirmationField = QStringLiteral("qr-login-payload-field");
const QString kReview = QStringLiteral("qr-login-review-button");
const QString kMessage = QStringLiteral("qr-login-message");

} // namespace

class QRLoginConfirmationPageTest : public QObject {
    Q_OBJECT

private:
    // The model is found as a child object of the page, so the page must still be open. findChild
    // gives null when there is none, and the callers use the result directly.
    static QRLoginConfirmationPageModel* modelOf(QQuickItem* page)
    {
        return page->findChild<QRLoginConfirmationPageModel*>();
    }

    // Pastes `text` and presses the button.
    static void review(QrPagesFixture& f, const QString& text)
    {
        f.paste(kConfirmationField, text);
        f.harness.click(f.item(kReview));
    }

    // By default a QTRY macro that times out returns from the function it stands in, which is this
    // helper and not the calling test.
    static void waitUntilIdle(QQuickItem* page) { QTRY_VERIFY_WITH_TIMEOUT(!modelOf(page)->busy(), 10000); }

private slots:
    void cardFollowsTheSignedInAccount()
    {
        QrPagesFixture f;
        // Opened before signing in, so that one page has to follow the account from signed out to
        // signed in and back without being opened again.
        f.open(kConfirmationPage);

        QCOMPARE(f.textOf(QStringLiteral("page-title")), QStringLiteral("确认网页登录"));
        QCOMPARE(f.textOf(QStringLiteral("qr-login-account-name")), QStringLiteral("未登录"));
        QCOMPARE(f.textOf(QStringLiteral("qr-login-account-server")), QStringLiteral("当前服务器：-"));

        f.signIn();
        // The name is polled because the card may update after signIn returns. Once it has
        // changed, the server line is compared directly.
        QTRY_COMPARE(f.textOf(QStringLiteral("qr-login-account-name")), QStringLiteral("alice"));
        QCOMPARE(f.textOf(QStringLiteral("qr-login-account-server")),
                 QStringLiteral("当前服务器：") + f.session()->baseUrl);
        QCOMPARE(AppHarness::accessibleName(f.item(QStringLiteral("qr-login-account-name"))), QStringLiteral("alice"));
        QCOMPARE(AppHarness::accessibleName(f.item(kConfirmationField)), QStringLiteral("{\"type\":\"velorune-login\", ...}"));
        QCOMPARE(AppHarness::accessibleName(f.item(kReview)), QStringLiteral("查看登录请求"));
        QVERIFY(!AppHarness::accessibleName(f.item(QStringLiteral("adaptive-app-bar-back-button"))).isEmpty());

        awaitTask(f.harness.auth()->logout());
        QTRY_COMPARE(f.textOf(QStringLiteral("qr-login-account-name")), QStringLiteral("未登录"));
        QCOMPARE(f.textOf(QStringLiteral("qr-login-account-server")), QStringLiteral("当前服务器：-"));
        // The server is told in the background; let that end before the server goes.
        QTRY_COMPARE(f.server->requestsTo(QStringLiteral("/api/v1/auth/logout")).size(), 1);
        VELORUNE_VERIFY_NO_QML_WARNINGS(f.harness.guard);
    }

    void approvesAWebLoginOfThisServer_data()
    {
        // The form names how the test builds its text, because the server's address is known only
        // once the fixture runs. The role is what the dialog must show.
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("role");
        QTest::newRow("JSON") << QStringLiteral("json") << QStringLiteral("user");
        // Another spelling of the same endpoint still matches.
        QTest::newRow("JSON, trailing slash") << QStringLiteral("slash") << QStringLiteral("admin");
        QTest::newRow("session URL") << QStringLiteral("url") << QStringLiteral("user");
    }

    void approvesAWebLoginOfThisServer()
    {
        QFETCH(QString, form);
        QFETCH(QString, role);

        QrPagesFixture f;
        f.signIn(QStringLiteral("alice"), role);
        // The session carries a public address that differs from the server's real one. The dialog
        // must show this address, while the match with the signed-in server rests on the one in
        // the QR text.
        const QString id = f.server->createQrSession(QStringLiteral("家庭音乐库"), QStringLiteral("https://music.example.com"));
        QQuickItem* page = f.open(kConfirmationPage);
        const QString base = f.server->baseUrl();
        // "url" gives the session's own URL, "slash" gives JSON with one slash added to the base
        // address, and "json" gives JSON with the address as it is.
        const QString text = form == QLatin1String("url") ? f.qrSessionUrl(id)
            : webLoginJson(form == QLatin1String("slash") ? base + QLatin1Char('/') : base, id);

        review(f, text);

        QTRY_VERIFY_WITH_TIMEOUT(f.harness.find(QStringLiteral("confirm-dialog-message")), 10000);
        QCOMPARE(f.textOf(QStringLiteral("confirm-dialog-message")),
                 QStringLiteral("目标服务器：家庭音乐库\nhttps://music.example.com\n当前账户：alice\n角色：") + role);
        QCOMPARE(AppHarness::accessibleName(f.item(QStringLiteral("confirm-dialog-confirm"))), QStringLiteral("确认登录"));
        // Reading the session and showing the dialog must not approve anything; the approval may
        // go out only after the button below is pressed.
        QVERIFY(!f.qrSessionConfirmed(id, f.session()->token));
        f.harness.click(f.item(QStringLiteral("confirm-dialog-confirm")));
        waitUntilIdle(page);

        // The server is asked as well, so a success message alone does not pass the test.
        QVERIFY(f.qrSessionConfirmed(id, f.session()->token));
        QCOMPARE(modelOf(page)->message(), QStringLiteral("已允许网页使用当前账户登录。"));
        QCOMPARE(f.textOf(kMessage), QStringLiteral("已允许网页使用当前账户登录。"));
        // The page stays for another text.
        QVERIFY(f.harness.find(kConfirmationField));
        QVERIFY(f.item(kReview)->isEnabled());
        VELORUNE_VERIFY_NO_QML_WARNINGS(f.harness.guard);
    }

    void cancellingLeavesNoMessage()
    {
        QrPagesFixture f;
        f.signIn();
        // Neither a name nor an address is given, which makes the dialog fall back to the server
        // address in the QR text.
        const QString id = f.server->createQrSession(QString(), QString());
        QQuickItem* page = f.open(kConfirmationPage);

        review(f, webLoginJson(f.server->baseUrl(), id));

        // Without a name or address of its own the request shows the QR's.
        QTRY_VERIFY_WITH_TIMEOUT(f.harness.find(QStringLiteral("confirm-dialog-message")), 10000);
        // arg() replaces both %1 marks with its one value, so the name line and the address line
        // are expected to show the same URL.
        QCOMPARE(f.textOf(QStringLiteral("confirm-dialog-message")),
                 QStringLiteral("目标服务器：%1\n%1\n当前账户：alice\n角色：user").arg(f.server->baseUrl()));
        f.harness.click(f.item(QStringLiteral("confirm-dialog-cancel")));
        waitUntilIdle(page);

        QVERIFY(modelOf(page)->message().isEmpty());
        QVERIFY(!f.harness.find(kMessage));
        // The one request is the reading that filled the dialog. A second one would mean that
        // cancelling had told the server something.
        QCOMPARE(f.qrRequests().size(), 1);
        QVERIFY(!f.qrSessionConfirmed(id, f.session()->token));
        VELORUNE_VERIFY_NO_QML_WARNINGS(f.harness.guard);
    }

    void refusesBeforeAnyRequest_data()
    {
        // Texts that depend on the running server are written with a marker in braces, which the
        // test replaces once it knows the address.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");

        // The id is well formed, so the differing address is what causes the refusal.
        QTest::newRow("another server")
            << webLoginJson(QStringLiteral("http://127.0.0.1:1"), QStringLiteral("q1"))
            << QStringLiteral("二维码属于其他服务器，请切换到对应服务器后再确认。");
        QTest::newRow("another server's session URL")
            << QStringLiteral("https://music.example.com/api/v1/auth/qr/sessions/q1")
            << QStringLiteral("二维码属于其他服务器，请切换到对应服务器后再确认。");
        // A server address names no web login: nothing to ask the server.
        QTest::newRow("no session id") << QStringLiteral("{server}")
                                       << QStringLiteral("二维码登录内容无效：二维码中没有网页登录请求。");
        // A mobile login is a readable code of another kind, and this page answers it like a plain
        // server address.
        QTest::newRow("mobile login") << QStringLiteral("{mobile}")
                                      << QStringLiteral("二维码登录内容无效：二维码中没有网页登录请求。");
        QTest::newRow("not a QR text") << QStringLiteral("hello")
                                       << QStringLiteral("二维码登录内容无效：不是有效的 Velorune 二维码。");
        // The address will be that of the signed-in server, so the past expiry time is the only
        // ground for refusing. It is found while reading, before the server is asked.
        QTest::newRow("expired web login")
            << QStringLiteral("{\"type\":\"velorune-login\",\"server_url\":\"{base}\",\"qr_token\":\"q1\","
                              "\"expires_at\":\"2000-01-01T00:00:00Z\"}")
            << QStringLiteral("二维码登录内容无效：二维码登录请求已过期。");
        // The empty id stops a LAN code in the reader, so no authorisation dialog comes up for it.
        QTest::newRow("unreadable LAN code")
            << QStringLiteral("{\"type\":\"velorune-authorize\",\"id\":\"\",\"challenge\":\"c\"}")
            << QStringLiteral("二维码登录内容无效：二维码缺少授权 ID 或挑战值。");
    }

    void refusesBeforeAnyRequest()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);

        QrPagesFixture f;
        f.signIn();
        const QString base = f.server->baseUrl();
        // "{server}" and "{mobile}" stand for a whole JSON text, whereas "{base}" below is an
        // address inside one and is replaced in place.
        if (text == QLatin1String("{server}"))
            text = QStringLiteral("{\"type\":\"velorune-server\",\"server_url\":\"%1\"}").arg(base);
        else if (text == QLatin1String("{mobile}"))
            text = QStringLiteral("{\"type\":\"velorune-mobile-login\",\"server_url\":\"%1\",\"token\":\"t\"}").arg(base);
        text.replace(QStringLiteral("{base}"), base);
        QQuickItem* page = f.open(kConfirmationPage);
        // Cleared after signing in and opening the page, so that the check for no QR requests
        // covers just what the review does.
        f.server->clearRequests();

        review(f, text);
        waitUntilIdle(page);

        QCOMPARE(modelOf(page)->message(), message);
        QCOMPARE(f.textOf(kMessage), message);
        QCOMPARE(AppHarness::accessibleName(f.item(kMessage)), message);
        QVERIFY(f.qrRequests().isEmpty());
        QVERIFY(!f.harness.find(QStringLiteral("confirm-dialog-message")));
        VELORUNE_VERIFY_NO_QML_WARNINGS(f.harness.guard);
    }

    void withoutSessionOnlySaysSo()
    {
        QrPagesFixture f;
        const QString id = f.server->createQrSession(QStringLiteral("家庭音乐库"), f.server->baseUrl());
        QQuickItem* page = f.open(kConfirmationPage);
        // Created before the review, because a spy does not see signals sent before it was
        // connected.
        QSignalSpy busy(modelOf(page), &QRLoginConfirmationPageModel::busyChanged);

        review(f, webLoginJson(f.server->baseUrl(), id));

        // Compared at once, without waiting: the refusal is set while the click is handled.
        QCOMPARE(f.textOf(kMessage), QStringLiteral("当前账户未登录，无法确认二维码。"));
        // The model never became busy, which shows that the missing session is noticed before any
        // asynchronous work starts.
        QVERIFY(busy.isEmpty());
        QVERIFY(f.qrRequests().isEmpty());
        VELORUNE_VERIFY_NO_QML_WARNINGS(f.harness.guard);
    }

    void serverFailureShowsItsOwnMessage()
    {
        QrPagesFixture f;
        f.signIn();
        QQuickItem* page = f.open(kConfirmationPage);

        // The address matches and the text is readable, so the local checks pass and the failure
        // has to come from the server's answer.
        review(f, webLoginJson(f.server->baseUrl(), QStringLiteral("no-such-session")));
        waitUntilIdle(page);

        // The server's text is shown bare. The prefix for invalid content belongs to failures in
        // reading the code or authorising over the LAN.
        QCOMPARE(modelOf(page)->message(), QStringLiteral("qr session not found"));
        QVERIFY(!f.harness.find(QStringLiteral("confirm-dialog-message")));
        VELORUNE_VERIFY_NO_QML_WARNINGS(f.harness.guard);
    }

    void authorizesADeviceOnTheLan()
    {
        QrPagesFixture f;
        f.signIn();
        // The host plays the other device: it listens on loopback, and its ticket holds the QR
        // text to paste and the code both sides must show.
        LanQrLoginHost host(loopbackLanQrSettings());
        const LanQrLoginTicket ticket = host.open();
        QSignalSpy authorized(&host, &LanQrLoginHost::authorized);
        QQuickItem* page = f.open(kConfirmationPage);

        review(f, ticket.qrText);

        QTRY_VERIFY(f.harness.find(QStringLiteral("lan-authorization-code")));
        QCOMPARE(f.textOf(QStringLiteral("lan-authorization-device")), QStringLiteral("设备名：test-pc"));
        // Compared with the ticket and not with a fixed text, since the two screens must show the
        // same code for the user to compare them.
        QCOMPARE(f.textOf(QStringLiteral("lan-authorization-code")), ticket.confirmCode);
        QCOMPARE(f.textOf(QStringLiteral("lan-authorization-callback")), QStringLiteral("回调地址：127.0.0.1"));
        QCOMPARE(f.textOf(QStringLiteral("lan-authorization-account")), QStringLiteral("授权账户：alice"));
        QCOMPARE(AppHarness::accessibleName(f.item(QStringLiteral("confirm-dialog-confirm"))), QStringLiteral("确认授权"));
        f.harness.click(f.item(QStringLiteral("confirm-dialog-confirm")));

        // wait() notices only a signal sent after it starts, so nothing that runs the event loop
        // for long may be put between the click and this line.
        QVERIFY(authorized.wait(10000));
        // The first argument of the first signal is the session that was handed over, wrapped in a
        // QVariant.
        const QJsonObject session = authorized.first().first().value<QJsonObject>();
        QCOMPARE(session.value(QStringLiteral("token")).toString(), f.session()->token);
        QCOMPARE(session.value(QStringLiteral("server_base_url")).toString(), f.session()->baseUrl);
        // The internal address is optional. If it is unset, an absent or empty value in the JSON
        // both compare equal to the empty string.
        QCOMPARE(session.value(QStringLiteral("internal_base_url")).toString(), f.harness.config().internalBaseUrl.value_or(QString()));
        waitUntilIdle(page);
        QCOMPARE(modelOf(page)->message(), QStringLiteral("已成功授权设备登录！"));
        // One successful authorisation uses up the ticket and ends the host's listening.
        QVERIFY(!host.isListening());
        VELORUNE_VERIFY_NO_QML_WARNINGS(f.harness.guard);
    }

    void refusedLanAuthorizationShowsTheSendersText_data()
    {
        // The ticket is stale in both rows, but the failures differ: a reopened host answers with
        // a refusal, while a closed one is no longer there to answer.
        QTest::addColumn<bool>("hostClosed");
        QTest::newRow("other device opened anew") << false;
        QTest::newRow("other device closed its dialog") << true;
    }

    void refusedLanAuthorizationShowsTheSendersText()
    {
        QFETCH(bool, hostClosed);

        QrPagesFixture f;
        f.signIn();
        LanQrLoginHost host(loopbackLanQrSettings());
        const LanQrLoginTicket stale = host.open();
        if (hostClosed)
            host.close();
        else
            host.open();
        QQuickItem* page = f.open(kConfirmationPage);

        review(f, stale.qrText);
        // The dialog still appears for a stale code. Nothing in the text shows its state, so the
        // refusal comes only after the user confirms and the session is sent.
        QTRY_VERIFY(f.harness.find(QStringLiteral("lan-authorization-code")));
        f.harness.click(f.item(QStringLiteral("confirm-dialog-confirm")));
        waitUntilIdle(page);

        const QString message = modelOf(page)->message();
        if (hostClosed) {
            QVERIFY2(message.startsWith(QStringLiteral("二维码登录内容无效：")), qPrintable(message));
            // Without an answer from the host the wording is that of the connection failure, so
            // the test asks only that some text follows the prefix.
            QVERIFY(message.size() > QStringLiteral("二维码登录内容无效：").size());
        } else {
            // The reopened host did answer, so its HTTP status is part of the message.
            QVERIFY2(message.startsWith(QStringLiteral("二维码登录内容无效：授权失败（HTTP 409）：")), qPrintable(message));
        }
        VELORUNE_VERIFY_NO_QML_WARNINGS(f.harness.guard);
    }

    void closedPageShowsNoDialogLater()
    {
        QrPagesFixture f;
        f.signIn();
        const QString id = f.server->createQrSession(QStringLiteral("家庭音乐库"), f.server->baseUrl());
        // The delay of 300 ms keeps the answer back long enough to remove the page while the
        // request is under way.
        f.server->setFault(QStringLiteral("GET"), kQrPath + id, standin::Fault{.delay = std::chrono::milliseconds(300)});
        QQuickItem* page = f.open(kConfirmationPage);

        // Called on the model directly, because a click would give the test no task to wait for.
        QCoro::Task<void> handling = modelOf(page)->handlePayloadAndWait(webLoginJson(f.server->baseUrl(), id));
        // The page may go only after the request has reached the server; otherwise the test would
        // not cover an answer that arrives late.
        QTRY_COMPARE(f.server->requestsTo(kQrPath + id).size(), 1);
        // From here on the page pointer must not be used. The task, the server and the rest of the
        // harness remain.
        f.harness.root.reset();
        // Returns only when the coroutine has ended, so a wait that hung after its page went would
        // show here.
        awaitTask(handling);

        QVERIFY(!f.harness.find(QStringLiteral("confirm-dialog-message")));
        QVERIFY(f.server->requestsTo(kQrPath + id + QStringLiteral("/confirm")).isEmpty());
        VELORUNE_VERIFY_NO_QML_WARNINGS(f.harness.guard);
    }
};

#include "qr_login_confirmation_page_test.moc"
VELORUNE_TEST_CLASS(QRLoginConfirmationPageTest)
