#include "core/diagnostics/diag_log.h"
#include "core/network/api_error.h"
#include "core/network/dio_provider.h"
#include "core/network/dio_request_extras.h"
#include "core/state/provider_container.h"
#include "features/auth/data/dio_auth_api.h"
#include "standin-server/standin_server.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace velorune;
using standin::Fault;
using standin::StandinServer;

namespace {

// The user's name and password hold characters outside ASCII and a blank, so signing in also
// proves that the credentials survive encoding. The administrator's password doubles as the wrong
// password for the user.
const QString kAdmin = QStringLiteral("admin");
const QString kAdminPassword = QStringLiteral("admin pass");
const QString kUser = QStringLiteral("林雨晴");
const QString kUserPassword = QStringLiteral("密码 secret");

// Stands in for the shared client's session interceptor: adds the "stored"
// session's token unless the request skips authentication.
class StoredSessionInterceptor final : public HttpInterceptor {
public:
    // Takes a shared pointer and not a copy of the token, so a test can store, change or clear the
    // session while the client exists.
    explicit StoredSessionInterceptor(std::shared_ptr<std::optional<QString>> token)
        : m_token(std::move(token))
    {
    }

    QCoro::Task<void> onRequest(HttpRequest request, HttpRequestHandler& handler) override
    {
        // The token is looked up at the moment of sending. The first dereference reaches the
        // optional, the second the text in it, which is why the optional is tested first.
        if (*m_token && !DioRequestExtras::isSet(request.extras, DioRequestExtras::skipAuthentication))
            request.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + **m_token);
        // The request goes on whether or not a header was added; without this call it would not
        // continue down the chain.
        handler.next(std::move(request));
        // Nothing is awaited, but this keyword makes the function a coroutine, as its return type
        // needs.
        co_return;
    }

private:
    std::shared_ptr<std::optional<QString>> m_token;
};

// Waits for the task and turns an ApiError into a value that can be compared. Empty means the call
// succeeded, and its result is dropped; any other exception passes through and fails the test.
template<class T>
std::optional<ApiError> apiErrorOf(QCoro::Task<T> task)
{
    try {
        testing::awaitTask(task);
    } catch (const ApiError& error) {
        return error;
    }
    return std::nullopt;
}

// The counterpart for calls that should succeed: it hands back the result, and an ApiError escapes
// and fails the test. It also works for tasks without a result.
template<class T>
T run(QCoro::Task<T> task)
{
    return testing::awaitTask(task);
}

// Lets one table drive many calls of the API. The rows store it as an int and the tests cast it
// back.
enum class Op { status, signIn, currentIdentity, identityWithToken, mediaToken, logout, qrConfirmation, confirmQr };

// Gives calls with different results a common shape by dropping the result, since these tests are
// after the failure alone. `argument` is the token for `identityWithToken` and `logout`, the
// session id for the two QR operations, and unused otherwise. API and argument are taken by value,
// because a coroutine keeps its own copies of such parameters while it is suspended; a reference
// could outlive its target.
QCoro::Task<void> runOperation(std::shared_ptr<AuthApi> api, Op op, QString argument)
{
    switch (op) {
    case Op::status: {
        auto task = api->fetchStatus();
        co_await task;
        break;
    }
    case Op::signIn: {
        // The password comes before the user name, here and in `registerAdmin`. Both are strings,
        // so swapped arguments would still compile.
        auto task = api->submitCredentials(kUserPassword, kUser);
        co_await task;
        break;
    }
    case Op::currentIdentity: {
        auto task = api->fetchCurrentIdentity();
        co_await task;
        break;
    }
    case Op::identityWithToken: {
        auto task = api->fetchIdentityWithToken(argument);
        co_await task;
        break;
    }
    case Op::mediaToken: {
        auto task = api->fetchMediaToken();
        co_await task;
        break;
    }
    case Op::logout: {
        auto task = api->logout(argument);
        co_await task;
        break;
    }
    case Op::qrConfirmation: {
        auto task = api->fetchQRLoginConfirmation(argument);
        co_await task;
        break;
    }
    case Op::confirmQr: {
        auto task = api->confirmQRLogin(argument);
        co_await task;
        break;
    }
    }
}

