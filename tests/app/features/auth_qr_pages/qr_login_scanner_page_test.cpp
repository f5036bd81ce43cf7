// The QR scanner page: each kind of pasted text against a stand-in server,
// the two dialogs, the failures the page shows, and a page that goes away
// while it waits.

#include "qr_pages_fixture.h"

#include "features/auth/application/lan_qr_login_host.h"
#include "features/auth/data/lan_qr_authorization_sender.h"
#include "features/auth/presentation/qr_login_scanner_page_model.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// Feeds pasted texts to the scanner page and checks where each kind leads. A server address closes
// the page with that address as its result, and a mobile login signs in and moves on to the
// discover page. A web login or LAN code needs a signed-in account and a confirming dialog before
// anything is approved or handed over; signed out, a web login yields just its server address.
// Failures stay on the page as status text. Where closing matters, a test pushes a page with a
// PageResults object, which records the value it closes with, and spies on the app's messages.
const QString kPage = QStringLiteral("QRLoginScannerPage");
const QString kField = QStringLiteral("qr-scanner-payload-field");
const QString kSubmit = QStringLiteral("qr-scanner-submit-button");
const QString kStatus = QStringLiteral("qr-scanner-status");
const QString kHint = QStringLiteral("将摄像头对准 Web 端【移动端扫码登录】二维码或 TV 端登录码");

} // namespace

class QRLoginScannerPageTest : public QObject {
    Q_OBJECT

private:
    static QRLoginScannerPageModel* modelOf(QQuickItem* page)
    {
        return page->findChild<QRLoginScannerPageModel*>();
    }

    // Pastes `text`, presses the button and waits until the reading ends.
    static void read(QrPagesFixture& f, QQuickItem* page, const QString& text)
    {
        f.paste(kField, text);
        f.harness.click(f.item(kSubmit));
        // Fits texts that end without a question. Nothing here answers a dialog, so tests that
        // expect one press the button themselves and then choose.
        QTRY_VERIFY_WITH_TIMEOUT(!modelOf(page)->busy(), 10000);
    }

private slots:
    void showsItsControlsWithNames()
    {
        QrPagesFixture f;
        f.open(kPage);

        QCOMPARE(f.textOf(QStringLiteral("page-title")), QStringLiteral("扫码登录"));
        QQuickItem* field = f.item(kField);
        QCOMPARE(AppHarness::accessibleName(field),
                 QStringLiteral("{\"type\":\"velorune-mobile-login\", ...} 或 http://..."));
        QQuickItem* submit = f.item(kSubmit);
        QCOMPARE(AppHarness::accessibleName(submit), QStringLiteral("解析并登录"));
        QVERIFY(submit->isEnabled());
        QVERIFY(!AppHarness::accessibleName(f.item(QStringLiteral("adaptive-app-bar-back-button"))).isEmpty());
        // Before anything has been read, the status line holds the hint. The same item later shows
        // progress and errors.
        QCOMPARE(f.textOf(kStatus), kHint);
        QCOMPARE(AppHarness::accessibleName(f.item(kStatus)), kHint);
        VELORUNE_VERIFY_NO_QML_WARNINGS(f.harness.guard);
    }

    void serverAddressClosesThePageWithIt_data()
    {
        // For a web-login URL the expected address is what stands before the API path: the session
        // path, query and fragment fall away and the base path stays. The message also differs,
        // telling an address that was given from one taken out of a login code.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("message");

        // The spaces around the address must be gone from both the result and the message.
        QTest::newRow("plain https address")
            << QStringLiteral("  https://music.example.com  ") << QStringLiteral("https://music.example.com")
            << QStringLiteral("已配置服务器地址：https://music.example.com");
        QTest::newRow("server config JSON")
            << QStringLiteral("{\"type\":\"velorune-config\",\"server_url\":\"http://192.168.1.20:8080\"}")
            << QStringLiteral("http://192.168.1.20:8080") << QStringLiteral("已配置服务器地址：http://192.168.1.20:8080");
        // Nobody is signed in to approve it: the login form gets the server.
        QTest::newRow("web-login URL while signed out")
            << QStringLiteral("https://music.example.com/app/velorune/api/v1/auth/qr/sessions/abc?x=1#f")
            << QStringLiteral("https://music.example.com/app/velorune")
            << QStringLiteral("已自动获取服务器地址：https://music.example.com/app/velorune");
        QTest::newRow("web-login JSON while signed out")
            << QStringLiteral("{\"type\":\"velorune-login\",\"server_url\":\"http://10.0.0.5:8080\",\"qr_token\":\"q1\"}")
            << QStringLiteral("http://10.0.0.5:8080") << QStringLiteral("已自动获取服务器地址：http://10.0.0.5:8080");
    }

