#include "core/config/server_defaults.h"
#include "core/diagnostics/diag_log.h"
#include "core/network/nas/fnos_auth_client.h"
#include "core/network/http/http_exception.h"
#include "core/util/errors.h"
#include "fnos_standin_nas.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>

#include <memory>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

const QString kUser = QStringLiteral("alice");
const QString kPassword = QStringLiteral("s3cret-pass");

// The action is matched as a substring, so it works as a prefix: asking for fnos_auth would return
// the fnos_auth_failed and the fnos_auth_rejected lines together. Callers pass the full action
// name to count the two kinds apart.
QStringList logLines(const QString& action)
{
    QStringList found;
    for (const QString& line : DiagLog::lines()) {
        if (line.contains(QStringLiteral(" action=") + action))
            found.append(line);
    }
    return found;
}

// Written as text instead of being built from a QJsonObject, which sorts its keys, so that member
// order and compact spacing are compared as well. The extra part lands just before the closing
// brace and must bring its own leading comma, as in ,"si":"si-7".
QString expectedLogin(const QString& extra = {})
{
    return QStringLiteral("{\"req\":\"user.login\",\"reqid\":\"do_login\",\"user\":\"alice\",\"password\":\"s3cret-pass\","
                          "\"stay\":2,\"deviceName\":\"Velorune Player\",\"deviceType\":\"android\"")
        + extra + QLatin1Char('}');
}

