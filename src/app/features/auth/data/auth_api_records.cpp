/*
 * Turns decoded JSON bodies into the authentication records. Required members are checked strictly
 * and end in an ApiError, while optional ones fall back to an empty or default value. The readers
 * build on each other: a sign-in answer is also read as an identity, with a failure there
 * tolerated, and an identity reads its libraries one by one and drops those that do not fit. Text
 * that is taken over is mostly trimmed on the way.
 */
#include "features/auth/data/auth_api_records.h"

#include "core/network/api_error.h"
#include "core/util/json_read.h"
#include "core/util/text_parse.h"

#include <QJsonArray>
#include <QJsonObject>

namespace velorune {
namespace {

const QString kInvalidStatus = QStringLiteral("服务器返回了无效的初始化状态");
const QString kInvalidLoginSession = QStringLiteral("服务器返回了无效的登录会话");
const QString kMissingLoginToken = QStringLiteral("服务器未返回登录令牌");
const QString kInvalidIdentity = QStringLiteral("服务器返回了无效的账户信息");
const QString kIdentityWithoutIdOrName = QStringLiteral("服务器返回的账户缺少 ID 或用户名");
const QString kInvalidMediaToken = QStringLiteral("媒体访问令牌无效");
const QString kInvalidQrRequest = QStringLiteral("二维码登录请求无效");
const QString kInvalidQrConfirmation = QStringLiteral("二维码登录确认信息无效");

// "username" when it is a string, else the "user" object's "username" when
// that is one. Not trimmed.
std::optional<QString> readUsername(const QJsonObject& body)
{
    const QJsonValue direct = body.value(QLatin1String("username"));
    // A string here wins even when it is empty: {"username": "", "user": {"username": "ann"}}
    // gives the empty string, not "ann".
    if (direct.isString())
        return direct.toString();
    const QJsonValue user = body.value(QLatin1String("user"));
    if (user.isObject()) {
        const QJsonValue nested = user.toObject().value(QLatin1String("username"));
        if (nested.isString())
            return nested.toString();
    }
    return std::nullopt;
}

// Trimmed text form of a member; empty when absent or null.
QString trimmedText(const QJsonObject& object, JsonKeys keys)
{
    return trimText(readText(object, keys).value_or(QString()));
}

} // namespace

std::optional<AuthLibraryIdentity> AuthLibraryIdentity::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    AuthLibraryIdentity library{
        .id = trimmedText(object, {"id"}),
        .name = trimmedText(object, {"name"}),
        .permission = trimmedText(object, {"permission"}),
        .kind = trimmedText(object, {"kind"}),
    };
    if (library.id.isEmpty() || library.name.isEmpty())
        return std::nullopt;
    return library;
}

AuthIdentity AuthIdentity::fromJson(const QJsonValue& json)
{
    QJsonValue body = json;
    // {"user": {"id": "7"}} is read from the inner object. When "user" is plain text, the outer
    // object is read instead.
    if (body.isObject()) {
        const QJsonValue user = body.toObject().value(QLatin1String("user"));
        if (user.isObject())
            body = user;
    }
    if (!body.isObject())
        throw ApiError(kInvalidIdentity);
    const QJsonObject object = body.toObject();

    AuthIdentity identity;
    const std::optional<QJsonValue> id = firstPresent(object, {"id", "user_id"});
    // Unlike a library's id, a number is not turned into text: {"id": 7} leaves the id empty and
    // fails the check below.
    if (id && id->isString())
        identity.id = trimText(id->toString());
    identity.username = trimText(readStringValue(object.value(QLatin1String("username"))).value_or(QString()));
    if (identity.id.isEmpty() || identity.username.isEmpty())
        throw ApiError(kIdentityWithoutIdOrName);

    identity.role = trimText(readStringValue(object.value(QLatin1String("role"))).value_or(QString()));
    identity.status = trimText(readStringValue(object.value(QLatin1String("status"))).value_or(QString()));
    const QJsonValue libraries = object.value(QLatin1String("libraries"));
    if (libraries.isArray()) {
        for (const QJsonValue& element : libraries.toArray()) {
            // An element that does not read is left out without failing the identity; the others
            // keep their order.
            if (auto library = AuthLibraryIdentity::fromJson(element))
                identity.libraries.append(std::move(*library));
        }
    }
    const QJsonValue transcoding = object.value(QLatin1String("transcoding_available"));
    // Only a JSON false turns this off. A missing member or the text "false" counts as available.
    identity.transcodingAvailable = transcoding.isBool() ? transcoding.toBool() : true;
    return identity;
}

