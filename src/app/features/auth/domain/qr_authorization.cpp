/*
 * Checks the JSON body of an authorisation callback against the expected id, challenge and expiry.
 * The validator returns the first refusal it meets, or none when the body passes, and the refusal
 * can write itself as JSON.
 */
#include "features/auth/domain/qr_authorization.h"

#include "core/util/json_read.h"
#include "features/auth/domain/auth_lan_qr_payload.h"

namespace velorune {

// The base class is initialised first, so it copies the detail or the code before the member
// initialisers move them away.
QrAuthorizationFailure::QrAuthorizationFailure(int statusCode, QString error, std::optional<QString> field,
                                               std::optional<QString> detail)
    : AppException(detail ? *detail : error)
    , m_statusCode(statusCode)
    , m_error(std::move(error))
    , m_field(std::move(field))
    , m_detail(std::move(detail))
{
}

OrderedJsonObject QrAuthorizationFailure::toJson() const
{
    OrderedJsonObject json{{QStringLiteral("error"), m_error}};
    if (m_field)
        json.insert(QStringLiteral("field"), *m_field);
    if (m_detail)
        json.insert(QStringLiteral("detail"), *m_detail);
    return json;
}

std::optional<QrAuthorizationFailure> QrAuthorizationValidator::validate(const QJsonObject& body) const
{
    return validate(body, QDateTime::currentDateTimeUtc());
}

std::optional<QrAuthorizationFailure> QrAuthorizationValidator::validate(const QJsonObject& body,
                                                                        const QDateTime& now) const
{
    const auto text = [&body](const char* key) { return readText(body.value(QLatin1StringView(key))); };

    // The moment of expiry itself already counts as expired. Without an expiry time this check is
    // skipped.
    if (expiresAt && !(now < *expiresAt))
        return QrAuthorizationFailure(410, QStringLiteral("expired"));
    // The member is compared as an optional, so a missing id is a mismatch even if the expected id
    // were empty.
    if (text("id") != expectedId)
        return QrAuthorizationFailure(409, QStringLiteral("authorization_mismatch"), QStringLiteral("id"));
    if (text("challenge") != expectedChallenge)
        return QrAuthorizationFailure(409, QStringLiteral("challenge_mismatch"), QStringLiteral("challenge"));
    const QString confirmCode = text("confirm_code").value_or(QString());
    if (confirmCode.isEmpty())
        return QrAuthorizationFailure(400, QStringLiteral("missing_field"), QStringLiteral("confirm_code"));
    if (text("encrypted").value_or(QString()).isEmpty())
        return QrAuthorizationFailure(400, QStringLiteral("missing_field"), QStringLiteral("encrypted"));
    // Both codes are derived from the expected challenge, which the body's challenge is known to
    // equal by now. Either one is enough.
    if (confirmCode != confirmCodeForChallenge(expectedChallenge)
        && confirmCode != confirmCodeForPhotoChallenge(expectedChallenge))
        return QrAuthorizationFailure(400, QStringLiteral("confirm_code_mismatch"), QStringLiteral("confirm_code"));
    return std::nullopt;
}

} // namespace velorune
