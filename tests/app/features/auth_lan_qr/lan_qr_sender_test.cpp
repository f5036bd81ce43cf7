// The authorising side: where it agrees to send a session, what it sends, and
// how a refusal by the other device reads.

#include "core/network/http/http_exception.h"
#include "core/network/lan_qr_crypto.h"
#include "core/util/text_codec.h"
#include "features/auth/data/lan_qr_authorization_sender.h"
#include "features/auth/data/qr_session_envelope.h"
#include "lan_qr_fixture.h"
#include "lan_qr_test_support.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// The refusal test compares message() with this text in full, so it has to change together with
// the wording the sender uses.
const QString kRefusedText = QStringLiteral("回调地址不是局域网内的 HTTP 授权地址，已拒绝发送登录信息。");

// Builds the payload field by field without going through AuthLanQrPayload::parse, so a test can
// pair whatever callback it likes with a key it owns. Only the public half of the pair goes in;
// the caller keeps the pair.
AuthLanQrPayload payloadFor(const QString& callbackUrl, const X25519KeyPair& requester,
                            const QString& challenge = QStringLiteral("challenge-1"))
{
    return AuthLanQrPayload{
        .id = QStringLiteral("auth-1"),
        .challenge = challenge,
        .callbackUrl = callbackUrl,
        .publicKey = encodeBase64(requester.publicKey()),
        .deviceName = std::nullopt,
        .createdAt = std::nullopt,
    };
}

QString loopbackCallback(quint16 port)
{
    return QStringLiteral("http://127.0.0.1:%1/authorize").arg(port);
}