AuthStatus AuthStatus::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        throw ApiError(kInvalidStatus);
    const QJsonObject object = json.toObject();
    const std::optional<QJsonValue> initialized =
        firstPresent(object, {"initialized", "is_initialized", "setup_complete", "configured"});
    // Must be a real boolean; 1 or "true" is refused, because the sign-in chooses between login
    // and registration by this value.
    if (!initialized || !initialized->isBool())
        throw ApiError(kInvalidStatus);
    const std::optional<QJsonValue> authenticated = firstPresent(object, {"authenticated", "is_authenticated"});
    // The other members are lenient: anything but a JSON true reads as not authenticated.
    return AuthStatus{
        .initialized = initialized->toBool(),
        .authenticated = authenticated && authenticated->isBool() && authenticated->toBool(),
        .username = readUsername(object),
    };
}

AuthResult AuthResult::fromJson(const QJsonValue& json, const QString& submittedUsername)
{
    if (!json.isObject())
        throw ApiError(kInvalidLoginSession);
    const QJsonObject object = json.toObject();

    std::optional<QJsonValue> token = firstPresent(object, {"token", "access_token", "session_token"});
    // The nested session is looked at only when no top-level key was found. A top-level token of
    // the wrong type, such as 5, therefore fails below even if "session" holds a usable one.
    if (!token) {
        const QJsonValue session = object.value(QLatin1String("session"));
        if (session.isObject())
            token = session.toObject().value(QLatin1String("token"));
    }
    if (!token || !token->isString() || isBlank(token->toString()))
        throw ApiError(kMissingLoginToken);

    AuthResult result;
    result.token = trimText(token->toString());
    const QString username = trimText(readUsername(object).value_or(QString()));
    // The submitted name is taken as passed in, without trimming.
    result.username = username.isEmpty() ? submittedUsername : username;
    // {"token": "abc"} is enough for a sign-in: the identity reader throws for the missing id and
    // name, and the result goes out without an identity.
    try {
        result.identity = AuthIdentity::fromJson(json);
    } catch (const ApiError&) {
        // A sign-in answer need not describe the user.
    }
    return result;
}

QRLoginConfirmation QRLoginConfirmation::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        throw ApiError(kInvalidQrRequest);
    const QJsonObject object = json.toObject();
    const std::optional<QJsonValue> target = firstPresent(object, {"Target", "target"});
    const std::optional<QJsonValue> identity = firstPresent(object, {"Identity", "identity"});
    // The identity has to be an object for the request to count as valid, but nothing from it is
    // passed on.
    if (!target || !target->isObject() || !identity || !identity->isObject())
        throw ApiError(kInvalidQrConfirmation);
    const QJsonObject targetObject = target->toObject();
    return QRLoginConfirmation{
        .serverName = trimmedText(targetObject, {"server_name"}),
        .serverUrl = trimmedText(targetObject, {"server_url"}),
    };
}

QString readMediaToken(const QJsonValue& json)
{
    // A body that is not an object, a token that is not text and a blank token all end at the one
    // throw below.
    if (json.isObject()) {
        const QJsonValue token = json.toObject().value(QLatin1String("token"));
        if (token.isString() && !isBlank(token.toString()))
            return trimText(token.toString());
    }
    throw ApiError(kInvalidMediaToken);
}

} // namespace velorune