// Collects the log lines for failed authentication calls. The log is cleared before each row, so
// the count belongs to the current row alone.
QStringList authFailureLines()
{
    QStringList found;
    for (const QString& line : DiagLog::lines()) {
        if (line.contains(QLatin1String("module=auth action=operation_failed")))
            found.append(line);
    }
    return found;
}

// A body that is not a JSON object yields an empty object, so a comparison with expected members
// fails instead of crashing.
QJsonObject bodyOf(const standin::RecordedRequest& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

} // namespace

class DioAuthApiTest : public QObject {
    Q_OBJECT

private:
    // Passwords, accounts and issued tokens persist from one test to the next, so a test that
    // changes an account should add one of its own.
    std::unique_ptr<StandinServer> m_server;   // an administrator and a user
    // The pointer stays the same for the whole class, and every client's interceptor holds it.
    // Tests must assign through it; replacing the pointer would cut off the clients already built.
    std::shared_ptr<std::optional<QString>> m_storedToken = std::make_shared<std::optional<QString>>();
    // Declared after the server, so it is also destroyed before it.
    std::unique_ptr<ProviderContainer> m_container;

    // Builds a client for the given server, so that a test can use a second server and still share
    // the stored session.
    std::shared_ptr<HttpClient> clientFor(const StandinServer& server) const
    {
        HttpClientOptions options;
        options.baseUrl = server.baseUrl();
        auto client = std::make_shared<HttpClient>(std::move(options));
        client->addInterceptor(std::make_shared<StoredSessionInterceptor>(m_storedToken));
        return client;
    }

    std::shared_ptr<AuthApi> api() { return m_container->read(authApiProvider); }

    // Asks the server for the id with a newly issued token passed explicitly, so the stored
    // session is neither needed nor changed. The request is recorded like any other, which matters
    // to tests that count requests without a path.
    QString userId(const QString& username)
    {
        auto task = api()->fetchIdentityWithToken(m_server->issueToken(username));
        return run(std::move(task)).id;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = std::make_unique<StandinServer>();
        QString error;
        // The failed check returns from this slot, so no accounts are added to a server that did
        // not start.
        QVERIFY2(m_server->start(&error), qPrintable(error));
        QVERIFY(m_server->addUser(kAdmin, kAdminPassword, QStringLiteral("admin")));
        // No role is given; `signIn` relies on this account having the role "user".
        QVERIFY(m_server->addUser(kUser, kUserPassword));
    }

    // Runs before each test and before each row of a table. Without the clearing, exact counts
    // such as one request or one log line would include leftovers from earlier rows.
    void init()
    {
        m_server->clearFaults();
        m_server->clearRequests();
        *m_storedToken = std::nullopt;
        DiagLog::clear();
        m_container = std::make_unique<ProviderContainer>(
            std::vector<Override>{dioProvider.overrideWithValue(clientFor(*m_server))});
    }

    void cleanup() { m_container.reset(); }

    void cleanupTestCase() { m_server.reset(); }