// A loopback port where nothing listens.
quint16 deadPort()
{
    // Port 0 lets the system pick a free port. The number must be read before close(), because
    // serverPort() returns 0 once the server has stopped listening.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace

class FnosAuthClientTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScopedServerDefaults> m_defaults;

private slots:
    void init()
    {
        // The rows of resolvesTheHostToConnectTo rely on these two domains: mynas is expected to
        // become mynas.relay-primary.test. Changing a name here means changing those expected
        // hosts.
        m_defaults = std::make_unique<ScopedServerDefaults>(ServerDefaults{
            .primaryRelayDomain = QStringLiteral("relay-primary.test"),
            .secondaryRelayDomain = QStringLiteral("relay-secondary.test"),
            .defaultServerUrl = {},
        });
        DiagLog::clear();
    }
    // Releasing the object here means it is gone before the next init builds another. Without
    // this, the assignment in init would construct the new object first and destroy the old one
    // afterwards, so the two scopes would overlap in the wrong order.
    void cleanup() { m_defaults.reset(); }

    void resolvesTheHostToConnectTo_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        // A bare word is treated as an identifier and gets the primary domain appended, while a
        // name with dots, such as nas.example.com below, is left as it is.
        QTest::newRow("identifier") << "mynas" << "mynas.relay-primary.test";
        QTest::newRow("identifier with blanks") << "  mynas\t" << "mynas.relay-primary.test";
        QTest::newRow("relay URL on the primary domain") << "https://mynas.relay-primary.test/app/velorune"
                                                         << "mynas.relay-primary.test";
        QTest::newRow("relay URL on the secondary domain") << "https://mynas.relay-secondary.test/app/velorune"
                                                           << "mynas.relay-secondary.test";
        QTest::newRow("relay domain, slash, identifier") << "relay-primary.test/mynas" << "mynas.relay-primary.test";
        QTest::newRow("LAN URL with port and path") << "http://192.168.1.20:5666/app/velorune" << "192.168.1.20";
        QTest::newRow("https URL of a named host") << "https://nas.example.com:5667/x" << "nas.example.com";
        QTest::newRow("loopback with port, no scheme") << "127.0.0.1:5666/app/velorune" << "127.0.0.1:5666";
        QTest::newRow("named host without scheme") << "nas.example.com" << "nas.example.com";
        // The brackets are removed along with the port, so webSocketUrl has to accept a bare ::1
        // and put them back. Its "IPv6 loopback" row covers that half.
        QTest::newRow("IPv6 URL") << "http://[::1]:5666/" << "::1";
        // Nothing stands before the first slash, so cutting there would leave an empty host. The
        // text comes back whole instead.
        QTest::newRow("leading slash keeps the text") << "/mynas.example" << "/mynas.example";
    }

    void resolvesTheHostToConnectTo()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(FnosAuthClient::resolveHost(text), expected);
    }

    void usesPlainWebSocketsOnlyOnLoopback_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("expected");

        QTest::newRow("127.0.0.1 with port") << "127.0.0.1:5666" << "ws://127.0.0.1:5666/websocket?type=main";
        QTest::newRow("elsewhere in 127/8") << "127.8.9.10" << "ws://127.8.9.10/websocket?type=main";
        QTest::newRow("localhost") << "localhost:8080" << "ws://localhost:8080/websocket?type=main";
        // QUrl turns host names into lower case, so the loopback check must ignore case and the
        // expected URL is in small letters.
        QTest::newRow("localhost in capitals") << "LOCALHOST" << "ws://localhost/websocket?type=main";
        QTest::newRow("IPv6 loopback") << "::1" << "ws://[::1]/websocket?type=main";
        QTest::newRow("IPv6 loopback with port") << "[::1]:5666" << "ws://[::1]:5666/websocket?type=main";
        // The whole host has to be compared, not its beginning. A prefix test for 127. or
        // localhost would take this name and the next one for loopback and connect to a remote
        // machine without TLS.
        QTest::newRow("name that starts like loopback") << "127.0.0.1.example.net"
                                                        << "wss://127.0.0.1.example.net/websocket?type=main";
        QTest::newRow("name that starts with localhost") << "localhost.example.net"
                                                         << "wss://localhost.example.net/websocket?type=main";
        QTest::newRow("LAN address") << "192.168.1.20" << "wss://192.168.1.20/websocket?type=main";
        QTest::newRow("relay host") << "mynas.relay-primary.test" << "wss://mynas.relay-primary.test/websocket?type=main";
        // An empty expectation means that the URL must be invalid. Text such as a user part or a
        // query would otherwise become a different piece of the URL instead of part of the host.
        QTest::newRow("user part") << "user@nas.example.com" << "";
        QTest::newRow("query") << "nas.example.com?x=1" << "";
    }

    void usesPlainWebSocketsOnlyOnLoopback()
    {
        QFETCH(QString, host);
        QFETCH(QString, expected);
        const QUrl url = FnosAuthClient::webSocketUrl(host);
        // An invalid QUrl can still produce some text, so it is mapped to an empty string before
        // the comparison with the table.
        QCOMPARE(url.isValid() ? url.toString() : QString(), expected);
    }

    // loginExtra is the tail that the decrypted login must carry: nothing without an si, and one
    // more member at the very end with it. The rows for binary answers and for other messages
    // expect the same login as the plain row, so neither may change what the client sends.
    void signsIn_data()
    {
        QTest::addColumn<QString>("si");
        QTest::addColumn<bool>("binaryFrames");
        QTest::addColumn<bool>("chatter");
        QTest::addColumn<QString>("loginExtra");

        QTest::newRow("plain") << QString() << false << false << QString();
        QTest::newRow("with si") << "si-7" << false << false << ",\"si\":\"si-7\"";
        QTest::newRow("binary answers") << QString() << true << false << QString();
        QTest::newRow("other messages ignored") << QString() << false << true << QString();
    }

    void signsIn()
    {
        QFETCH(QString, si);
        QFETCH(bool, binaryFrames);
        QFETCH(bool, chatter);
        QFETCH(QString, loginExtra);

        FnosStandinNas nas;
        nas.si = si;
        nas.binaryFrames = binaryFrames;
        nas.chatter = chatter;
        QVERIFY(nas.start());

        const NasSignInOutcome outcome = nasSignIn(FnosAuthClient(), nas.host());
        QVERIFY2(outcome.result, qPrintable(outcome.message()));
        QCOMPARE(*outcome.result, (FnosAuthResult{.token = FnosStandinNas::tokenFor(1),
                                                  .longToken = FnosStandinNas::longTokenFor(1)}));

        // One connection has to carry both the key request and the login. QCOMPARE leaves the slot
        // on a mismatch, so the counts are checked before at() reads from lists that might be
        // empty.
        QCOMPARE(nas.connections, 1);
        QCOMPARE(nas.requestUrls.at(0).path(), QStringLiteral("/websocket"));
        QCOMPARE(nas.requestUrls.at(0).query(), QStringLiteral("type=main"));
        QCOMPARE(nas.cookies.at(0), QStringLiteral("mode=relay"));
        QCOMPARE(nas.origins.at(0), QStringLiteral("https://") + nas.host());
        QCOMPARE(nas.received.size(), 2);
        QCOMPARE(nas.received.at(0), QStringLiteral("{\"req\":\"util.crypto.getRSAPub\",\"reqid\":\"get_key\",\"data\":{}}"));
        QCOMPARE(nas.failedEnvelopes, 0);
        QCOMPARE(nas.logins.size(), 1);
        QCOMPARE(QString::fromUtf8(nas.logins.at(0).plaintext), expectedLogin(loginExtra));
        // The server learns of the close only when the event loop runs, so the count is polled for
        // up to five seconds instead of being read once.
        QTRY_COMPARE_WITH_TIMEOUT(nas.openSockets, 0, 5000);
        QVERIFY(logLines(QStringLiteral("fnos_auth_failed")).isEmpty());
    }

    // The rows pin the order in which an answer is judged. A numeric errno such as 131072 fails
    // the login even beside a token. Without one, a token in data comes before the outer token.
    // For a failure, the text comes from the known errno values first, then from the first
    // non-blank of errmsg, msg and message, and last from a general sentence.
    void readsTheLoginAnswer_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("token");     // empty: a failure
        QTest::addColumn<QString>("longToken"); // "<none>": absent
        QTest::addColumn<QString>("message");
        QTest::addColumn<qint64>("errnoCode");  // -1: none

        const auto object = [](std::initializer_list<QPair<QString, QJsonValue>> members) {
            QJsonObject json;
            for (const auto& [key, value] : members)
                json.insert(key, value);
            return json;
        };
        const QJsonObject dataTokens = object({{"token", "d-tok"}, {"longToken", "d-long"}});

        QTest::newRow("tokens in data") << object({{"data", dataTokens}, {"token", "outer"}}) << "d-tok" << "d-long"
                                        << "" << qint64(-1);
        QTest::newRow("data not an object") << object({{"data", "x"}, {"token", "t"}}) << "t" << "<none>" << ""
                                            << qint64(-1);
        // The outer token is used here because data has no token member at all. Compare the row
        // with an empty token in data, where the outer one is not used.
        QTest::newRow("token beside a data object without one")
            << object({{"data", object({{"uid", 1}})}, {"token", "t2"}}) << "t2" << "<none>" << "" << qint64(-1);
        // Only a JSON number counts as an errno. The text "131072" is ignored, so the token beside
        // it is accepted.
        QTest::newRow("errno as text is no errno") << object({{"errno", "131072"}, {"token", "t3"}}) << "t3" << "<none>"
                                                   << "" << qint64(-1);
        QTest::newRow("wrong password despite a token")
            << object({{"errno", 131072}, {"token", "t"}}) << "" << "" << "fnOS: 用户名或密码错误" << qint64(131072);
        QTest::newRow("unknown user") << object({{"errno", 131073}}) << "" << "" << "fnOS: 用户名不存在"
                                      << qint64(131073);
        // For a known errno the fixed text wins and the server's errmsg is dropped. An errno
        // without a text of its own, such as 4 further down, lets errmsg through.
        QTest::newRow("address blocked") << object({{"errno", 131089}, {"errmsg", "blocked"}}) << "" << ""
                                         << "fnOS: 当前IP已被临时封禁，请稍后再试" << qint64(131089);
        QTest::newRow("two-factor errno") << object({{"errno", 135168}}) << "" << ""
                                          << "fnOS: 账号开启了二次验证(2FA)，暂不支持无感登录" << qint64(135168);
        // The flag is looked at before the errno 8192 is translated, and the next row shows the
        // same errno without the flag. Only the text changes: the reported errno remains 8192.
        QTest::newRow("two-factor flag wins over 8192")
            << object({{"errno", 8192}, {"isBindTwofaSecret", true}}) << "" << ""
            << "fnOS: 账号开启了二次验证(2FA)，暂不支持无感登录" << qint64(8192);
        QTest::newRow("encryption rejected") << object({{"errno", 8192}, {"errmsg", "x"}}) << "" << ""
                                             << "fnOS: 协议加密验证失败 (errno: 8192)" << qint64(8192);
        // The token member exists in data, so its empty value decides and "outer" is never used. A
        // long token alone does not make a login succeed.
        QTest::newRow("empty token, long token only")
            << object({{"data", object({{"token", ""}, {"longToken", "long"}})}, {"token", "outer"}}) << "" << ""
            << "fnOS 认证失败，请检查账号密码" << qint64(-1);
        QTest::newRow("errmsg") << object({{"errno", 4}, {"errmsg", "account locked"}, {"msg", "m"}}) << "" << ""
                                << "account locked" << qint64(4);
        QTest::newRow("msg") << object({{"msg", "m"}, {"message", "x"}}) << "" << "" << "m" << qint64(-1);
        QTest::newRow("message") << object({{"message", "x"}}) << "" << "" << "x" << qint64(-1);
        QTest::newRow("blank errmsg is passed over") << object({{"errmsg", "  "}, {"msg", "m"}}) << "" << "" << "m"
                                                     << qint64(-1);
        QTest::newRow("only blank texts") << object({{"errno", 4}, {"errmsg", ""}, {"message", " "}}) << "" << ""
                                          << "fnOS 认证失败 (errno: 4)" << qint64(4);
        QTest::newRow("errno alone") << object({{"errno", 12345}}) << "" << "" << "fnOS 认证失败 (errno: 12345)"
                                     << qint64(12345);
        // The flag must be a JSON boolean. As text it is ignored, which leaves no errno and no
        // message, so the general sentence is expected.
        QTest::newRow("two-factor flag as text is no flag") << object({{"isBindTwofaSecret", "true"}}) << "" << ""
                                                            << "fnOS 认证失败，请检查账号密码" << qint64(-1);
    }

    void readsTheLoginAnswer()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, token);
        QFETCH(QString, longToken);
        QFETCH(QString, message);
        QFETCH(qint64, errnoCode);

        FnosStandinNas nas;
        nas.loginAnswer = answer;
        QVERIFY(nas.start());
        const NasSignInOutcome outcome = nasSignIn(FnosAuthClient(), nas.host());

        // A filled token column marks a success row, which ends inside this branch. The log checks
        // further down therefore run for rejections only.
        if (!token.isEmpty()) {
            QVERIFY2(outcome.result, qPrintable(outcome.message()));
            QCOMPARE(outcome.result->token, token);
            // The marker keeps an absent long token distinct from one that is present but empty.
            QCOMPARE(outcome.result->longToken.value_or(QStringLiteral("<none>")), longToken);
            return;
        }
        QVERIFY(outcome.failedWith<FnosAuthException>());
        QCOMPARE(outcome.message(), message);
        QCOMPARE(outcome.errnoCode().value_or(-1), errnoCode);

        // The table uses -1 for "no errno", while the log writes null, so the value is translated
        // before the lines are searched.
        const QString errnoText = errnoCode < 0 ? QStringLiteral("null") : QString::number(errnoCode);
        // A rejection has to leave two lines: a warning that names the host and the errno, and a
        // failure line with the exception's text.
        const QStringList rejected = logLines(QStringLiteral("fnos_auth_rejected"));
        QCOMPARE(rejected.size(), 1);
        QVERIFY2(rejected.at(0).contains(QStringLiteral("WARN")), qPrintable(rejected.at(0)));
        QVERIFY2(rejected.at(0).contains(nas.host()), qPrintable(rejected.at(0)));
        QVERIFY2(rejected.at(0).contains(errnoText), qPrintable(rejected.at(0)));
        const QStringList failed = logLines(QStringLiteral("fnos_auth_failed"));
        QCOMPARE(failed.size(), 1);
        // The errno is appended even when the message already contains it. For errno 4 with only
        // blank texts, the line must hold "fnOS 认证失败 (errno: 4) (errno: 4)".
        QVERIFY2(failed.at(0).contains(QStringLiteral("FnosAuthException: ") + message + QStringLiteral(" (errno: ")
                                       + errnoText + QLatin1Char(')')),
                 qPrintable(failed.at(0)));
    }

    void wrongPasswordIsRejectedByTheNas()
    {
        FnosStandinNas nas;
        QVERIFY(nas.start());
        const NasSignInOutcome outcome = nasSignIn(FnosAuthClient(), nas.host(), QStringLiteral("not-the-password"));
        QCOMPARE(outcome.message(), QStringLiteral("fnOS: 用户名或密码错误"));
        QCOMPARE(outcome.errnoCode(), std::optional<qint64>(131072));
        QCOMPARE(nas.logins.size(), 1);
        for (const QString& line : DiagLog::lines())
            QVERIFY2(!line.contains(QStringLiteral("not-the-password")), qPrintable(line));
    }

    // The kind column selects the expected type: "fnos" is a FnosAuthException without an errno,
    // "format" a FormatError. "<binary>" and "<1 MiB>" are markers that the slot replaces with
    // real frames.
    void failsWhenTheExchangeBreaks_data()
    {
        QTest::addColumn<int>("keyAnswer");
        QTest::addColumn<QString>("publicKey");
        QTest::addColumn<QString>("frameBeforeKey");
        QTest::addColumn<bool>("silentAfterKey");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");

        using K = FnosStandinNas::KeyAnswer;
        const QString noKey = QStringLiteral("Failed to retrieve RSA public key from fnOS.");
        const QString closed = QStringLiteral("fnOS WebSocket closed unexpectedly.");
        const QString timedOut = QStringLiteral("fnOS authentication timed out.");

        QTest::newRow("no public key") << int(K::noPublicKey) << "" << "" << false << "fnos" << noKey;
        QTest::newRow("empty public key") << int(K::emptyPublicKey) << "" << "" << false << "fnos" << noKey;
        QTest::newRow("closed after the key request") << int(K::close) << "" << "" << false << "fnos" << closed;
        QTest::newRow("connection dropped") << int(K::abort) << "" << "" << false << "fnos" << closed;
        QTest::newRow("no key answer") << int(K::silence) << "" << "" << false << "fnos" << timedOut;
        // The silence starts after the key has been delivered, so this is the one row in which a
        // login reaches the server.
        QTest::newRow("no login answer") << int(K::publicKey) << "" << "" << true << "fnos" << timedOut;
        QTest::newRow("malformed key") << int(K::publicKey)
                                       << "-----BEGIN PUBLIC KEY-----\nAAEC\n-----END PUBLIC KEY-----" << "" << false
                                       << "format" << "No BIT STRING found in SubjectPublicKeyInfo";
        QTest::newRow("text that is not JSON") << int(K::publicKey) << "" << "{\"reqid\":" << false << "format"
                                               << "fnOS sent a message that is not JSON";
        QTest::newRow("binary frame that is not UTF-8") << int(K::publicKey) << "" << "<binary>" << false << "format"
                                                        << "fnOS sent a binary message that is not UTF-8";
        QTest::newRow("message over the size limit") << int(K::publicKey) << "" << "<1 MiB>" << false << "fnos"
                                                     << "fnOS sent a message larger than 64 KiB.";
    }

    void failsWhenTheExchangeBreaks()
    {
        QFETCH(int, keyAnswer);
        QFETCH(QString, publicKey);
        QFETCH(QString, frameBeforeKey);
        QFETCH(bool, silentAfterKey);
        QFETCH(QString, kind);
        QFETCH(QString, message);

        FnosStandinNas nas;
        nas.keyAnswer = FnosStandinNas::KeyAnswer(keyAnswer);
        nas.publicKeyOverride = publicKey;
        nas.silentAfterKey = silentAfterKey;
        // The bytes 0xff and 0xfe cannot occur in UTF-8, which makes the first frame undecodable.
        // The large frame is well-formed JSON, so nothing but its size can make it fail.
        if (frameBeforeKey == QLatin1String("<binary>"))
            nas.rawBeforeKey = {QByteArray("\xff\xfe{}")};
        else if (frameBeforeKey == QLatin1String("<1 MiB>"))
            nas.textBeforeKey = {QStringLiteral("{\"x\":\"%1\"}").arg(QString(1024 * 1024, QLatin1Char('a')))};
        else if (!frameBeforeKey.isEmpty())
            nas.textBeforeKey = {frameBeforeKey};
        QVERIFY(nas.start());

        // A short limit only where the time-out is the point.
        const bool timesOut = message.contains(QStringLiteral("timed out"));
        // With 400 ms everywhere, a slow machine could turn an expected close or format error into
        // a time-out message.
        const std::chrono::milliseconds limit = timesOut ? 400ms : 10s;
        QElapsedTimer clock;
        clock.start();
        const NasSignInOutcome outcome = nasSignIn(FnosAuthClient({.timeout = limit, .socketFactory = {}}), nas.host());

        QVERIFY(!outcome.result);
        QCOMPARE(outcome.message(), message);
        if (kind == QLatin1String("fnos")) {
            QVERIFY(outcome.failedWith<FnosAuthException>());
            QCOMPARE(outcome.errnoCode(), std::nullopt);
        } else {
            QVERIFY(outcome.failedWith<FormatError>());
        }
        // The bound is 50 ms below the limit, so a timer that fires slightly early is tolerated
        // while an immediate failure is still caught.
        if (timesOut)
            QVERIFY2(clock.elapsed() >= 350, qPrintable(QString::number(clock.elapsed())));
        // Where the exchange breaks before a usable key has arrived, the client must not send the
        // credentials at all.
        QCOMPARE(nas.logins.size(), silentAfterKey ? 1 : 0);
        QCOMPARE(logLines(QStringLiteral("fnos_auth_failed")).size(), 1);
        // Nothing is left open.
        QTRY_COMPARE_WITH_TIMEOUT(nas.openSockets, 0, 5000);
    }

    // A NAS that cannot be reached has to be reported as HttpException, which lets callers tell it
    // from a NAS that answered and refused.
    void refusedConnectionIsATransportFailure()
    {
        const NasSignInOutcome outcome = nasSignIn(FnosAuthClient({.timeout = 5s, .socketFactory = {}}),
                                       QStringLiteral("127.0.0.1:%1").arg(deadPort()));
        QVERIFY(outcome.failedWith<HttpException>());
        // Rethrowing is the way to get at the object behind an exception_ptr and read its kind().
        // The type was checked just before, so the handler is sure to match.
        try {
            std::rethrow_exception(outcome.error);
        } catch (const HttpException& e) {
            QCOMPARE(e.kind(), HttpFailureKind::connectionError);
        }
        QCOMPARE(logLines(QStringLiteral("fnos_auth_failed")).size(), 1);
    }

    // This host is one for which webSocketUrl gives an invalid URL. ArgumentError instead of
    // HttpException shows that no connection was tried, and the failure is logged all the same.
    void unusableHostFailsBeforeConnecting()
    {
        const NasSignInOutcome outcome = nasSignIn(FnosAuthClient(), QStringLiteral("user@nas.example.com"));
        QVERIFY(outcome.failedWith<ArgumentError>());
        QCOMPARE(logLines(QStringLiteral("fnos_auth_failed")).size(), 1);
    }

    void concurrentSignInsAreIndependent()
    {
        FnosStandinNas nas;
        QVERIFY(nas.start());
        const FnosAuthClient client;
        // Both calls are made on one client before either is awaited, so the sign-ins can overlap
        // and any state shared between them would show.
        auto first = client.authenticate(nas.host(), kPassword, kUser);
        auto second = client.authenticate(nas.host(), kPassword, kUser);
        const FnosAuthResult a = awaitTask(first);
        const FnosAuthResult b = awaitTask(second);
        QCOMPARE(nas.connections, 2);
        QCOMPARE(nas.logins.size(), 2);
        QVERIFY(a.token != b.token);
        // Which login the server handles first is not fixed, so a may hold tokenFor(2). Comparing
        // sets accepts either order.
        QCOMPARE(QSet<QString>({a.token, b.token}),
                 QSet<QString>({FnosStandinNas::tokenFor(1), FnosStandinNas::tokenFor(2)}));
    }

    void noSecretReachesTheLog()
    {
        FnosStandinNas nas;
        QVERIFY(nas.start());
        const NasSignInOutcome success = nasSignIn(FnosAuthClient(), nas.host());
        QVERIFY(success.result);
        nas.loginAnswer = QJsonObject{{QStringLiteral("errno"), 131072}};
        const NasSignInOutcome rejected = nasSignIn(FnosAuthClient(), nas.host());
        QVERIFY(rejected.error);
        // Without this check the loop would pass on an empty log and prove nothing.
        QVERIFY(!DiagLog::lines().isEmpty());
        for (const QString& line : DiagLog::lines()) {
            QVERIFY2(!line.contains(kPassword), qPrintable(line));
            QVERIFY2(!line.contains(success.result->token), qPrintable(line));
            QVERIFY2(!line.contains(QStringLiteral("PUBLIC KEY")), qPrintable(line));
        }
    }

    // message() is the bare text, while toString() adds the type name and the errno, with null
    // when there is none. The log checks in readsTheLoginAnswer depend on this exact form.
    void exceptionTextForm()
    {
        QCOMPARE(FnosAuthException(QStringLiteral("fnOS: 用户名不存在"), 131073).toString(),
                 QStringLiteral("FnosAuthException: fnOS: 用户名不存在 (errno: 131073)"));
        QCOMPARE(FnosAuthException(QStringLiteral("fnOS authentication timed out.")).toString(),
                 QStringLiteral("FnosAuthException: fnOS authentication timed out. (errno: null)"));
        QCOMPARE(FnosAuthException(QStringLiteral("m"), 1).message(), QStringLiteral("m"));
    }
};

#include "fnos_auth_client_test.moc"
VELORUNE_TEST_CLASS(FnosAuthClientTest)