// Puts together the complete bytes of an HTTP response for ScriptedCallback to replay. An empty
// contentType leaves that header out. `extra` is inserted as it stands between the other headers,
// so it must consist of whole lines that each end in \r\n.
QByteArray answer(const QByteArray& statusLine, const QByteArray& contentType, const QByteArray& body,
                  const QByteArray& extra = {})
{
    QByteArray text = "HTTP/1.1 " + statusLine + "\r\n";
    if (!contentType.isEmpty())
        text += "Content-Type: " + contentType + "\r\n";
    // The length is counted in bytes of the body, so "busy" gives Content-Length: 4. "Connection:
    // close" announces what ScriptedCallback does after writing its answer.
    return text + extra + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

// Tests the sender from the pure address check up to a real POST over loopback. A slot ending in
// _data fills the table for the slot of the same name, which Qt Test then runs once per row.
// ScriptedCallback has no thread of its own, so it can answer only if the event loop runs while a
// sending task is awaited.
class LanQrSenderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Pure checks only: no row here may ever reach the network.
    void onlyLanHttpAuthorizeCallbacksAreAllowed_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("192.168") << "http://192.168.1.5:48765/authorize" << true;
        QTest::newRow("10/8") << "http://10.20.30.40:48765/authorize" << true;
        // Upper edge of the private block: a /12 prefix leaves the second number free from 16 to
        // 31, so 172.31 is still inside.
        QTest::newRow("172.16/12") << "http://172.31.0.9:48765/authorize" << true;
        QTest::newRow("loopback") << "http://127.0.0.1:48765/authorize" << true;
        QTest::newRow("loopback range") << "http://127.8.9.10/authorize" << true;
        QTest::newRow("https") << "https://192.168.1.5:48765/authorize" << false;
        QTest::newRow("other scheme") << "ftp://192.168.1.5/authorize" << false;
        QTest::newRow("public address") << "http://203.0.113.7:48765/authorize" << false;
        // One step past that edge. A check that compared only the leading 172 would let this row
        // through.
        QTest::newRow("172.32 is public") << "http://172.32.0.1:48765/authorize" << false;
        QTest::newRow("link-local") << "http://169.254.1.1:48765/authorize" << false;
        QTest::newRow("host name") << "http://localhost:48765/authorize" << false;
        // The host begins with the text of a LAN address but is a name that DNS may resolve to
        // anything, so comparing text prefixes is not enough.
        QTest::newRow("LAN-looking host name") << "http://192.168.1.5.example.com/authorize" << false;
        // Other IPv4 forms are judged by the address they name, which is
        // also where the request would go.
        QTest::newRow("shorthand of a LAN address") << "http://10.1/authorize" << true;
        QTest::newRow("hex form of loopback") << "http://0x7f.1/authorize" << true;
        QTest::newRow("octal form of a public address") << "http://010.0.0.1/authorize" << false;
        QTest::newRow("IPv6 loopback") << "http://[::1]:48765/authorize" << false;
        QTest::newRow("other path") << "http://192.168.1.5:48765/steal" << false;
        // The path has to match exactly; even one extra slash is refused.
        QTest::newRow("trailing slash") << "http://192.168.1.5:48765/authorize/" << false;
        QTest::newRow("no path") << "http://192.168.1.5:48765" << false;
        QTest::newRow("not a URL") << "192.168.1.5:48765/authorize" << false;
    }
    void onlyLanHttpAuthorizeCallbacksAreAllowed()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(isAllowedLanQrCallback(url), allowed);
    }

    void callbackHostIsShown()
    {
        const X25519KeyPair key = X25519KeyPair::generate();
        // The result is the bare host, without port or path.
        QCOMPARE(lanQrCallbackHost(payloadFor("http://192.168.1.5:48765/authorize", key)), "192.168.1.5");
        // A host name is refused as a callback, yet it is still returned here, so showing the host
        // does not depend on the callback being allowed.
        QCOMPARE(lanQrCallbackHost(payloadFor("http://evil.example/authorize", key)), "evil.example");
    }

    // Compares the serialised text and not parsed objects, because QJsonObject does not keep
    // insertion order and would hide a changed sequence.
    void sessionMapHasFixedOrderAndNulls()
    {
        QCOMPARE(lanQrSessionMap(LanQrFixture::session(), LanQrFixture::config()).toCompactJson(),
                 LanQrFixture::sessionMapText());
        // Without a config the keys stay in place with null as their value; dropping them would
        // change the text and fail here.
        QCOMPARE(lanQrSessionMap(LanQrFixture::session(), std::nullopt).toCompactJson(),
                 QByteArray("{\"server_base_url\":\"http://192.168.1.20:8080\",\"internal_base_url\":null,"
                            "\"external_base_url\":null,\"token\":\"tok-1\",\"username\":\"alice\",\"user_id\":\"u-1\","
                            "\"role\":\"admin\",\"status\":null,\"fnos_token\":null,\"fnos_id\":null}"));
    }

    // Each callback would reach the listener below if it were sent.
    void refusedCallbacksSendNothing_data()
    {
        // The rows keep %1 open because the port is known only once the listener in the test has
        // been bound.
        QTest::addColumn<QString>("pattern");
        QTest::newRow("https") << "https://127.0.0.1:%1/authorize";
        QTest::newRow("other path") << "http://127.0.0.1:%1/";
        QTest::newRow("host name") << "http://localhost:%1/authorize";
    }
    void refusedCallbacksSendNothing()
    {
        QFETCH(QString, pattern);
        // Scripted to report success, so a plain HTTP callback that was sent by mistake would run
        // on to the QFAIL below instead of ending in some other error.
        ScriptedCallback listener(answer("200 OK", "application/json", "{\"ok\":true}"));
        const X25519KeyPair requester = X25519KeyPair::generate();
        try {
            awaitTask(sendLanQrAuthorization(LanQrFixture::session(), LanQrFixture::config(),
                                             payloadFor(pattern.arg(listener.port()), requester)));
            QFAIL("the session was sent");
        } catch (const LanQrCallbackRefused& refused) {
            QCOMPARE(refused.message(), kRefusedText);
        }
        // Connections are counted when they are accepted, before a byte is read. A TLS handshake
        // for the https row would therefore show up here even though it never becomes an HTTP
        // request.
        QCOMPARE(listener.connections(), 0);
    }

    void postsOrderedBodyWithStandardCodeAndSealedSession()
    {
        ScriptedCallback callback(answer("200 OK", "application/json; charset=utf-8", "{\"ok\":true}"));
        const X25519KeyPair requester = X25519KeyPair::generate();
        // Fixed, like the id, so that the confirm code can be expected as a literal below. The key
        // pair and the port differ from run to run, so the code must not depend on them.
        const QString challenge = QStringLiteral("q5Xb0XvGJ4g2m7S0bqz3Jr8cC1mH2sQ9yT6uV0wW1xY=");
        // A QR code of the photo kind still gets the standard code.
        const QString qrText = QString::fromUtf8(
            OrderedJsonObject{{"type", "velorune-photo-authorize"},
                              {"id", "auth-1"},
                              {"challenge", challenge},
                              {"callback_url", loopbackCallback(callback.port())},
                              {"public_key", encodeBase64(requester.publicKey())}}
                .toCompactJson());
        // Unlike payloadFor, this goes through the parser, so the test covers the way from QR text
        // to posted body.
        const AuthLanQrPayload payload = AuthLanQrPayload::parse(qrText);

        awaitTask(sendLanQrAuthorization(LanQrFixture::session(), LanQrFixture::config(), payload));

        QCOMPARE(callback.requestLines(), QList<QByteArray>{"POST /authorize HTTP/1.1"});
        // value(0) gives an empty array when no body was recorded, so the checks below fail
        // cleanly instead of reading out of range.
        const QByteArray body = callback.bodies().value(0);
        // The order of the members is checked on the raw bytes. The text stops at the opening
        // quote of "encrypted" because the sealed value differs on each run.
        const QByteArray head = "{\"id\":\"auth-1\",\"challenge\":\"" + challenge.toUtf8()
            + "\",\"confirm_code\":\"103742\",\"encrypted\":\"";
        QVERIFY2(body.startsWith(head), body.constData());
        QVERIFY(body.endsWith("\"}"));
        const QString envelope = QJsonDocument::fromJson(body).object().value("encrypted").toString();
        // Opening the envelope needs the private half of the pair whose public half was in the QR
        // code, which shows that the session was sealed for that requester.
        const QJsonObject session = decryptQrSessionEnvelope(envelope, requester);
        QCOMPARE(session, QJsonDocument::fromJson(LanQrFixture::sessionMapText()).object());
    }

    void answersOtherThan200Fail_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<QString>("text");
        // A JSON body is shown in a map style without quotes, so {"error":"not_found"} reads
        // {error: not_found}. The plain text "busy" further down is shown unchanged.
        QTest::newRow("404 JSON") << answer("404 Not Found", "application/json; charset=utf-8",
                                            "{\"error\":\"not_found\"}")
                                  << QStringLiteral("授权失败（HTTP 404）：{error: not_found}");
        QTest::newRow("409 JSON with field")
            << answer("409 Conflict", "application/json", "{\"error\":\"challenge_mismatch\",\"field\":\"challenge\"}")
            << QStringLiteral("授权失败（HTTP 409）：{error: challenge_mismatch, field: challenge}");
        QTest::newRow("500 text") << answer("500 Internal Server Error", "text/plain", "busy")
                                  << QStringLiteral("授权失败（HTTP 500）：busy");
        // Following the redirect would post the session to a second address. The message must
        // carry the 307 itself, and with an empty body nothing comes after the colon.
        QTest::newRow("redirect is not followed")
            << answer("307 Temporary Redirect", "", "", "Location: http://127.0.0.1:9/authorize\r\n")
            << QStringLiteral("授权失败（HTTP 307）：");
        // Success means exactly 200, not the whole 2xx range, even when the body says ok.
        QTest::newRow("201 is not 200") << answer("201 Created", "application/json", "{\"ok\":true}")
                                        << QStringLiteral("授权失败（HTTP 201）：{ok: true}");
    }
    void answersOtherThan200Fail()
    {
        QFETCH(QByteArray, response);
        QFETCH(QString, text);
        ScriptedCallback callback(response);
        const X25519KeyPair requester = X25519KeyPair::generate();
        try {
            awaitTask(sendLanQrAuthorization(LanQrFixture::session(), LanQrFixture::config(),
                                             payloadFor(loopbackCallback(callback.port()), requester)));
            QFAIL("the refusal was taken for success");
        } catch (const LanQrAuthorizationRejected& rejected) {
            QCOMPARE(rejected.message(), text);
        }
        // One connection per sending: a retry after a refusal would make this 2.
        QCOMPARE(callback.connections(), 1);
    }

    void noListenerFailsTheSending()
    {
        quint16 port = 0;
        {
            // The probe lets the system pick a free port and gives it up at the end of this block,
            // so the port was valid a moment ago but nobody listens on it. The number has to be
            // copied out before the probe is destroyed.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress(QHostAddress::LocalHost), 0));
            port = probe.serverPort();
        }
        const X25519KeyPair requester = X25519KeyPair::generate();
        // With no answer at all the error is an HttpException; LanQrAuthorizationRejected is
        // expected above only where the other device did answer.
        QVERIFY_THROWS_EXCEPTION(HttpException,
                                 awaitTask(sendLanQrAuthorization(LanQrFixture::session(), LanQrFixture::config(),
                                                                  payloadFor(loopbackCallback(port), requester))));
    }
};

VELORUNE_TEST_CLASS(LanQrSenderTest)

#include "lan_qr_sender_test.moc"
