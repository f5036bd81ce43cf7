#pragma once

// The refusals of a LAN authorisation callback and the checks that produce
// them.

#include "core/util/errors.h"
#include "core/util/ordered_json.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace velorune {

// One refusal: the HTTP status to answer with, a code, the member at fault and
// a detail text. Returned by the validator and thrown by the envelope reader.
class QrAuthorizationFailure : public AppException {
public:
    QrAuthorizationFailure(int statusCode, QString error, std::optional<QString> field = std::nullopt,
                           std::optional<QString> detail = std::nullopt);

    int statusCode() const noexcept { return m_statusCode; }
    const QString& error() const noexcept { return m_error; }
    const std::optional<QString>& field() const noexcept { return m_field; }
    const std::optional<QString>& detail() const noexcept { return m_detail; }

    // {"error", "field" when present, "detail" when present}.
    OrderedJsonObject toJson() const;
    // The detail when present, else the code (also message()).
    QString text() const { return message(); }

    bool operator==(const QrAuthorizationFailure& other) const
    {
        return m_statusCode == other.m_statusCode && m_error == other.m_error && m_field == other.m_field
            && m_detail == other.m_detail;
    }

private:
    int m_statusCode;
    QString m_error;
    std::optional<QString> m_field;
    std::optional<QString> m_detail;
};

// Checks a callback body against the open authorisation, in a fixed order:
// expiry (410 "expired"), id (409 "authorization_mismatch"), challenge (409
// "challenge_mismatch"), a confirm code and an envelope being present (400
// "missing_field"), and the confirm code being the standard or the photo code
// of the challenge (400 "confirm_code_mismatch").
struct QrAuthorizationValidator {
    QString expectedId;
    QString expectedChallenge;
    std::optional<QDateTime> expiresAt;

    std::optional<QrAuthorizationFailure> validate(const QJsonObject& body) const;
    std::optional<QrAuthorizationFailure> validate(const QJsonObject& body, const QDateTime& now) const;
};

} // namespace velorune