    void serverAddressClosesThePageWithIt()
    {
        QFETCH(QString, text);
        QFETCH(QString, url);
        QFETCH(QString, message);

        QrPagesFixture f;
        QQuickItem* page = f.open(kPage);
        // Declared before the push and kept to the end of the test, since the closing page reports
        // into it.
        PageResults results;
        f.pushWithResult(kPage, &results);
        // Connected before the button is pressed, as the message goes out while the page closes.
        QSignalSpy messages(f.app(), &AppScope::messageRequested);

        // Typed the way a person pastes it.
        f.harness.typeInto(f.item(kField), text);
        // The field keeps the outer spaces, so the trimming belongs to the reading and not to the
        // input.
        QCOMPARE(f.textOf(kField), text);
        f.harness.click(f.item(kSubmit));

        QTRY_COMPARE(results.results.size(), 1);
        QCOMPARE(results.results.first().toString(), url);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(), message);
        // The pushed page has been taken off the stack; it would be 1 if the page had stayed open.
        QCOMPARE(f.app()->pageDepth(), 0);
        QVERIFY(modelOf(page)->errorText().isEmpty());
        // Some rows name a login session, but signed out the page takes the address from the text
        // without asking the server about it.
        QVERIFY(f.qrRequests().isEmpty());
        VELORUNE_VERIFY_NO_QML_WARNINGS(f.harness.guard);
    }

    void mobileLoginSignsInAndOpensDiscover_data()
    {
        // Without a user name in the code, the welcome uses a general word for the user.
        QTest::addColumn<bool>("withName");
        QTest::addColumn<QString>("welcome");
        QTest::newRow("with user name") << true << QStringLiteral("扫码登录成功，欢迎 bob");
        QTest::newRow("without user name") << false << QStringLiteral("扫码登录成功，欢迎 用户");
    }

    void mobileLoginSignsInAndOpensDiscover()
    {
        QFETCH(bool, withName);
        QFETCH(QString, welcome);

        QrPagesFixture f;
        QVERIFY(f.server->addUser(QStringLiteral("bob"), QStringLiteral("pw")));
        // The token is issued straight by the server, so the test knows its value and can demand
        // the same one in the session below.
        const QString token = f.server->issueToken(QStringLiteral("bob"));
        QJsonObject code{
            {QStringLiteral("type"), QStringLiteral("velorune-mobile-login")},
            {QStringLiteral("server_url"), f.server->baseUrl()},
            {QStringLiteral("token"), token},
        };
        // In the other row the key is missing altogether, not present with an empty value.
        if (withName)
            code.insert(QStringLiteral("username"), QStringLiteral("bob"));

        QQuickItem* page = f.open(kPage);
        QSignalSpy messages(f.app(), &AppScope::messageRequested);
        read(f, page, QString::fromUtf8(QJsonDocument(code).toJson(QJsonDocument::Compact)));

        QVERIFY2(modelOf(page)->errorText().isEmpty(), qPrintable(modelOf(page)->errorText()));
        QVERIFY(f.session());
        // This holds in both rows. When the code carries no name, the account has to be found by
        // way of its token.
        QCOMPARE(f.session()->username, QStringLiteral("bob"));
        QCOMPARE(f.session()->token, token);
        // Polled, because the change of page may finish after the model has stopped being busy.
        QTRY_COMPARE(f.harness.location(), QStringLiteral("/discover"));
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(), welcome);
        VELORUNE_VERIFY_NO_QML_WARNINGS(f.harness.guard);
    }

    void webLoginIsConfirmedForTheSignedInUser_data()
    {
        // The flag chooses the dialog button and is also the expected state of the session on the
        // server.
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirmed") << true;
        QTest::newRow("cancelled") << false;
    }

    void webLoginIsConfirmedForTheSignedInUser()
    {
        QFETCH(bool, confirm);

        QrPagesFixture f;
        f.signIn();
        const QString id = f.server->createQrSession(QStringLiteral("家庭音乐库"), f.server->baseUrl());
        QQuickItem* page = f.open(kPage);
        PageResults results;
        f.pushWithResult(kPage, &results);
        QSignalSpy messages(f.app(), &AppScope::messageRequested);

        // Signed in, a session URL leads to the dialog; the same kind of text while signed out
        // just gives the login form an address.
        f.paste(kField, f.qrSessionUrl(id));
        f.harness.click(f.item(kSubmit));

        QTRY_VERIFY(f.harness.find(QStringLiteral("confirm-dialog-message")));
        // This dialog shows the service name and the account. The confirmation page's dialog for
        // the same kind of request also lists the address and the role.
        QCOMPARE(f.textOf(QStringLiteral("confirm-dialog-message")),
                 QStringLiteral("目标服务：家庭音乐库\n当前授权账户：alice"));
        QQuickItem* button = f.item(confirm ? QStringLiteral("confirm-dialog-confirm") : QStringLiteral("confirm-dialog-cancel"));
        QCOMPARE(AppHarness::accessibleName(button), confirm ? QStringLiteral("确认授权") : QStringLiteral("取消"));
        f.harness.click(button);
        QTRY_VERIFY_WITH_TIMEOUT(!modelOf(page)->busy(), 10000);

        // Confirming must leave the session approved, and cancelling must leave it as it was.
        QCOMPARE(f.qrSessionConfirmed(id, f.session()->token), confirm);
        QVERIFY(modelOf(page)->errorText().isEmpty());
        if (confirm) {
            // Exactly one confirming request: the approval is neither missed nor sent twice.
            QCOMPARE(f.server->requestsTo(kQrPath + id + QStringLiteral("/confirm")).size(), 1);
            QCOMPARE(messages.size(), 1);
            QCOMPARE(messages.first().first().toString(), QStringLiteral("已成功授权设备登录！"));
            // Closed without a result: the login form keeps its address.
            QCOMPARE(results.results.size(), 1);
            QVERIFY(!results.results.first().isValid());
        } else {
            QVERIFY(f.server->requestsTo(kQrPath + id + QStringLiteral("/confirm")).isEmpty());
            QVERIFY(messages.isEmpty());
            QVERIFY(results.results.isEmpty());
            // Cancelling keeps the pushed page open, so another code can be read; only success
            // closes it.
            QCOMPARE(f.app()->pageDepth(), 1);
        }
        VELORUNE_VERIFY_NO_QML_WARNINGS(f.harness.guard);
    }

    void lanAuthorizationNeedsASignedInDevice()
    {
        QrPagesFixture f;
        LanQrLoginHost host(loopbackLanQrSettings());
        // The ticket is current and the host is listening, so the missing sign-in is the only
        // reason for the refusal checked below.
        const LanQrLoginTicket ticket = host.open();
        QSignalSpy authorized(&host, &LanQrLoginHost::authorized);
        QQuickItem* page = f.open(kPage);

        // The refusal comes without a dialog, so this helper can wait for the reading to end.
        read(f, page, ticket.qrText);

        const QString refused = QStringLiteral("当前设备未登录，无法向其他设备授权，请在已登录设备上扫码。");
        QCOMPARE(modelOf(page)->errorText(), refused);
        QCOMPARE(f.textOf(kStatus), refused);
        QVERIFY(!f.harness.find(QStringLiteral("lan-authorization-code")));
        QVERIFY(authorized.isEmpty());
        VELORUNE_VERIFY_NO_QML_WARNINGS(f.harness.guard);
    }

    void lanAuthorizationHandsTheSessionOver()
    {
        QrPagesFixture f;
        f.signIn();
        LanQrLoginHost host(loopbackLanQrSettings());
        const LanQrLoginTicket ticket = host.open();
        // Watches from before the text is pasted, so that a session handed over too early would be
        // caught as well.
        QSignalSpy authorized(&host, &LanQrLoginHost::authorized);
        QQuickItem* page = f.open(kPage);
        PageResults results;
        f.pushWithResult(kPage, &results);
        QSignalSpy messages(f.app(), &AppScope::messageRequested);

        f.paste(kField, ticket.qrText);
        f.harness.click(f.item(kSubmit));

        QTRY_VERIFY(f.harness.find(QStringLiteral("lan-authorization-code")));
        QCOMPARE(f.textOf(QStringLiteral("lan-authorization-device")), QStringLiteral("设备名：test-pc"));
        QCOMPARE(f.textOf(QStringLiteral("lan-authorization-code")), ticket.confirmCode);
        // The code that the user compares between the two devices must be set in bold.
        QVERIFY(f.item(QStringLiteral("lan-authorization-code"))->property("font").value<QFont>().bold());
        QCOMPARE(f.textOf(QStringLiteral("lan-authorization-callback")), QStringLiteral("回调地址：127.0.0.1"));
        QCOMPARE(f.textOf(QStringLiteral("lan-authorization-server")),
                 QStringLiteral("目标服务：") + f.session()->baseUrl);
        QCOMPARE(f.textOf(QStringLiteral("lan-authorization-account")), QStringLiteral("授权账户：alice"));
        // Showing the dialog must not hand over the session; the host may receive it only after
        // the user confirms.
        QVERIFY(authorized.isEmpty());
        f.harness.click(f.item(QStringLiteral("confirm-dialog-confirm")));

        // The click must come directly before this wait, because a signal sent earlier would not
        // end it.
        QVERIFY(authorized.wait(10000));
        const QJsonObject session = authorized.first().first().value<QJsonObject>();
        QCOMPARE(session.value(QStringLiteral("token")).toString(), f.session()->token);
        QCOMPARE(session.value(QStringLiteral("username")).toString(), QStringLiteral("alice"));
        // The host's signal and the page's closing happen on two sides of the exchange, so the
        // closing is polled and not expected at once.
        QTRY_COMPARE(results.results.size(), 1);
        QVERIFY(!results.results.first().isValid());
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(), QStringLiteral("已成功授权设备登录！"));
        VELORUNE_VERIFY_NO_QML_WARNINGS(f.harness.guard);
    }

    void refusedLanAuthorizationShowsTheSendersText_data()
    {
        // The refusal names how the test spoils a good ticket, the start is the exact beginning of
        // the error, and the detail must occur somewhere in it. The second row takes its detail
        // from the error class itself and so follows its wording.
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("detail");

        // The other device opened a new authorisation since: the old code is refused.
        QTest::newRow("other device refuses") << QStringLiteral("stale")
                                              << QStringLiteral("解析或连接失败：授权失败（HTTP 409）：")
                                              << QStringLiteral("authorization_mismatch");
        // A callback that is not a LAN "/authorize" address gets no session.
        QTest::newRow("callback not allowed")
            << QStringLiteral("path") << QStringLiteral("解析或连接失败：")
            << LanQrCallbackRefused().message();
    }

    void refusedLanAuthorizationShowsTheSendersText()
    {
        QFETCH(QString, refusal);
        QFETCH(QString, start);
        QFETCH(QString, detail);

        QrPagesFixture f;
        f.signIn();
        LanQrLoginHost host(loopbackLanQrSettings());
        const LanQrLoginTicket ticket = host.open();
        // A copy to change: in the "path" case only the callback's path differs, while host, port,
        // id and challenge stay those of the open ticket.
        QString text = ticket.qrText;
        // Opening the host again makes the first ticket stale although the host still listens, so
        // the answer is a 409 and not a failed connection.
        if (refusal == QLatin1String("stale"))
            host.open();
        else
            text.replace(QStringLiteral("/authorize"), QStringLiteral("/elsewhere"));
        QSignalSpy authorized(&host, &LanQrLoginHost::authorized);
        QQuickItem* page = f.open(kPage);

        f.paste(kField, text);
        f.harness.click(f.item(kSubmit));
        // The dialog comes up in both cases. The callback path and the state of the ticket are
        // judged when sending, not when the code is read.
        QTRY_VERIFY(f.harness.find(QStringLiteral("lan-authorization-code")));
        f.harness.click(f.item(QStringLiteral("confirm-dialog-confirm")));
        QTRY_VERIFY_WITH_TIMEOUT(!modelOf(page)->busy(), 10000);

        const QString error = modelOf(page)->errorText();
        QVERIFY2(error.startsWith(start), qPrintable(error));
        QVERIFY2(error.contains(detail), qPrintable(error));
        QCOMPARE(f.textOf(kStatus), error);
        // The pasted text survives the failure, so the user can correct it or try again.
        QCOMPARE(f.textOf(kField), text);
        // Neither case may give the host a session, even though the user confirmed.
        QVERIFY(authorized.isEmpty());
        VELORUNE_VERIFY_NO_QML_WARNINGS(f.harness.guard);
    }

    void unreadableTextsShowTheReadersText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");

        // An address needs its scheme here: the same host with https in front is accepted as a
        // server address.
        QTest::newRow("bare host name") << QStringLiteral("music.example.com")
                                        << QStringLiteral("不是有效的 Velorune 二维码。");
        QTest::newRow("config without address")
            << QStringLiteral("{\"type\":\"velorune-config\"}") << QStringLiteral("二维码缺少服务器地址。");
        // The address and token are present, so the past expiry time is what gets the code
        // refused.
        QTest::newRow("expired mobile login")
            << QStringLiteral("{\"type\":\"velorune-mobile-login\",\"server_url\":\"http://10.0.0.5\",\"token\":\"t\","
                              "\"expires_at\":\"2000-01-01T00:00:00Z\"}")
            << QStringLiteral("移动端登录二维码已过期。");
        // This is valid JSON but not an object, and its message differs from the one for text that
        // is no JSON at all.
        QTest::newRow("JSON list") << QStringLiteral("[1,2]") << QStringLiteral("不是 Velorune 登录二维码。");
        // The LAN type inside another value still sends it to the LAN reader.
        QTest::newRow("LAN type inside another value")
            << QStringLiteral("{\"type\":\"velorune-config\",\"server_url\":\"velorune-authorize\"}")
            << QStringLiteral("不是 Velorune 扫码登录二维码。");
        // The id, challenge and callback are there, so the missing key is the first thing the LAN
        // reader can object to.
        QTest::newRow("LAN code without public key")
            << QStringLiteral("{\"type\":\"velorune-player-authorize\",\"id\":\"i\",\"challenge\":\"c\","
                              "\"callback_url\":\"http://127.0.0.1:1/authorize\"}")
            << QStringLiteral("二维码缺少临时公钥。");
    }

    void unreadableTextsShowTheReadersText()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);

        QrPagesFixture f;
        QQuickItem* page = f.open(kPage);
        PageResults results;
        f.pushWithResult(kPage, &results);

        // Nobody is signed in, yet the LAN rows show the reader's own error. The text is therefore
        // read before the sign-in is checked.
        read(f, page, text);

        QCOMPARE(modelOf(page)->errorText(), error);
        QCOMPARE(f.textOf(kStatus), error);
        QCOMPARE(f.textOf(kField), text);
        QVERIFY(results.results.isEmpty());
        // A failed reading must release the button, or the second attempt below could not start.
        QVERIFY(f.item(kSubmit)->isEnabled());

        // Another try clears the error while it runs.
        read(f, page, QStringLiteral("https://music.example.com"));
        QVERIFY(modelOf(page)->errorText().isEmpty());
        // One result in all: the failed reading reported none, and the good address then closed
        // the page.
        QCOMPARE(results.results.size(), 1);
        VELORUNE_VERIFY_NO_QML_WARNINGS(f.harness.guard);
    }

    void serverFailureGetsThePrefix()
    {
        QrPagesFixture f;
        f.signIn();
        QQuickItem* page = f.open(kPage);

        // The text is readable and names the signed-in server, so it is the server's answer about
        // an unknown session that fails.
        read(f, page, webLoginJson(f.server->baseUrl(), QStringLiteral("no-such-session")));

        // The error is the page's prefix, the server's text and the HTTP status in brackets. The
        // confirmation page shows the server's text alone.
        QCOMPARE(modelOf(page)->errorText(), QStringLiteral("解析或连接失败：qr session not found (404)"));
        QVERIFY(!f.harness.find(QStringLiteral("confirm-dialog-message")));
        VELORUNE_VERIFY_NO_QML_WARNINGS(f.harness.guard);
    }

    void pressingTwiceRunsOneReading()
    {
        QrPagesFixture f;
        f.signIn();
        const QString id = f.server->createQrSession(QStringLiteral("家庭音乐库"), f.server->baseUrl());
        // Holds the first reading open for 300 ms, so that the second press and the direct call
        // below arrive while it runs.
        f.server->setFault(QStringLiteral("GET"), kQrPath + id, standin::Fault{.delay = std::chrono::milliseconds(300)});
        QQuickItem* page = f.open(kPage);
        QRLoginScannerPageModel* model = modelOf(page);

        f.paste(kField, f.qrSessionUrl(id));
        QQuickItem* submit = f.item(kSubmit);
        f.harness.click(submit);
        // Checked without waiting: the model must be busy by the time the click returns, or a
        // quick second press could start another reading.
        QVERIFY(model->busy());
        QVERIFY(!submit->isEnabled());
        QTRY_COMPARE(AppHarness::accessibleName(f.item(kStatus)), QStringLiteral("正在解析二维码并配置服务器连接…"));
        f.harness.click(submit);
        // Goes past the disabled button, so here the model itself has to turn down a second
        // reading.
        model->handleScannedData(f.qrSessionUrl(id));

        QTRY_VERIFY_WITH_TIMEOUT(f.harness.find(QStringLiteral("confirm-dialog-message")), 10000);
        f.harness.click(f.item(QStringLiteral("confirm-dialog-cancel")));
        QTRY_VERIFY(!model->busy());
        // The two later attempts were dropped, not queued; otherwise more requests for the session
        // would have arrived by now.
        QCOMPARE(f.server->requestsTo(kQrPath + id).size(), 1);
        QVERIFY(submit->isEnabled());
        VELORUNE_VERIFY_NO_QML_WARNINGS(f.harness.guard);
    }

    void closingThePageEndsItsWait_data()
    {
        // A reading can be waiting in two places, for the server's answer or for the user's
        // choice, and losing the page must end both waits.
        QTest::addColumn<bool>("duringRequest");
        QTest::newRow("while the request runs") << true;
        QTest::newRow("while the dialog is open") << false;
    }

    void closingThePageEndsItsWait()
    {
        QFETCH(bool, duringRequest);

        QrPagesFixture f;
        f.signIn();
        const QString id = f.server->createQrSession(QStringLiteral("家庭音乐库"), f.server->baseUrl());
        // Only the row about the running request needs a slow answer; in the other one the dialog
        // should come up without delay.
        if (duringRequest)
            f.server->setFault(QStringLiteral("GET"), kQrPath + id, standin::Fault{.delay = std::chrono::milliseconds(300)});
        QQuickItem* page = f.open(kPage);
        QSignalSpy messages(f.app(), &AppScope::messageRequested);

        // The reading as the button starts it, held here to see it end.
        QCoro::Task<void> reading = modelOf(page)->handleScannedDataAndWait(f.qrSessionUrl(id));
        // The page is removed only once the wait in question has begun: the server has the
        // request, or the dialog is showing. Removing it sooner would test neither.
        if (duringRequest)
            QTRY_COMPARE(f.server->requestsTo(kQrPath + id).size(), 1);
        else
            QTRY_VERIFY(f.harness.find(QStringLiteral("confirm-dialog-message")));
        // The page and its model are gone after this, so the checks below use the held task, the
        // server and the spy.
        f.harness.root.reset();

        // The answer comes (or the dialog's wait ends) after the page went:
        // the reading ends, and nothing shows or is sent.
        awaitTask(reading);
        QVERIFY(!f.harness.find(QStringLiteral("confirm-dialog-message")));
        QVERIFY(f.server->requestsTo(kQrPath + id + QStringLiteral("/confirm")).isEmpty());
        // A reading that ended because its page went reports neither success nor failure to the
        // app.
        QVERIFY(messages.isEmpty());
        VELORUNE_VERIFY_NO_QML_WARNINGS(f.harness.guard);
    }

    void backTakesThePushedPageOff()
    {
        QrPagesFixture f;
        f.open(kPage);
        PageResults results;
        f.pushWithResult(kPage, &results);

        QQuickItem* back = f.item(QStringLiteral("adaptive-app-bar-back-button"));
        f.harness.click(back);

        // Going back also reports once, with an invalid value, just as closing after a successful
        // authorisation does. Whoever opened the page must check isValid() before using the result
        // as an address.
        QCOMPARE(results.results.size(), 1);
        QVERIFY(!results.results.first().isValid());
        QCOMPARE(f.app()->pageDepth(), 0);
        VELORUNE_VERIFY_NO_QML_WARNINGS(f.harness.guard);
    }
};

#include "qr_login_scanner_page_test.moc"
VELORUNE_TEST_CLASS(QRLoginScannerPageTest)
