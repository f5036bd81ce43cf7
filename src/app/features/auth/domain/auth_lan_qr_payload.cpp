/*
 * Converts a login QR code between its JSON text and AuthLanQrPayload, and derives the confirm
 * code from a challenge. The overloads without a time pass in the current clock, so expiry and the
 * written creation time depend on one argument. Parsing checks the kind, the identity, the
 * callback, the key and then the age, and the first failure decides the message shown.
 */
#include "features/auth/domain/auth_lan_qr_payload.h"

#include "core/util/errors.h"
#include "core/util/json_read.h"
#include "core/util/text_codec.h"
#include "core/util/text_parse.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cstdint>

namespace velorune {
namespace {

// Both tags are shared by every device that takes part: changing one makes the
// codes on the two devices differ.
constexpr char kStandardTag[] = "velorune-qr-v1";
constexpr char kPhotoTag[] = "velorune-photo-qr-v1";
// The terminating zero counts in sizeof, hence the minus 1. The build stops when an edit changes a
// tag's length, but not when it swaps one character for another.
static_assert(sizeof(kStandardTag) - 1 == 14);
static_assert(sizeof(kPhotoTag) - 1 == 20);

const QString kNotAuthorizeCode = QStringLiteral("不是 Velorune 扫码登录二维码。");
const QString kMissingIdOrChallenge = QStringLiteral("二维码缺少授权 ID 或挑战值。");
const QString kInvalidCallback = QStringLiteral("二维码中的局域网回调地址无效。");
const QString kMissingPublicKey = QStringLiteral("二维码缺少临时公钥。");
const QString kExpired = QStringLiteral("二维码已过期，请在登录设备重新生成。");

QString trimmedText(const QJsonObject& object, const char* key)
{
    return trimText(readText(object.value(QLatin1StringView(key))).value_or(QString()));
}

// Jenkins one-at-a-time over the lower-case hex SHA-256 of tag + challenge.
QString confirmCode(const char* tag, const QString& challenge)
{
    const QString text = QLatin1StringView(tag) + challenge;
    const QByteArray hex = sha256Hex(text.toUtf8()).toLatin1();
    // Unsigned 32-bit arithmetic wraps on overflow, and the result relies on it: a wider type
    // would give other codes. A first byte 'a' (97) takes h to 97, then 99425, then 98928.
    std::uint32_t h = 0;
    for (const char byte : hex) {
        h += static_cast<std::uint8_t>(byte);
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    // Keeps the low 30 bits; a result of 0 then becomes 1, giving the code 100001.
    h &= 0x3fffffffu;
    if (h == 0)
        h = 1;
    // The remainder is 0 to 899999, so the sum always has six digits: 899999 gives 999999, and
    // 900000 wraps round to 100000.
    return QString::number(h % 900000u + 100000u);
}

} // namespace

AuthLanQrPayload AuthLanQrPayload::parse(const QString& text)
{
    return parse(text, QDateTime::currentMSecsSinceEpoch());
}

AuthLanQrPayload AuthLanQrPayload::parse(const QString& text, qint64 nowMs)
{
    // Broken JSON yields a null document, which is not an object either, so it ends in the same
    // message as a code of a foreign type.
    const QJsonDocument document = QJsonDocument::fromJson(trimText(text).toUtf8());
    if (!document.isObject() || !isSupportedType(document.object().value(QLatin1StringView("type"))))
        throw FormatError(kNotAuthorizeCode);
    const QJsonObject json = document.object();

    AuthLanQrPayload payload;
    payload.id = trimmedText(json, "id");
    payload.challenge = trimmedText(json, "challenge");
    payload.publicKey = trimmedText(json, "public_key");
    payload.callbackUrl = trimmedText(json, "callback_url");

    if (payload.id.isEmpty() || payload.challenge.isEmpty())
        throw FormatError(kMissingIdOrChallenge);
    // Strict mode refuses malformed text instead of repairing it. The host check is needed as
    // well, because a relative text such as "/authorize" is a valid URL without a host.
    const QUrl callback(payload.callbackUrl, QUrl::StrictMode);
    if (!callback.isValid() || callback.host().isEmpty())
        throw FormatError(kInvalidCallback);
    if (payload.publicKey.isEmpty())
        throw FormatError(kMissingPublicKey);

    // A missing or unreadable time becomes 0, and such a code is not checked for age. With a time,
    // an age of exactly 120000 ms still passes and 120001 ms is expired.
    const qint64 createdAt = parseIntText(trimmedText(json, "created_at")).value_or(0);
    if (createdAt > 0 && nowMs - createdAt > kLifetimeMs)
        throw FormatError(kExpired);

    if (const auto deviceName = readText(json.value(QLatin1StringView("device_name")))) {
        // A blank name is no name: the dialogs then show their fallback.
        if (const QString trimmed = trimText(*deviceName); !trimmed.isEmpty())
            payload.deviceName = trimmed;
    }
    // Zero and negative times stay unset, so toJson writes its own `nowMs` for them.
    if (createdAt >= 1)
        payload.createdAt = createdAt;
    return payload;
}

bool AuthLanQrPayload::isSupportedType(const QJsonValue& value)
{
    const auto text = readText(value);
    if (!text)
        return false;
    const QString type = trimText(*text);
    return type == kType || type == QLatin1StringView("velorune-photo-authorize")
        || type == QLatin1StringView("velorune-player-authorize");
}

OrderedJsonObject AuthLanQrPayload::toJson() const
{
    return toJson(QDateTime::currentMSecsSinceEpoch());
}

OrderedJsonObject AuthLanQrPayload::toJson(qint64 nowMs) const
{
    OrderedJsonObject json{
        {QStringLiteral("type"), QString(kType)},
        {QStringLiteral("id"), id},
        {QStringLiteral("challenge"), challenge},
        {QStringLiteral("callback_url"), callbackUrl},
        {QStringLiteral("public_key"), publicKey},
    };
    if (deviceName && !deviceName->isEmpty())
        json.insert(QStringLiteral("device_name"), *deviceName);
    json.insert(QStringLiteral("created_at"), createdAt.value_or(nowMs));
    return json;
}

QString confirmCodeForChallenge(const QString& challenge)
{
    return confirmCode(kStandardTag, challenge);
}

QString confirmCodeForPhotoChallenge(const QString& challenge)
{
    return confirmCode(kPhotoTag, challenge);
}

} // namespace velorune
