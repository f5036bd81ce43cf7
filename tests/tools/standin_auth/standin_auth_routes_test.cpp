/*
 * Sends real HTTP requests to in-process servers and checks the status codes and JSON of
 * registration, sign-in, sessions, QR confirmation and password changes. Two servers and one
 * network manager are set up once and shared by the tests, so state carries over from one test to
 * the next. Tests that would disturb this state work on a server or an account of their own.
 * Requests go through call(), on which signIn() and userId() build to turn an account into a token
 * and a token into an id.
 */
#include "standin-server/standin_server.h"
#include "support/test_registry.h"
#include "tools/standin/http_test_client.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

using velorune::standin::StandinServer;
namespace http = velorune::standin::testing;

namespace {

const QString kAdmin = QStringLiteral("admin");
const QString kAdminPassword = QStringLiteral("admin pass");
// Name and password hold non-ASCII text and a space, so each sign-in with them also checks that
// UTF-8 survives the way through JSON and back.
const QString kUser = QStringLiteral("林雨晴");
const QString kUserPassword = QStringLiteral("密码 secret");

// A body that is no JSON object gives an empty object. A lookup then yields an empty or undefined
// value, and the caller's comparison fails instead of this helper.
QJsonObject jsonOf(const http::HttpResult& result)
{
    return QJsonDocument::fromJson(result.body).object();
}

// Built with QJsonDocument rather than by joining strings, so quotes and non-ASCII characters in a
// name or password are encoded correctly.
QByteArray credentials(const QString& username, const QString& password)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("username"), username}, {QStringLiteral("password"), password}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

class StandinAuthRoutesTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<StandinServer> m_server;   // with an administrator and a user
    std::unique_ptr<StandinServer> m_empty;    // never initialised
    std::unique_ptr<QNetworkAccessManager> m_network;

    // token: sent as "Bearer <token>" when given.
    http::HttpResult call(StandinServer& server, const QByteArray& method, const QString& path,
                          const std::optional<QString>& token = {}, const QByteArray& body = {})
    {
        QList<QPair<QByteArray, QByteArray>> headers;
        // A request without a body carries no Content-Type either, which is what the "no body"
        // registration row sends.
        if (!body.isEmpty())
            headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
        // The optional keeps two cases apart: nullopt sends no Authorization header at all, while
        // an empty QString sends "Bearer " with nothing behind it.
        if (token)
            headers.append({QByteArray("Authorization"), "Bearer " + token->toUtf8()});
        return http::request(*m_network, method, QUrl(server.baseUrl() + path), headers, body);
    }

    // Shorthand for the shared server with accounts. Tests of other servers pass theirs as the
    // first argument and get the overload above.
    http::HttpResult call(const QByteArray& method, const QString& path, const std::optional<QString>& token = {},
                          const QByteArray& body = {})
    {
        return call(*m_server, method, path, token, body);
    }

    // Returns an empty string when the sign-in is refused, since the answer then has no token.
    // Tests use isEmpty() on the result to tell whether a password still works.
    QString signIn(const QString& username, const QString& password)
    {
        const auto result = call("POST", QStringLiteral("/api/v1/auth/login"), {}, credentials(username, password));
        return jsonOf(result).value(QStringLiteral("token")).toString();
    }

    // Asks the server for the id, because addUser() is used here only for its success and tests
    // have no other source for it. A refused token gives an empty string.
    QString userId(const QString& token)
    {
        return jsonOf(call("GET", QStringLiteral("/api/v1/auth/me"), token)).value(QStringLiteral("id")).toString();
    }

