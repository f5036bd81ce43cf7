// Signing in: the first administrator, password, a token from a login QR code
// and the session another device hands over.

#include "auth_controller_fixture.h"
#include "support/test_registry.h"

#include <QJsonObject>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using standin::Fault;

namespace {

// The non-ASCII name has to survive the trip to the server and back: the rows in which the
// identity request is answered expect exactly this text as the signed-in name.
const QString kUser = QStringLiteral("林雨晴");
const QString kPassword = QStringLiteral("密码 secret");

} // namespace

class AuthSignInTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<standin::StandinServer> m_server;

    AuthFixtureOptions options() const
    {
        AuthFixtureOptions result;
        result.serverBaseUrl = m_server->baseUrl();
        return result;
    }

private slots:
    void init()
    {
        // The log and the media token are reached through static calls, not through the fixture,
        // so what one test leaves there would be visible to the next.
        DiagLog::clear();
        MediaAccessToken::resetForTesting();
        m_server = startStandin();
    }

    // The fixture is a local of the test body and is gone by now, so the server outlives the
    // controller that talks to it.
    void cleanup() { m_server.reset(); }

    // No user is added beforehand, which is why the loaded state says that the server is not
    // initialized yet.
    void registersTheFirstAdministratorAndSignsIn()
    {
        AuthFixture f(options());
        QCOMPARE(f.loaded(), (AuthState{.initialized = false}));

        // The password is the first argument and the name the second. The blanks around the name
        // must be dropped: "  root " becomes "root" in the session.
        awaitTask(f.controller()->registerAdmin(QStringLiteral("admin pass"), QStringLiteral("  root ")));

        const ServerConfig config = f.config();
        const AuthState state = f.state();
        QVERIFY(state.initialized);
        QCOMPARE(state.connectionState, AuthConnectionState::online);
        QVERIFY(state.session);
        const AuthSession& session = *state.session;
        QCOMPARE(session.username, QStringLiteral("root"));
        QCOMPARE(session.role, std::optional(QStringLiteral("admin")));
        QVERIFY(session.userId);
        QCOMPARE(session.baseUrl, config.baseUrl);
        QCOMPARE(session.serverScopeId, std::optional(config.cacheScopeId()));
        QCOMPARE(session.offlineCredential, std::optional(session.token));
        QCOMPARE(session.lastOnlineValidatedAt, std::optional(kNow));
        // The stored session must equal the published one in all compared fields, not just in the
        // token.
        QCOMPARE(f.activeSession(), std::optional(session));

        // The token is the server's: it gets a media token and names its user.
        QVERIFY(MediaAccessToken::mediaToken());
        QCOMPARE(MediaAccessToken::sessionToken(), std::optional(session.token));
        QCOMPARE(awaitTask(f.api()->fetchIdentityWithToken(session.token)).username, QStringLiteral("root"));

        // The administrator signs in again with the password.
        awaitTask(f.controller()->login(QStringLiteral("admin pass"), QStringLiteral("root")));
        QVERIFY(f.isSignedIn(QStringLiteral("root")));
        // The second sign-in yields a new token, yet the account list keeps a single "root": the
        // entry is replaced, not added again.
        QVERIFY(f.session()->token != session.token);
        QCOMPARE(f.accountNames(), QStringList{QStringLiteral("root")});
    }

    void blankCredentialsFailBeforeAnyRequest_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        // Blanks and a tab count as no name even beside a valid password. The next row turns this
        // round with a valid name, so either missing part is enough for the refusal.
        QTest::newRow("user name of blanks") << QStringLiteral(" \t ") << kPassword;
        QTest::newRow("empty password") << kUser << QString();
        QTest::newRow("both empty") << QString() << QString();
    }

    void blankCredentialsFailBeforeAnyRequest()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        m_server->addUser(kUser, kPassword);
        AuthFixture f(options());
        const AuthState before = f.loaded();
        // Loading the controller may already have sent requests. Dropping them here makes the
        // later isEmpty() check speak about login() alone.
        m_server->clearRequests();

        // The columns run name, password, but login() takes the password first.
        const auto failure = failureOf<ApiError>(f.controller()->login(password, username));
        QVERIFY(failure);
        QCOMPARE(failure->message(), QStringLiteral("请输入用户名和密码"));
        // No status code means that the error was raised locally; a refusal by the server carries
        // one, such as the 401 in the next test.
        QCOMPARE(failure->statusCode(), std::nullopt);
        QVERIFY(m_server->requests().isEmpty());
        QCOMPARE(f.probe->calls, 0);
        QCOMPARE(f.state(), before);
    }

    // Here the request does reach the server, unlike with blank credentials, and its 401 is passed
    // on to the caller. The whole state is compared, so a half-made session or a changed
    // connection state would show up.
    void refusedPasswordLeavesTheStateAsItWas()
    {
        m_server->addUser(kUser, kPassword);
        AuthFixture f(options());
        const AuthState before = f.loaded();

        const auto failure = failureOf<ApiError>(f.controller()->login(QStringLiteral("wrong"), kUser));
        QVERIFY(failure);
        QCOMPARE(failure->statusCode(), std::optional(401));
        QCOMPARE(f.state(), before);
        QCOMPARE(f.activeSession(), std::nullopt);
    }

    // The rows fix the order in which the name is chosen: the server's identity first, then the
    // name given by the caller, then the literal "User".
    void signsInWithAQrToken_data()
    {
        QTest::addColumn<bool>("serverSilent");
        QTest::addColumn<std::optional<QString>>("givenName");
        QTest::addColumn<QString>("expectedName");
        QTest::newRow("identity answered") << false << std::optional(QStringLiteral("other name")) << kUser;
        QTest::newRow("no answer, given name") << true << std::optional(QStringLiteral("given")) << QStringLiteral("given");
        QTest::newRow("no answer, no name") << true << std::optional<QString>() << QStringLiteral("User");
    }

    void signsInWithAQrToken()
    {
        QFETCH(bool, serverSilent);
        QFETCH(std::optional<QString>, givenName);
        QFETCH(QString, expectedName);
        m_server->addUser(kUser, kPassword);
        const QString token = m_server->issueToken(kUser);
        AuthFixture f(AuthFixtureOptions{});   // signed out on the default server
        f.loaded();
        // Only the identity request loses its connection. The other paths still answer, so a media
        // token is expected in every row, even where the name has to come from the caller.
        if (serverSilent)
            m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/auth/me"), Fault{.dropConnection = true});

        // The added slash checks that the address is normalized: the configuration must end up
        // with the base URL without it.
        awaitTask(f.controller()->loginWithToken(m_server->baseUrl() + QStringLiteral("/"), token, givenName));

        QCOMPARE(f.config().baseUrl, m_server->baseUrl());
        QVERIFY(f.isSignedIn(expectedName));
        QCOMPARE(f.session()->token, token);
        // The user id comes only from the identity answer, so it is absent exactly when the server
        // was silent.
        QCOMPARE(f.session()->userId.has_value(), !serverSilent);
        QCOMPARE(f.activeSession(), f.session());
        QVERIFY(MediaAccessToken::mediaToken());
    }

    void refusedQrTokenFailsTheSignIn()
    {
        m_server->addUser(kUser, kPassword);
        const QString token = m_server->issueToken(kUser);
        // A revoked token gets an answer, a 401, and that must fail the sign-in. A dropped
        // connection, as in the test above, must not. The given name "x" is therefore no fallback
        // here.
        QVERIFY(m_server->revokeToken(token));
        AuthFixture f(AuthFixtureOptions{});
        const AuthState before = f.loaded();

        const auto failure =
            failureOf<ApiError>(f.controller()->loginWithToken(m_server->baseUrl(), token, QStringLiteral("x")));
        QVERIFY(failure);
        QCOMPARE(failure->statusCode(), std::optional(401));
        QCOMPARE(f.state(), before);
        QCOMPARE(f.activeSession(), std::nullopt);
    }

    void completesAQrLoginResult()
    {
        m_server->addUser(kUser, kPassword);
        AuthFixture f(options());
        f.loaded();
        // The token belongs to kUser while the result names "scanned". The session must keep
        // "scanned" and have no user id, which shows that the result is taken as it is, without
        // the server's identity.
        const AuthResult result{.token = m_server->issueToken(kUser), .username = QStringLiteral("scanned")};

        awaitTask(f.controller()->completeQRLogin(result));

        QVERIFY(f.isSignedIn(QStringLiteral("scanned")));
        QCOMPARE(f.session()->token, result.token);
        QCOMPARE(f.session()->userId, std::nullopt);
        QCOMPARE(f.activeSession(), f.session());
        QCOMPARE(f.probe->calls, 1);
    }

    void restoresTheSessionHandedOver_data()
    {
        QTest::addColumn<bool>("serverSilent");
        QTest::addColumn<QString>("expectedName");
        QTest::addColumn<QString>("expectedRole");
        // With an answer from the server, its name and role replace the "handed" and "guest" of
        // the data; without one, the handed values stay.
        QTest::newRow("identity wins") << false << kUser << QStringLiteral("user");
        QTest::newRow("members without identity") << true << QStringLiteral("handed") << QStringLiteral("guest");
    }

    void restoresTheSessionHandedOver()
    {
        QFETCH(bool, serverSilent);
        QFETCH(QString, expectedName);
        QFETCH(QString, expectedRole);
        m_server->addUser(kUser, kPassword);
        const QString token = m_server->issueToken(kUser);
        AuthFixture f(AuthFixtureOptions{});
        f.loaded();
        if (serverSilent)
            m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/auth/me"), Fault{.dropConnection = true});
        // The blank before the address and the one after the token must be trimmed away. The user
        // id is a JSON number, and the session is expected to hold it as the text "77".
        const QJsonObject data{
            {QStringLiteral("server_base_url"), QStringLiteral(" ") + m_server->baseUrl()},
            {QStringLiteral("token"), token + QStringLiteral(" ")},
            {QStringLiteral("username"), QStringLiteral("handed")},
            {QStringLiteral("user_id"), 77},
            {QStringLiteral("role"), QStringLiteral("guest")},
        };

        awaitTask(f.controller()->restoreSessionFromQrData(data));

        QCOMPARE(f.config().baseUrl, m_server->baseUrl());
        QVERIFY(f.isSignedIn(expectedName));
        QCOMPARE(f.session()->token, token);
        QCOMPARE(f.session()->role, std::optional(expectedRole));
        // When the identity is answered, the id is the server's own, so the handed one can be
        // checked only in the silent row.
        if (serverSilent)
            QCOMPARE(f.session()->userId, std::optional(QStringLiteral("77")));
        QCOMPARE(f.activeSession(), f.session());
    }

    void handedOverDataNeedsServerAndToken_data()
    {
        QTest::addColumn<QJsonObject>("data");
        QTest::newRow("no server") << QJsonObject{{QStringLiteral("token"), QStringLiteral("t")}};
        // A member that holds only blanks counts as missing, just like one that is absent.
        QTest::newRow("blank server") << QJsonObject{{QStringLiteral("server_base_url"), QStringLiteral("  ")},
                                                      {QStringLiteral("token"), QStringLiteral("t")}};
        QTest::newRow("no token") << QJsonObject{{QStringLiteral("server_base_url"), QStringLiteral("http://127.0.0.1:9")}};
    }

    void handedOverDataNeedsServerAndToken()
    {
        QFETCH(QJsonObject, data);
        AuthFixture f(options());
        const AuthState before = f.loaded();

        // Incomplete data is a FormatError, not an ApiError, and it is raised before the probe is
        // called, so the address in the "no token" row is never tried.
        const auto failure = failureOf<FormatError>(f.controller()->restoreSessionFromQrData(data));
        QVERIFY(failure);
        QCOMPARE(failure->message(), QStringLiteral("授权数据缺少服务器地址或令牌。"));
        QCOMPARE(f.probe->calls, 0);
        QCOMPARE(f.state(), before);
    }
};

#include "auth_sign_in_test.moc"
// A Q_OBJECT class defined in a source file needs moc's output included after the class, as done
// above, because the generated code has to see the definition.
VELORUNE_TEST_CLASS(AuthSignInTest)
