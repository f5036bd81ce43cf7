// The authentication endpoints: set-up status, first-administrator
// registration, password sign-in, identity, media tokens, sign-out, the
// administrator's password change and the confirmation of QR sign-ins.
// Endpoints that need a session read it from "Authorization: Bearer <token>";
// without a known token they answer 401.

#include "routes.h"
#include "standin_state.h"

#include <QJsonArray>

namespace velorune::standin {
namespace {

// Registration stores this role and the password route compares against it, so both have to use
// the same constant.
const QString kAdmin = QStringLiteral("admin");

// Registration, sign-in, identity and QR answers share this shape, so a member changed here
// changes in all four. The status and the empty library list are constants and don't reflect
// anything stored in the account.
QJsonObject identityJson(const Account& account)
{
    return QJsonObject{
        {QStringLiteral("id"), account.id},
        {QStringLiteral("username"), account.username},
        {QStringLiteral("role"), account.role},
        {QStringLiteral("status"), QStringLiteral("active")},
        {QStringLiteral("libraries"), QJsonArray()},
        {QStringLiteral("transcoding_available"), true},
    };
}

// The token of "Authorization: Bearer <token>"; empty without one.
QString bearerToken(const RouteRequest& request)
{
    const QString header = request.header(QStringLiteral("authorization")).trimmed();
    // The blank belongs to the scheme. "bearer  abc" yields "abc", while "Bearerabc" yields
    // nothing. A bare "Bearer " has lost its blank to the trimming above, so it also counts as
    // having no token.
    const QLatin1String scheme("Bearer ");
    if (!header.startsWith(scheme, Qt::CaseInsensitive))
        return {};
    return header.mid(scheme.size()).trimmed();
}

// Resolves the session anew on each call. A request without a token passes an empty string to the
// lookup, and the caller decides what a missing account means: setup reports it, the other routes
// that call this answer 401.
std::optional<Account> bearerAccount(const RouteRequest& request, const StandinState& state)
{
    return state.accounts.accountForToken(bearerToken(request));
}

Response unauthorized()
{
    return Response::error(401, QStringLiteral("unauthorized"));
}

struct Credentials {
    QString username;
    QString password;
};

// Both members must be strings that are not blank.
std::optional<Credentials> readCredentials(const RouteRequest& request)
{
    const std::optional<QJsonObject> body = request.jsonObject();
    if (!body)
        return std::nullopt;
    // A missing member reads as an undefined value, which fails the isString test below just as a
    // number or null does.
    const QJsonValue username = body->value(QStringLiteral("username"));
    const QJsonValue password = body->value(QStringLiteral("password"));
    if (!username.isString() || !password.isString() || username.toString().trimmed().isEmpty()
        || password.toString().trimmed().isEmpty())
        return std::nullopt;
    // Trimming served only the blank test. The values go on exactly as sent, so outer blanks in a
    // password still count.
    return Credentials{username.toString(), password.toString()};
}

Response credentialsRequired()
{
    return Response::error(400, QStringLiteral("username and password are required"));
}

} // namespace

// The handlers capture nothing: all they share is the StandinState passed in with each request, so
// a token issued by one route is known to the next through state.accounts.
void registerAuthRoutes(Router& router)
{
    router.get(QStringLiteral("/api/v1/auth/setup"), [](const RouteRequest& request, StandinState& state) {
        // No 401 here: a client may ask for the set-up status before it has a session, and a
        // missing account only turns "authenticated" to false.
        const std::optional<Account> account = bearerAccount(request, state);
        QJsonObject answer{
            {QStringLiteral("initialized"), !state.accounts.isEmpty()},
            {QStringLiteral("authenticated"), account.has_value()},
        };
        if (account)
            answer.insert(QStringLiteral("username"), account->username);
        return Response::json(answer);
    });

    router.post(QStringLiteral("/api/v1/auth/register"), [](const RouteRequest& request, StandinState& state) {
        const std::optional<Credentials> credentials = readCredentials(request);
        // The body is judged before the set-up state, so unusable credentials get 400 even on a
        // server that is already initialized.
        if (!credentials)
            return credentialsRequired();
        // Only the first administrator registers; later users are added by an administrator.
        if (!state.accounts.isEmpty())
            return Response::error(409, QStringLiteral("server is already initialized"));
        if (!state.accounts.add(credentials->username, credentials->password, kAdmin))
            return credentialsRequired();
        // The account is read back by the name just added, so the answer shows it as stored. It
        // carries no token: the new administrator still has to sign in through the login route.
        return Response::json(QJsonObject{{QStringLiteral("user"), identityJson(*state.accounts.find(credentials->username))}},
                              201);
    });

    router.post(QStringLiteral("/api/v1/auth/login"), [](const RouteRequest& request, StandinState& state) {
        const std::optional<Credentials> credentials = readCredentials(request);
        if (!credentials)
            return credentialsRequired();
        // A failed check gets one answer whatever the cause, so the client isn't told whether the
        // name or the password was wrong.
        const std::optional<Account> account = state.accounts.verify(credentials->username, credentials->password);
        if (!account)
            return Response::error(401, QStringLiteral("invalid username or password"));
        // The token is issued only after the password check has passed. The client sends it back
        // as the Bearer token of later requests.
        return Response::json(QJsonObject{
            {QStringLiteral("token"), state.accounts.issueToken(account->id)},
            {QStringLiteral("user"), identityJson(*account)},
        });
    });

    router.get(QStringLiteral("/api/v1/auth/me"), [](const RouteRequest& request, StandinState& state) {
        const std::optional<Account> account = bearerAccount(request, state);
        return account ? Response::json(identityJson(*account)) : unauthorized();
    });

    router.get(QStringLiteral("/api/v1/auth/media-token"), [](const RouteRequest& request, StandinState& state) {
        const std::optional<Account> account = bearerAccount(request, state);
        if (!account)
            return unauthorized();
        // The media token comes from its own call, apart from the session token that login issues.
        // The lifetime in the answer is a constant written here, not a value read from
        // state.accounts.
        return Response::json(QJsonObject{
            {QStringLiteral("token"), state.accounts.issueMediaToken(account->id)},
            {QStringLiteral("expires_in"), 300},
        });
    });

    router.post(QStringLiteral("/api/v1/auth/logout"), [](const RouteRequest& request, StandinState& state) {
        // Revoking doubles as the session check, so no account is looked up first: a token that
        // can't be revoked is answered like a missing session.
        return state.accounts.revokeToken(bearerToken(request)) ? Response::empty(204) : unauthorized();
    });

    router.put(QStringLiteral("/api/v1/admin/users/{id}/password"), [](const RouteRequest& request, StandinState& state) {
        const std::optional<Account> account = bearerAccount(request, state);
        if (!account)
            return unauthorized();
        // A missing session gave 401 above; a valid session with another role gets 403, which
        // tells the client that signing in again won't help.
        if (account->role != kAdmin)
            return Response::error(403, QStringLiteral("administrator only"));
        const std::optional<QJsonObject> body = request.jsonObject();
        // An unreadable body becomes a null value here, so the one test below covers bad JSON, a
        // missing member, a wrong type and a blank text.
        const QJsonValue password = body ? body->value(QStringLiteral("password")) : QJsonValue();
        if (!password.isString() || password.toString().trimmed().isEmpty())
            return Response::error(400, QStringLiteral("password is required"));
        // The id comes from the path, so an administrator can change the password of an account
        // other than their own. The password is stored with its outer blanks, matching what login
        // passes on.
        if (!state.accounts.setPassword(request.param(QStringLiteral("id")), password.toString()))
            return Response::error(404, QStringLiteral("user not found"));
        return Response::empty(204);
    });

    router.get(QStringLiteral("/api/v1/auth/qr/sessions/{id}"), [](const RouteRequest& request, StandinState& state) {
        const std::optional<Account> account = bearerAccount(request, state);
        if (!account)
            return unauthorized();
        const std::optional<QrSession> session = state.accounts.qrSession(request.param(QStringLiteral("id")));
        if (!session)
            return Response::error(404, QStringLiteral("qr session not found"));
        // "Target" and "Identity" start with a capital, unlike the other keys; JSON keys are
        // case-sensitive, so clients depend on this spelling. The identity is that of the caller,
        // not of whoever confirmed the session.
        return Response::json(QJsonObject{
            {QStringLiteral("Target"), QJsonObject{{QStringLiteral("server_name"), session->serverName},
                                                   {QStringLiteral("server_url"), session->serverUrl}}},
            {QStringLiteral("Identity"), identityJson(*account)},
            {QStringLiteral("confirmed"), !session->confirmedBy.isEmpty()},
        });
    });

    router.post(QStringLiteral("/api/v1/auth/qr/sessions/{id}/confirm"),
                [](const RouteRequest& request, StandinState& state) {
                    const std::optional<Account> account = bearerAccount(request, state);
                    if (!account)
                        return unauthorized();
                    const QString id = request.param(QStringLiteral("id"));
                    // Existence is tested first so that a refusal by confirmQrSession below can be
                    // reported as 409, already confirmed, and not be mixed up with an unknown id.
                    if (!state.accounts.qrSession(id))
                        return Response::error(404, QStringLiteral("qr session not found"));
                    if (!state.accounts.confirmQrSession(id, account->id))
                        return Response::error(409, QStringLiteral("qr session already confirmed"));
                    return Response::empty(204);
                });
}

} // namespace velorune::standin