private Q_SLOTS:
    // Runs once before all tests. A failing QVERIFY leaves the function at once, so the pointers
    // further down can still be null afterwards.
    void initTestCase()
    {
        m_network = std::make_unique<QNetworkAccessManager>();
        m_server = std::make_unique<StandinServer>();
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
        QVERIFY(m_server->addUser(kAdmin, kAdminPassword, QStringLiteral("admin")));
        // No role is given here; statusAndIdentityFollowTheToken() expects this account to come
        // out as "user".
        QVERIFY(m_server->addUser(kUser, kUserPassword));
        // Started but given no account. It must stay that way, as
        // registrationNeedsBothCredentials() expects it to report initialized as false after each
        // row.
        m_empty = std::make_unique<StandinServer>();
        QVERIFY2(m_empty->start(&error), qPrintable(error));
    }

    void cleanupTestCase()
    {
        // The network manager goes first, so none of its connections outlives the servers.
        // Resetting an empty pointer does nothing, which covers a set-up that stopped early.
        m_network.reset();
        m_server.reset();
        m_empty.reset();
    }

    // Uses a local server because a successful registration cannot be undone here and would change
    // what the shared ones report.
    void firstAdministratorRegistersOnceOnAFreshServer()
    {
        StandinServer fresh;
        QString error;
        QVERIFY2(fresh.start(&error), qPrintable(error));

        const auto before = call(fresh, "GET", QStringLiteral("/api/v1/auth/setup"));
        QCOMPARE(before.status, 200);
        // The whole object is compared, so a username key for a caller who is not signed in would
        // fail. The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(jsonOf(before), (QJsonObject{{QStringLiteral("initialized"), false},
                                              {QStringLiteral("authenticated"), false}}));
        // The same credentials get 200 further down, so this 401 shows that the account does not
        // exist before it is registered.
        QCOMPARE(call(fresh, "POST", QStringLiteral("/api/v1/auth/login"), {}, credentials("root", "pw")).status, 401);

        QCOMPARE(call(fresh, "POST", QStringLiteral("/api/v1/auth/register"), {}, credentials("root", "pw")).status, 201);
        QCOMPARE(jsonOf(call(fresh, "GET", QStringLiteral("/api/v1/auth/setup"))).value(QStringLiteral("initialized")),
                 QJsonValue(true));

        const auto second = call(fresh, "POST", QStringLiteral("/api/v1/auth/register"), {}, credentials("eve", "pw"));
        QCOMPARE(second.status, 409);
        QVERIFY(!jsonOf(second).value(QStringLiteral("error")).toString().isEmpty());
        // A 409 alone would not prove that nothing was stored; the failed sign-in shows that the
        // refused registration left no account behind.
        QCOMPARE(call(fresh, "POST", QStringLiteral("/api/v1/auth/login"), {}, credentials("eve", "pw")).status, 401);

        const auto signedIn = call(fresh, "POST", QStringLiteral("/api/v1/auth/login"), {}, credentials("root", "pw"));
        QCOMPARE(signedIn.status, 200);
        // The registration body named no role, so "admin" here comes from being the first account.
        const QJsonObject user = jsonOf(signedIn).value(QStringLiteral("user")).toObject();
        QCOMPARE(user.value(QStringLiteral("username")).toString(), QStringLiteral("root"));
        QCOMPARE(user.value(QStringLiteral("role")).toString(), QStringLiteral("admin"));
    }

    void registrationNeedsBothCredentials_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no body") << QByteArray();
        QTest::newRow("not an object") << QByteArray("[\"root\", \"pw\"]");
        // Two spaces are a non-empty string, yet must count as a missing name.
        QTest::newRow("blank name") << credentials("  ", "pw");
        QTest::newRow("empty password") << credentials("root", "");
        // Written by hand because credentials() can only produce text values, and this row needs a
        // number.
        QTest::newRow("password not text") << QByteArray("{\"username\":\"root\",\"password\":5}");
    }

    void registrationNeedsBothCredentials()
    {
        QFETCH(QByteArray, body);
        QCOMPARE(call(*m_empty, "POST", QStringLiteral("/api/v1/auth/register"), {}, body).status, 400);
        // Checked after each row, since the rows share one server: a registration let through by
        // mistake would initialise it and spoil the rows after it.
        QCOMPARE(jsonOf(call(*m_empty, "GET", QStringLiteral("/api/v1/auth/setup"))).value(QStringLiteral("initialized")),
                 QJsonValue(false));
    }

    // The rows separate two kinds of refusal: 401 for a well-formed pair that does not match an
    // account, 400 for a request that lacks a usable value.
    void signInChecksTheHashedPassword_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        QTest::newRow("user") << kUser << kUserPassword << 200;
        QTest::newRow("admin") << kAdmin << kAdminPassword << 200;
        // The password is valid, but for the other account, so name and password must match as a
        // pair.
        QTest::newRow("wrong password") << kUser << kAdminPassword << 401;
        QTest::newRow("name in another case") << QStringLiteral("ADMIN") << kAdminPassword << 401;
        QTest::newRow("unknown user") << QStringLiteral("nobody") << kUserPassword << 401;
        // A single space is treated as no password, hence 400 and not the 401 of a wrong one.
        QTest::newRow("blank password") << kUser << QStringLiteral(" ") << 400;
    }

    void signInChecksTheHashedPassword()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(int, status);
        const auto result = call("POST", QStringLiteral("/api/v1/auth/login"), {}, credentials(username, password));
        QCOMPARE(result.status, status);
        const QJsonObject body = jsonOf(result);
        if (status == 200) {
            QVERIFY(body.value(QStringLiteral("token")).toString().size() >= 40);
            QCOMPARE(body.value(QStringLiteral("user")).toObject().value(QStringLiteral("username")).toString(),
                     username);
        } else {
            // A refusal must explain itself and must not hand out a token, not even an empty one,
            // so the key itself has to be absent.
            QVERIFY(!body.contains(QStringLiteral("token")));
            QVERIFY(!body.value(QStringLiteral("error")).toString().isEmpty());
        }
    }

    void tokensAreRandomAndKeptApart()
    {
        // A set drops duplicates, so its size counts distinct tokens: three sign-ins, one media
        // token and one issued directly make 5, and a single repeat would make it 4.
        QSet<QString> seen;
        for (int i = 0; i < 3; ++i)
            seen.insert(signIn(kUser, kUserPassword));
        // The order of a QSet is unspecified, so this may be any of the three sessions. It has to
        // be picked before the media token joins the set, or that one could be chosen.
        const QString token = *seen.begin();
        const auto media = call("GET", QStringLiteral("/api/v1/auth/media-token"), token);
        QCOMPARE(media.status, 200);
        const QString mediaToken = jsonOf(media).value(QStringLiteral("token")).toString();
        seen.insert(mediaToken);
        seen.insert(m_server->issueToken(kUser));
        QCOMPARE(seen.size(), 5);
        // A media token is for media URLs, not a session.
        QCOMPARE(call("GET", QStringLiteral("/api/v1/auth/me"), mediaToken).status, 401);
    }

    // Each endpoint that needs a session, with no, unknown, revoked and valid tokens.
    void sessionEndpointsJudgeTheBearerToken_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("validStatus");
        QTest::newRow("me") << QByteArray("GET") << QStringLiteral("/api/v1/auth/me") << 200;
        QTest::newRow("media token") << QByteArray("GET") << QStringLiteral("/api/v1/auth/media-token") << 200;
        QTest::newRow("logout") << QByteArray("POST") << QStringLiteral("/api/v1/auth/logout") << 204;
        // The %1 stands for a session id that the test fills in, so each of the two QR rows gets a
        // new session.
        QTest::newRow("qr session") << QByteArray("GET") << QStringLiteral("/api/v1/auth/qr/sessions/%1") << 200;
        QTest::newRow("qr confirm") << QByteArray("POST") << QStringLiteral("/api/v1/auth/qr/sessions/%1/confirm")
                                    << 204;
    }

    void sessionEndpointsJudgeTheBearerToken()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, validStatus);
        if (path.contains(QLatin1String("%1")))
            path = path.arg(m_server->createQrSession(QStringLiteral("Home"), QStringLiteral("http://127.0.0.1:1")));

        // For the confirm row these refused calls must also leave the QR session untouched. If one
        // of them confirmed it, the valid call at the end would get 409 instead of 204.
        QCOMPARE(call(method, path).status, 401);
        QCOMPARE(call(method, path, QStringLiteral("not-a-token")).status, 401);
        QCOMPARE(call(method, path, QString()).status, 401);   // "Bearer " alone
        const QString revoked = m_server->issueToken(kUser);
        QVERIFY(m_server->revokeToken(revoked));
        // Revoking a second time reports false, as the token is no longer known.
        QVERIFY(!m_server->revokeToken(revoked));
        QCOMPARE(call(method, path, revoked).status, 401);

        // Comes last and signs in anew, because the logout row ends the session it is called with.
        QCOMPARE(call(method, path, signIn(kUser, kUserPassword)).status, validStatus);
    }

    void statusAndIdentityFollowTheToken()
    {
        const QString token = signIn(kUser, kUserPassword);
        QCOMPARE(jsonOf(call("GET", QStringLiteral("/api/v1/auth/setup"), token)),
                 (QJsonObject{{QStringLiteral("initialized"), true},
                              {QStringLiteral("authenticated"), true},
                              {QStringLiteral("username"), kUser}}));
        // An unknown token is reported as not authenticated in the usual body, without a username,
        // where the session endpoints answer 401.
        QCOMPARE(jsonOf(call("GET", QStringLiteral("/api/v1/auth/setup"), QStringLiteral("stale"))),
                 (QJsonObject{{QStringLiteral("initialized"), true}, {QStringLiteral("authenticated"), false}}));

        const QJsonObject me = jsonOf(call("GET", QStringLiteral("/api/v1/auth/me"), token));
        QCOMPARE(me.value(QStringLiteral("username")).toString(), kUser);
        QCOMPARE(me.value(QStringLiteral("role")).toString(), QStringLiteral("user"));
        QVERIFY(!me.value(QStringLiteral("id")).toString().isEmpty());

        // Sign-out ends this session only.
        const QString other = signIn(kUser, kUserPassword);
        QCOMPARE(call("POST", QStringLiteral("/api/v1/auth/logout"), token).status, 204);
        QCOMPARE(call("GET", QStringLiteral("/api/v1/auth/me"), token).status, 401);
        QCOMPARE(call("GET", QStringLiteral("/api/v1/auth/me"), other).status, 200);
    }

    // Works on an account of its own, since changing the password of a shared one would break the
    // sign-ins of other tests.
    void onlyAnAdministratorChangesPasswords()
    {
        QVERIFY(m_server->addUser(QStringLiteral("carol"), QStringLiteral("old")));
        const QString carol = signIn(QStringLiteral("carol"), QStringLiteral("old"));
        const QString path = QStringLiteral("/api/v1/admin/users/%1/password").arg(userId(carol));
        const QByteArray body = "{\"password\":\"new\"}";

        QCOMPARE(call("PUT", path, {}, body).status, 401);
        // 401 means no session, 403 a valid session without the right: carol may not change even
        // her own password here. The sign-in after it shows that the refused calls changed
        // nothing.
        QCOMPARE(call("PUT", path, carol, body).status, 403);
        QVERIFY(!signIn(QStringLiteral("carol"), QStringLiteral("old")).isEmpty());

        const QString admin = signIn(kAdmin, kAdminPassword);
        QCOMPARE(call("PUT", path, admin, "{\"password\":\"  \"}").status, 400);
        // The body is valid, so the 404 can only come from the id that no account has.
        QCOMPARE(call("PUT", QStringLiteral("/api/v1/admin/users/u999/password"), admin, body).status, 404);
        QCOMPARE(call("PUT", path, admin, body).status, 204);
        QVERIFY(signIn(QStringLiteral("carol"), QStringLiteral("old")).isEmpty());
        QVERIFY(!signIn(QStringLiteral("carol"), QStringLiteral("new")).isEmpty());
    }

    void qrSessionIsConfirmedOnce()
    {
        const QString token = signIn(kUser, kUserPassword);
        const QString id = m_server->createQrSession(QStringLiteral("Home"), QStringLiteral("http://127.0.0.1:9"));
        const QString path = QStringLiteral("/api/v1/auth/qr/sessions/") + id;

        const QJsonObject pending = jsonOf(call("GET", path, token));
        QCOMPARE(pending.value(QStringLiteral("Target")).toObject(),
                 (QJsonObject{{QStringLiteral("server_name"), QStringLiteral("Home")},
                              {QStringLiteral("server_url"), QStringLiteral("http://127.0.0.1:9")}}));
        // The identity shown is the account of the token that asks, as the session was created
        // without naming one.
        QCOMPARE(pending.value(QStringLiteral("Identity")).toObject().value(QStringLiteral("username")).toString(),
                 kUser);
        // Comparing with QJsonValue(false) requires the key to be present. A missing key is
        // undefined and would fail, whereas toBool() would turn it into false and pass.
        QCOMPARE(pending.value(QStringLiteral("confirmed")), QJsonValue(false));

        QCOMPARE(call("POST", path + QStringLiteral("/confirm"), token).status, 204);
        QCOMPARE(jsonOf(call("GET", path, token)).value(QStringLiteral("confirmed")), QJsonValue(true));
        // The 409 tells a session already used from one that never existed, which gets 404 below.
        QCOMPARE(call("POST", path + QStringLiteral("/confirm"), token).status, 409);
        QCOMPARE(call("GET", QStringLiteral("/api/v1/auth/qr/sessions/unknown"), token).status, 404);
        QCOMPARE(call("POST", QStringLiteral("/api/v1/auth/qr/sessions/unknown/confirm"), token).status, 404);
    }

    void testApiRefusesOtherRolesAndUnknownUsers()
    {
        QVERIFY(!m_server->addUser(QStringLiteral("dave"), QStringLiteral("pw"), QStringLiteral("owner")));
        QVERIFY(!m_server->addUser(kUser, QStringLiteral("pw")));
        // An empty token for dave shows both how an unknown user is answered and that the refused
        // addUser() above stored nothing.
        QVERIFY(m_server->issueToken(QStringLiteral("dave")).isEmpty());
    }
};

#include "standin_auth_routes_test.moc"
VELORUNE_TEST_CLASS(StandinAuthRoutesTest)
