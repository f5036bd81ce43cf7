/*
 * Turns sign-in, identity, media token, password and QR login calls into HTTP requests and their
 * JSON replies into domain types. Each method is a coroutine that picks a path, builds the
 * request, awaits the client and parses inside one try block, so a failed request, a refused path
 * value and an unreadable reply all reach the caller as ApiError. Requests either carry the mark
 * that leaves out the stored session or go to the interceptor without it. The methods only read
 * the client and paths given at construction, so they share no changing state and need no call
 * order.
 */
#include "features/auth/data/dio_auth_api.h"

#include "core/diagnostics/diag_log.h"
#include "core/network/api_error.h"
#include "core/network/dio_request_extras.h"
#include "core/util/ordered_json.h"
#include "core/util/text_codec.h"
#include "core/util/text_parse.h"

#include <exception>

namespace velorune {
namespace {

const QString kAuthorization = QStringLiteral("Authorization");
// The trailing slash is needed because the encoded id is appended directly: user id "42" gives
// "/api/v1/admin/users/42/password".
const QString kAdminUsersPath = QStringLiteral("/api/v1/admin/users/");
const QString kQrSessionsPath = QStringLiteral("/api/v1/auth/qr/sessions/");

// A request that the interceptor leaves without the stored session.
HttpRequest unauthenticatedRequest()
{
    HttpRequest request;
    request.extras.insert(DioRequestExtras::skipAuthentication, true);
    return request;
}

HttpBody jsonBody(const OrderedJsonObject& object)
{
    return HttpRawBody{object.toCompactJson(), QByteArrayLiteral("application/json")};
}

// Both parameters are QString and the password comes first, so swapped arguments would still
// compile. The JSON names the user name first.
HttpBody credentialsBody(const QString& password, const QString& username)
{
    return jsonBody(OrderedJsonObject{{QStringLiteral("username"), username}, {QStringLiteral("password"), password}});
}

// A value as one path segment. The URL layer turns "%2E" back into ".", so
// "." and ".." would climb out of the endpoint; they are refused instead.
QString pathSegment(const QString& value)
{
    // Only a value that is exactly one or two dots is refused; "a.b" or "..." goes on to be
    // encoded.
    if (value == QLatin1String(".") || value == QLatin1String(".."))
        throw ApiError(QStringLiteral("Invalid path segment: ") + value);
    return encodeUriComponent(value);
}

// Logs the failure of an operation and gives the ApiError to throw.
ApiError loggedFailure(const std::exception_ptr& error)
{
    DiagLog::error(QStringLiteral("auth"), QStringLiteral("operation_failed"), {.error = DiagLog::errorText(error)});
    return ApiError::fromObject(error);
}

} // namespace

DioAuthApi::DioAuthApi(std::shared_ptr<HttpClient> client, AuthApiPaths paths)
    : m_client(std::move(client)), m_paths(std::move(paths))
{
}

QCoro::Task<AuthStatus> DioAuthApi::fetchStatus()
{
    // The coroutine holds its own reference to the client, so the request can finish even if this
    // object is destroyed while it is suspended. After the first co_await, use such locals rather
    // than members.
    const std::shared_ptr<HttpClient> client = m_client;
    const QString path = m_paths.setup;
    try {
        auto task = client->get(path, unauthenticatedRequest());
        const HttpResponse response = co_await task;
        co_return AuthStatus::fromJson(response.json());
    } catch (...) {
        throw loggedFailure(std::current_exception());
    }
}

QCoro::Task<AuthResult> DioAuthApi::submitCredentials(QString password, QString username)
{
    const std::shared_ptr<HttpClient> client = m_client;
    const QString path = m_paths.login;
    try {
        auto task = client->post(path, credentialsBody(password, username), unauthenticatedRequest());
        const HttpResponse response = co_await task;
        // The user name goes to the parser as it was submitted, next to the reply.
        co_return AuthResult::fromJson(response.json(), username);
    } catch (...) {
        throw loggedFailure(std::current_exception());
    }
}

QCoro::Task<void> DioAuthApi::registerAdmin(QString password, QString username)
{
    const std::shared_ptr<HttpClient> client = m_client;
    const QString path = m_paths.registration;
    try {
        auto task = client->post(path, credentialsBody(password, username), unauthenticatedRequest());
        // The reply body is ignored, so registering gives the caller no session.
        co_await task;
    } catch (...) {
        throw loggedFailure(std::current_exception());
    }
}

QCoro::Task<AuthIdentity> DioAuthApi::fetchCurrentIdentity()
{
    const std::shared_ptr<HttpClient> client = m_client;
    const QString path = m_paths.me;
    try {
        auto task = client->get(path);
        const HttpResponse response = co_await task;
        co_return AuthIdentity::fromJson(response.json());
    } catch (...) {
        throw loggedFailure(std::current_exception());
    }
}

QCoro::Task<AuthIdentity> DioAuthApi::fetchIdentityWithToken(QString token)
{
    const std::shared_ptr<HttpClient> client = m_client;
    const QString path = m_paths.me;
    try {
        // The token passed in is sent instead of the stored session, so a token can be checked
        // before any session holds it. It is used exactly as given, without trimming.
        HttpRequest request = unauthenticatedRequest();
        request.headers.set(kAuthorization, QStringLiteral("Bearer ") + token);
        auto task = client->get(path, std::move(request));
        const HttpResponse response = co_await task;
        co_return AuthIdentity::fromJson(response.json());
    } catch (...) {
        throw loggedFailure(std::current_exception());
    }
}

QCoro::Task<QString> DioAuthApi::fetchMediaToken()
{
    const std::shared_ptr<HttpClient> client = m_client;
    const QString path = m_paths.mediaToken;
    try {
        auto task = client->get(path);
        const HttpResponse response = co_await task;
        co_return readMediaToken(response.json());
    } catch (...) {
        throw loggedFailure(std::current_exception());
    }
}

QCoro::Task<void> DioAuthApi::logout(std::optional<QString> token)
{
    const std::shared_ptr<HttpClient> client = m_client;
    const QString path = m_paths.logout;
    try {
        HttpRequest request;
        // A missing or blank token sets no header here and leaves the request to the interceptor.
        // Otherwise the token is trimmed, so " abc " is sent as "Bearer abc".
        if (token && !isBlank(*token))
            request.headers.set(kAuthorization, QStringLiteral("Bearer ") + trimText(*token));
        auto task = client->post(path, HttpBody{}, std::move(request));
        co_await task;
    } catch (...) {
        throw loggedFailure(std::current_exception());
    }
}

QCoro::Task<void> DioAuthApi::changePassword(QString newPassword, QString userId)
{
    const std::shared_ptr<HttpClient> client = m_client;
    try {
        // Built inside the try block, so a refused user id takes the same unlogged route as a
        // failed request, and nothing is sent.
        const QString path = kAdminUsersPath + pathSegment(userId) + QStringLiteral("/password");
        auto task = client->put(path, jsonBody(OrderedJsonObject{{QStringLiteral("password"), newPassword}}));
        co_await task;
    } catch (...) {
        // Not logged: the failure is shown where the password was typed.
        throw ApiError::fromObject(std::current_exception());
    }
}

QCoro::Task<QRLoginConfirmation> DioAuthApi::fetchQRLoginConfirmation(QString qrSessionId)
{
    const std::shared_ptr<HttpClient> client = m_client;
    try {
        const QString path = kQrSessionsPath + pathSegment(qrSessionId);
        auto task = client->get(path);
        const HttpResponse response = co_await task;
        co_return QRLoginConfirmation::fromJson(response.json());
    } catch (...) {
        throw loggedFailure(std::current_exception());
    }
}

QCoro::Task<void> DioAuthApi::confirmQRLogin(QString qrSessionId)
{
    const std::shared_ptr<HttpClient> client = m_client;
    try {
        // Session id "abc" gives "/api/v1/auth/qr/sessions/abc/confirm". The POST has no body, and
        // completing without an exception is the only sign of success.
        const QString path = kQrSessionsPath + pathSegment(qrSessionId) + QStringLiteral("/confirm");
        auto task = client->post(path);
        co_await task;
    } catch (...) {
        throw loggedFailure(std::current_exception());
    }
}

const Provider<std::shared_ptr<AuthApi>> authApiProvider(
    QStringLiteral("authApiProvider"), [](Ref& ref) -> std::shared_ptr<AuthApi> {
        return std::make_shared<DioAuthApi>(ref.watch(dioProvider), ref.watch(authApiPathsProvider));
    });

} // namespace velorune
