/*
 * Parses one sign-in message from the NAS and sorts it by its "reqid" into a key answer, a login
 * answer or none. Binary messages are decoded and then take the text path, so both follow the same
 * rules. A refused login is not an exception: it comes back as a FnosLoginAnswer with a text for
 * the user, while unreadable input and a key answer without a key are thrown. No state is kept, so
 * matching an answer to the stage of the exchange is up to the caller.
 */
#include "core/network/nas/fnos_sign_in_messages.h"

#include "core/network/nas/fnos_auth_exception.h"
#include "core/util/errors.h"
#include "core/util/json_read.h"
#include "core/util/text_codec.h"

#include <QJsonObject>

namespace velorune {
namespace {

const QString kKeyRequestId = QStringLiteral("get_key");
const QString kLoginRequestId = QStringLiteral("do_login");

constexpr qint64 kWrongPassword = 131072;
constexpr qint64 kUnknownUser = 131073;
constexpr qint64 kAddressBlocked = 131089;
constexpr qint64 kTwoFactor = 135168;
constexpr qint64 kEncryptionRejected = 8192;

// The text of a JSON value (none for absent or null).
std::optional<QString> textOf(const QJsonObject& object, const QString& key)
{
    return readText(object.value(key));
}

// The failure text of a login answer that gave no usable token.
QString rejectionText(const QJsonObject& message, const std::optional<qint64>& errnoCode)
{
    // An absent number equals none of these constants and falls through to the texts further down.
    if (errnoCode == kWrongPassword)
        return QStringLiteral("fnOS: 用户名或密码错误");
    if (errnoCode == kUnknownUser)
        return QStringLiteral("fnOS: 用户名不存在");
    if (errnoCode == kAddressBlocked)
        return QStringLiteral("fnOS: 当前IP已被临时封禁，请稍后再试");
    // The flag counts by itself, so an answer without an error number, or with an unlisted one,
    // still names two-factor sign-in.
    if (errnoCode == kTwoFactor || isJsonTrue(message.value(QStringLiteral("isBindTwofaSecret"))))
        return QStringLiteral("fnOS: 账号开启了二次验证(2FA)，暂不支持无感登录");
    if (errnoCode == kEncryptionRejected)
        return QStringLiteral("fnOS: 协议加密验证失败 (errno: 8192)");
    // A blank text would show the user an empty failure.
    for (const QString& key : {QStringLiteral("errmsg"), QStringLiteral("msg"), QStringLiteral("message")}) {
        // Only the test is trimmed; the text goes out as sent. A blank "errmsg" beside a "msg" of
        // "busy" gives "busy".
        if (const auto text = textOf(message, key); text && !text->trimmed().isEmpty())
            return *text;
    }
    if (!errnoCode)
        return QStringLiteral("fnOS 认证失败，请检查账号密码");
    return QStringLiteral("fnOS 认证失败 (errno: ") + QString::number(*errnoCode) + QLatin1Char(')');
}

FnosKeyAnswer readKeyAnswer(const QJsonObject& message)
{
    const std::optional<QString> publicKey = textOf(message, QStringLiteral("pub"));
    if (!publicKey || publicKey->isEmpty())
        throw FnosAuthException(QStringLiteral("Failed to retrieve RSA public key from fnOS."));
    return FnosKeyAnswer{.publicKey = *publicKey, .si = textOf(message, QStringLiteral("si"))};
}

FnosLoginAnswer readLoginAnswer(const QJsonObject& message)
{
    const QJsonValue errnoValue = message.value(QStringLiteral("errno"));
    FnosLoginAnswer answer;
    answer.errnoCode = isJsonInt(errnoValue) ? std::optional<qint64>(errnoValue.toInteger()) : std::nullopt;
    answer.resultWord = textOf(message, QStringLiteral("result"));

    const QJsonValue data = message.value(QStringLiteral("data"));
    // The token fields may sit inside "data" or beside it; without a "data" object both lookups
    // below read the message itself.
    const QJsonObject body = data.isObject() ? data.toObject() : message;
    const auto tokenOf = [&](const QString& key) {
        // An empty text is still a text, so one found in "data" is returned and the outer member
        // is not consulted.
        if (auto text = textOf(body, key))
            return text;
        return textOf(message, key);
    };
    const std::optional<QString> token = tokenOf(QStringLiteral("token"));
    // A token is accepted even beside another error number; only 131072 overrides it. Either the
    // result or the rejection is filled, not both.
    if (token && !token->isEmpty() && answer.errnoCode != kWrongPassword)
        answer.result = FnosAuthResult{.token = *token, .longToken = tokenOf(QStringLiteral("longToken"))};
    else
        answer.rejection = rejectionText(message, answer.errnoCode);
    return answer;
}

} // namespace

FnosSignInMessage readFnosSignInMessage(const QString& text)
{
    const std::optional<QJsonValue> value = parseJsonValue(text);
    if (!value)
        throw FormatError(QStringLiteral("fnOS sent a message that is not JSON"));
    if (!value->isObject())
        return std::monostate{};
    const QJsonObject message = value->toObject();
    // A missing "reqid" reads as empty text, which matches neither id and ends as monostate.
    const QString requestId = textOf(message, QStringLiteral("reqid")).value_or(QString());
    if (requestId == kKeyRequestId)
        return readKeyAnswer(message);
    if (requestId == kLoginRequestId)
        return readLoginAnswer(message);
    return std::monostate{};
}

FnosSignInMessage readFnosSignInBinaryMessage(QByteArrayView bytes)
{
    const std::optional<QString> text = decodeUtf8Strict(bytes);
    if (!text)
        throw FormatError(QStringLiteral("fnOS sent a binary message that is not UTF-8"));
    return readFnosSignInMessage(*text);
}

} // namespace velorune