    // Needs its own server, because the shared one already has accounts and would refuse a first
    // administrator. The steps build on each other: not set up, sign-in refused, registration, set
    // up, second registration refused, sign-in accepted.
    void firstAdministratorOnAFreshServer()
    {
        StandinServer fresh;
        QString error;
        QVERIFY2(fresh.start(&error), qPrintable(error));
        // Declared after the server, so the client is gone before the server is.
        ProviderContainer container({dioProvider.overrideWithValue(clientFor(fresh))});
        const auto freshApi = container.read(authApiProvider);
        *m_storedToken = QStringLiteral("stored-token");   // must not be sent

        QCOMPARE(run(freshApi->fetchStatus()), (AuthStatus{.initialized = false, .authenticated = false, .username = std::nullopt}));
        // The same credentials are tried before and after registration, so the later success is
        // due to the account just created.
        const auto refused = apiErrorOf(freshApi->submitCredentials(QStringLiteral("pw"), QStringLiteral("root")));
        QVERIFY(refused);
        QCOMPARE(refused->statusCode(), std::optional(401));

        run(freshApi->registerAdmin(QStringLiteral("pw"), QStringLiteral("root")));
        const auto registration = fresh.requestsTo(QStringLiteral("/api/v1/auth/register"));
        QCOMPARE(registration.size(), 1);
        QCOMPARE(registration.at(0).method, QStringLiteral("POST"));
        // Compares exact bytes: compact JSON with the name first, although the method takes the
        // password first.
        QCOMPARE(registration.at(0).body, QByteArray("{\"username\":\"root\",\"password\":\"pw\"}"));
        QVERIFY(registration.at(0).header(QStringLiteral("content-type")).startsWith(QLatin1String("application/json")));
        QVERIFY(!registration.at(0).headers.contains(QStringLiteral("authorization")));

        QCOMPARE(run(freshApi->fetchStatus()).initialized, true);
        // The conflict arrives with the server's own text as its message, not a general one made
        // up by the client.
        const auto second = apiErrorOf(freshApi->registerAdmin(QStringLiteral("pw2"), QStringLiteral("eve")));
        QVERIFY(second);
        QCOMPARE(second->statusCode(), std::optional(409));
        QCOMPARE(second->message(), QStringLiteral("server is already initialized"));

        const AuthResult result = run(freshApi->submitCredentials(QStringLiteral("pw"), QStringLiteral("root")));
        QVERIFY(!result.token.isEmpty());
        QCOMPARE(result.username, QStringLiteral("root"));
        QVERIFY(result.identity);
        QCOMPARE(result.identity->role, QStringLiteral("admin"));
        // Covers all requests so far, including the refused ones: status, registration and sign-in
        // must leave out the stored token even though one is set.
        for (const auto& request : fresh.requests())
            QVERIFY2(!request.headers.contains(QStringLiteral("authorization")), qPrintable(request.path));
    }

    // A wrong password and an unknown name give the same status and text, so the answer does not
    // reveal whether an account exists.
    void signIn_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");   // 0: signs in
        QTest::addColumn<QString>("message");
        QTest::newRow("user") << kUser << kUserPassword << 0 << QString();
        QTest::newRow("administrator") << kAdmin << kAdminPassword << 0 << QString();
        QTest::newRow("wrong password") << kUser << kAdminPassword << 401 << "invalid username or password";
        QTest::newRow("unknown user") << "nobody" << kUserPassword << 401 << "invalid username or password";
        // The client does not refuse an empty password itself; the 400 and its text are the
        // server's.
        QTest::newRow("empty password") << kUser << "" << 400 << "username and password are required";
    }

    void signIn()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(int, status);
        QFETCH(QString, message);

        if (status != 0) {
            const auto failure = apiErrorOf(api()->submitCredentials(password, username));
            QVERIFY(failure);
            QCOMPARE(failure->statusCode(), std::optional(status));
            QCOMPARE(failure->message(), message);
            // One failed call leaves exactly one log line, so the failure is not reported again on
            // its way up.
            QCOMPARE(authFailureLines().size(), 1);
            return;
        }
        const AuthResult result = run(api()->submitCredentials(password, username));
        QCOMPARE(result.username, username);
        QVERIFY(result.identity);
        QCOMPARE(result.identity->username, username);
        // The expected role follows from the name: "admin" for the administrator, "user" for the
        // other account.
        QCOMPARE(result.identity->role, username == kAdmin ? QStringLiteral("admin") : QStringLiteral("user"));
        QVERIFY(result.identity->transcodingAvailable);
        // The token is a live session of that user.
        QCOMPARE(run(api()->fetchIdentityWithToken(result.token)), *result.identity);
        QVERIFY(authFailureLines().isEmpty());
    }

    // Stores the administrator's session but also uses the user's token, so each answer shows
    // which of the two was sent.
    void storedSessionIsSentOnlyWhereItBelongs()
    {
        const QString adminToken = m_server->issueToken(kAdmin);
        const QString userToken = m_server->issueToken(kUser);
        *m_storedToken = adminToken;

        // The set-up status is asked without the session.
        QCOMPARE(run(api()->fetchStatus()), (AuthStatus{.initialized = true, .authenticated = false, .username = std::nullopt}));
        // This backs up the `authenticated` false above: the stored token is live, so that value
        // is due to the missing header and not to a bad session.
        QVERIFY(!m_server->requestsTo(QStringLiteral("/api/v1/auth/setup")).at(0).headers.contains(
            QStringLiteral("authorization")));

        QCOMPARE(run(api()->fetchCurrentIdentity()).username, kAdmin);

        // The current identity was read from the same path, so its request has to be cleared for
        // the count of one below to hold.
        m_server->clearRequests();
        QCOMPARE(run(api()->fetchIdentityWithToken(userToken)).username, kUser);
        const auto me = m_server->requestsTo(QStringLiteral("/api/v1/auth/me"));
        QCOMPARE(me.size(), 1);
        // The token given by the caller must reach the server unchanged, not replaced by the
        // stored administrator's token.
        QCOMPARE(me.at(0).header(QStringLiteral("authorization")), QStringLiteral("Bearer ") + userToken);
    }

    void unknownTokensAreRefusedWith401_data()
    {
        QTest::addColumn<int>("op");
        QTest::newRow("current identity") << int(Op::currentIdentity);
        QTest::newRow("identity with token") << int(Op::identityWithToken);
        QTest::newRow("media token") << int(Op::mediaToken);
        QTest::newRow("logout") << int(Op::logout);
        QTest::newRow("qr confirmation") << int(Op::qrConfirmation);
        QTest::newRow("confirm qr") << int(Op::confirmQr);
    }

    void unknownTokensAreRefusedWith401()
    {
        QFETCH(int, op);
        // A token that was issued and then revoked is well formed, so the refusal comes from the
        // server's session check and not from the shape of the token.
        const QString revoked = m_server->issueToken(kUser);
        QVERIFY(m_server->revokeToken(revoked));
        *m_storedToken = revoked;
        const Op operation = Op(op);
        // The QR operations get an existing session, so that the 401 is about the token and not a
        // 404 for the id. The others get the revoked token, which `identityWithToken` and `logout`
        // send; the remaining two ignore it and rely on the stored one.
        const QString argument = operation == Op::qrConfirmation || operation == Op::confirmQr
            ? m_server->createQrSession(QStringLiteral("Home"), QStringLiteral("http://127.0.0.1:9"))
            : revoked;

        const auto failure = apiErrorOf(runOperation(api(), operation, argument));
        QVERIFY(failure);
        QCOMPARE(failure->statusCode(), std::optional(401));
        QCOMPARE(failure->message(), QStringLiteral("unauthorized"));
        // The text form appends the status in brackets to the message.
        QCOMPARE(failure->toString(), QStringLiteral("unauthorized (401)"));
        QCOMPARE(authFailureLines().size(), 1);
        QVERIFY(authFailureLines().at(0).contains(QLatin1String("[ERROR]")));
    }

    // A media token must differ from the session token, and asking twice must give two different
    // tokens.
    void mediaTokenIsItsOwnToken()
    {
        const QString session = m_server->issueToken(kUser);
        *m_storedToken = session;
        const QString media = run(api()->fetchMediaToken());
        QVERIFY(!media.isEmpty());
        QVERIFY(media != session);
        QVERIFY(run(api()->fetchMediaToken()) != media);
    }

    void logoutSendsTheTrimmedTokenOnly_data()
    {
        QTest::addColumn<QString>("given");     // "<token>" is replaced by a live token
        QTest::addColumn<bool>("sent");
        QTest::newRow("token") << "<token>" << true;
        // Blanks and a tab around the token must be gone from the header, which is compared
        // exactly.
        QTest::newRow("token with blanks") << " \t<token> " << true;
        QTest::newRow("blank") << "   " << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("none") << QString() << false;
    }

    void logoutSendsTheTrimmedTokenOnly()
    {
        QFETCH(QString, given);
        QFETCH(bool, sent);
        const QString token = m_server->issueToken(kUser);
        std::optional<QString> argument;
        // Keeps null apart from empty: the "none" row passes no token at all, while "" and "   "
        // pass one that is empty or blank. Texts without the marker are unchanged.
        if (!given.isNull())
            argument = QString(given).replace(QLatin1String("<token>"), token);

        // No session is stored in this test, so an authorization header can come from the argument
        // alone. The request is made in every row, even when there is no token to send.
        const auto failure = apiErrorOf(api()->logout(argument));
        const auto requests = m_server->requestsTo(QStringLiteral("/api/v1/auth/logout"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).method, QStringLiteral("POST"));
        QVERIFY(requests.at(0).body.isEmpty());
        if (sent) {
            QVERIFY(!failure);
            QCOMPARE(requests.at(0).header(QStringLiteral("authorization")), QStringLiteral("Bearer ") + token);
            // The session is over on the server.
            QCOMPARE(apiErrorOf(api()->fetchIdentityWithToken(token))->statusCode(), std::optional(401));
        } else {
            // A blank token must leave the header out altogether, not send "Bearer " with nothing
            // after it; the server then answers 401.
            QVERIFY(!requests.at(0).headers.contains(QStringLiteral("authorization")));
            QVERIFY(failure);
            QCOMPARE(failure->statusCode(), std::optional(401));
        }
    }

    void administratorChangesAPassword()
    {
        // Uses an account of its own, so the password change does not disturb the sign-in tests
        // that run on the same server.
        QVERIFY(m_server->addUser(QStringLiteral("carol"), QStringLiteral("old")));
        const QString carol = userId(QStringLiteral("carol"));
        *m_storedToken = m_server->issueToken(kAdmin);

        // The new password comes first and the account id second; the id ends up in the path and
        // the password in the body.
        run(api()->changePassword(QStringLiteral("new"), carol));
        const auto put = m_server->requestsTo(QStringLiteral("/api/v1/admin/users/") + carol + QStringLiteral("/password"));
        QCOMPARE(put.size(), 1);
        QCOMPARE(put.at(0).method, QStringLiteral("PUT"));
        QCOMPARE(bodyOf(put.at(0)), (QJsonObject{{QStringLiteral("password"), QStringLiteral("new")}}));
        QCOMPARE(run(api()->submitCredentials(QStringLiteral("new"), QStringLiteral("carol"))).username,
                 QStringLiteral("carol"));
        // Both directions are needed: the new password works, and the old one has stopped working.
        QCOMPARE(apiErrorOf(api()->submitCredentials(QStringLiteral("old"), QStringLiteral("carol")))->statusCode(),
                 std::optional(401));
    }

    void passwordChangeFailuresAreNotLogged_data()
    {
        QTest::addColumn<bool>("asAdmin");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<std::optional<int>>("status");
        QTest::addColumn<QString>("message");
        // The id need not belong to an account: the user's session is refused with 403 before that
        // could matter.
        QTest::newRow("not an administrator") << false << "u1" << std::optional(403) << "administrator only";
        QTest::newRow("no session") << true << "<none>" << std::optional(401) << "unauthorized";
        // Reaching the route (rather than the router's "not found") shows the id went as one segment.
        QTest::newRow("id with a slash") << true << "u1/x" << std::optional(404) << "user not found";
        // ".." is refused before anything is sent, so the error has a message but no status.
        QTest::newRow("dot segment") << true << ".." << std::optional<int>() << "Invalid path segment: ..";
    }

    void passwordChangeFailuresAreNotLogged()
    {
        QFETCH(bool, asAdmin);
        QFETCH(QString, userId);
        QFETCH(std::optional<int>, status);
        QFETCH(QString, message);
        // The marker is swapped for an ordinary id, so that the missing session is the one thing
        // wrong with the request.
        if (userId != QLatin1String("<none>"))
            *m_storedToken = m_server->issueToken(asAdmin ? kAdmin : kUser);
        else
            userId = QStringLiteral("u1");

        const auto failure = apiErrorOf(api()->changePassword(QStringLiteral("new"), userId));
        QVERIFY(failure);
        QCOMPARE(failure->statusCode(), status);
        QCOMPARE(failure->message(), message);
        // Unlike the operations run through `runOperation`, a failed password change adds no
        // `operation_failed` line; the ApiError is the only sign of it.
        QVERIFY(authFailureLines().isEmpty());
        // An empty status means the client refused the id itself, so the server must have seen no
        // request. Issuing a token directly on the server is not recorded as one.
        if (!status)
            QVERIFY(m_server->requests().isEmpty());
    }

    void qrSignInIsConfirmed()
    {
        *m_storedToken = m_server->issueToken(kUser);
        // The blanks around the name are there to show that it is trimmed on reading.
        const QString id = m_server->createQrSession(QStringLiteral(" Home "), QStringLiteral("http://127.0.0.1:9"));

        QCOMPARE(run(api()->fetchQRLoginConfirmation(id)),
                 (QRLoginConfirmation{.serverName = QStringLiteral("Home"),
                                      .serverUrl = QStringLiteral("http://127.0.0.1:9")}));
        run(api()->confirmQRLogin(id));
        const auto confirm = m_server->requestsTo(QStringLiteral("/api/v1/auth/qr/sessions/") + id + QStringLiteral("/confirm"));
        QCOMPARE(confirm.size(), 1);
        QCOMPARE(confirm.at(0).method, QStringLiteral("POST"));
        QVERIFY(confirm.at(0).body.isEmpty());

        // A session can be confirmed once; the second attempt is a conflict and not a silent
        // success.
        const auto again = apiErrorOf(api()->confirmQRLogin(id));
        QVERIFY(again);
        QCOMPARE(again->statusCode(), std::optional(409));
    }

    void qrSessionIdIsOnePathSegment_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<QString>("id");
        QTest::addColumn<std::optional<int>>("status");
        QTest::addColumn<QString>("message");
        // The slash has to be encoded: the text "qr session not found" shows that "a/b" reached
        // the session route as one id, whereas an unmatched path gives plain "not found", as in
        // the empty row below.
        QTest::newRow("fetch, slash") << int(Op::qrConfirmation) << "a/b" << std::optional(404) << "qr session not found";
        QTest::newRow("confirm, slash") << int(Op::confirmQr) << "a/b" << std::optional(404) << "qr session not found";
        // An empty id still asks; the server knows no such session.
        QTest::newRow("fetch, empty") << int(Op::qrConfirmation) << "" << std::optional(404) << "not found";
        // A dot segment could change the path when the address is resolved, so it is refused
        // locally. The refusal has no status.
        QTest::newRow("fetch, dot segment") << int(Op::qrConfirmation) << ".." << std::optional<int>()
                                            << "Invalid path segment: ..";
        QTest::newRow("confirm, dot segment") << int(Op::confirmQr) << "." << std::optional<int>()
                                              << "Invalid path segment: .";
    }

    void qrSessionIdIsOnePathSegment()
    {
        QFETCH(int, op);
        QFETCH(QString, id);
        QFETCH(std::optional<int>, status);
        QFETCH(QString, message);
        *m_storedToken = m_server->issueToken(kUser);

        const auto failure = apiErrorOf(runOperation(api(), Op(op), id));
        QVERIFY(failure);
        QCOMPARE(failure->statusCode(), status);
        QCOMPARE(failure->message(), message);
        // Even an id that is refused locally is logged once, in contrast to the same refusal
        // during a password change.
        QCOMPARE(authFailureLines().size(), 1);
        // With a status, exactly one request reached the server, so there was no retry; without
        // one, nothing was sent.
        QCOMPARE(m_server->requests().size(), status ? 1 : 0);
    }

    // Answers the client cannot read, server failures and lost connections.
    void failuresBecomeApiErrors_data()
    {
        // `method` and `path` must name the very request that `op` makes. Otherwise the fault is
        // not met, and the row tests the ordinary answer instead.
        QTest::addColumn<int>("op");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<QByteArray>("faultBody");   // empty with status 0: connection dropped
        QTest::addColumn<std::optional<int>>("status");
        QTest::addColumn<QString>("message");

        // An answer with status 200 that cannot be read becomes an error without a status, because
        // the HTTP exchange itself succeeded.
        const std::optional<int> none;
        QTest::newRow("status not a boolean") << int(Op::status) << "GET" << "/api/v1/auth/setup" << 200
                                              << QByteArray("{\"initialized\":\"yes\",\"configured\":true}") << none
                                              << "服务器返回了无效的初始化状态";
        // A body that is not JSON at all gives the same message as JSON of the wrong shape, and no
        // separate parsing error.
        QTest::newRow("status not json") << int(Op::status) << "GET" << "/api/v1/auth/setup" << 200
                                         << QByteArray("ok") << none << "服务器返回了无效的初始化状态";
        QTest::newRow("sign-in not an object") << int(Op::signIn) << "POST" << "/api/v1/auth/login" << 200
                                               << QByteArray("[\"t\"]") << none << "服务器返回了无效的登录会话";
        QTest::newRow("sign-in blank token") << int(Op::signIn) << "POST" << "/api/v1/auth/login" << 200
                                             << QByteArray("{\"token\":\"   \"}") << none << "服务器未返回登录令牌";
        QTest::newRow("identity numeric id") << int(Op::currentIdentity) << "GET" << "/api/v1/auth/me" << 200
                                             << QByteArray("{\"id\":5,\"username\":\"n\"}") << none
                                             << "服务器返回的账户缺少 ID 或用户名";
        QTest::newRow("identity not an object") << int(Op::identityWithToken) << "GET" << "/api/v1/auth/me" << 200
                                                << QByteArray("[]") << none << "服务器返回了无效的账户信息";
        QTest::newRow("media token blank") << int(Op::mediaToken) << "GET" << "/api/v1/auth/media-token" << 200
                                           << QByteArray("{\"token\":\"\"}") << none << "媒体访问令牌无效";
        QTest::newRow("qr not an object") << int(Op::qrConfirmation) << "GET" << "/api/v1/auth/qr/sessions/s1"
                                          << 200 << QByteArray("\"s1\"") << none << "二维码登录请求无效";
        QTest::newRow("qr without identity") << int(Op::qrConfirmation) << "GET" << "/api/v1/auth/qr/sessions/s1"
                                             << 200 << QByteArray("{\"Target\":{}}") << none << "二维码登录确认信息无效";
        // With both members present, `message` is preferred to `error`, and the status 503 is
        // kept.
        QTest::newRow("server failure with message") << int(Op::status) << "GET" << "/api/v1/auth/setup" << 503
                                                     << QByteArray("{\"message\":\"maintenance\",\"error\":\"x\"}")
                                                     << std::optional(503) << "maintenance";
        // A null message cell means that the text is not fixed; the test then demands just that
        // there is one.
        QTest::newRow("connection dropped") << int(Op::mediaToken) << "GET" << "/api/v1/auth/media-token" << 0
                                            << QByteArray() << none << QString();
    }

    void failuresBecomeApiErrors()
    {
        QFETCH(int, op);
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(int, faultStatus);
        QFETCH(QByteArray, faultBody);
        QFETCH(std::optional<int>, status);
        QFETCH(QString, message);
        *m_storedToken = m_server->issueToken(kUser);
        Fault fault;
        if (faultStatus == 0) {
            fault.dropConnection = true;
        } else {
            fault.status = faultStatus;
            fault.body = faultBody;
        }
        m_server->setFault(method, path, fault);

        // "s1" matches the session id in the paths of the QR rows. For `identityWithToken` it is
        // sent as the token, which is harmless because the fault answers in any case.
        const auto failure = apiErrorOf(runOperation(api(), Op(op), QStringLiteral("s1")));
        QVERIFY(failure);
        QCOMPARE(failure->statusCode(), status);
        if (!message.isNull())
            QCOMPARE(failure->message(), message);
        else
            QVERIFY(!failure->message().isEmpty());
        const QStringList lines = authFailureLines();
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.at(0).contains(QLatin1String("[ERROR] module=auth action=operation_failed error=")));
        // The stored session token must not end up in the log, even when the request that carried
        // it fails.
        QVERIFY(!lines.at(0).contains(**m_storedToken));
    }

    // Overrides the paths as well as the client, in a container of its own, because the one from
    // `init` uses the default paths.
    void pathsComeFromTheirProvider()
    {
        AuthApiPaths paths;
        paths.setup = QStringLiteral("/api/v2/setup");
        ProviderContainer container({dioProvider.overrideWithValue(clientFor(*m_server)),
                                     authApiPathsProvider.overrideWithValue(paths)});
        Fault fault;
        fault.status = 200;
        // The shared server is already set up, so its real answer would be true. Reading false
        // proves that the answer came from the fault on the overridden path.
        fault.body = QByteArray("{\"setup_complete\":false}");
        m_server->setFault(QStringLiteral("GET"), paths.setup, fault);
        QCOMPARE(run(container.read(authApiProvider)->fetchStatus()).initialized, false);
        QCOMPARE(m_server->requestsTo(paths.setup).size(), 1);
    }
};

#include "dio_auth_api_test.moc"
VELORUNE_TEST_CLASS(DioAuthApiTest)
