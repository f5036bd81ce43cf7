// The server's answers to the sign-in requests (set-up status, password
// sign-in, who the token belongs to, the QR sign-in confirmation, the media
// token) and the stored session they become. Each reader returns a value or
// throws ApiError; a stored session reads back as itself.

#include "fuzz_app_support.h"
#include "fuzz_support.h"

#include "core/network/api_error.h"
#include "features/auth/data/auth_api_records.h"
#include "features/auth/domain/auth_session.h"

#include <QJsonDocument>

using namespace velorune;

namespace {

template <typename Read> void readOrApiError(Read read)
{
    try {
        read();
    } catch (const ApiError&) {
    }
}

void checkSession(const QJsonObject& json)
{
    const std::optional<AuthSession> session = AuthSession::fromJson(json);
    if (!session)
        return;
    FUZZ_CHECK(!session->token.trimmed().isEmpty() && !session->username.trimmed().isEmpty());
    const QJsonDocument stored = QJsonDocument::fromJson(session->toJson().toCompactJson());
    FUZZ_CHECK(stored.isObject());
    const std::optional<AuthSession> again = AuthSession::fromJson(stored.object());
    FUZZ_CHECK(again == session, QStringLiteral("the stored session of %1 reads back otherwise").arg(session->username));
}

void checkAnswers(const QJsonValue& body)
{
    readOrApiError([&] { (void)AuthStatus::fromJson(body); });
    readOrApiError([&] {
        const AuthResult result = AuthResult::fromJson(body, QStringLiteral("submitted"));
        FUZZ_CHECK(!result.token.trimmed().isEmpty());
    });
    readOrApiError([&] {
        const AuthIdentity identity = AuthIdentity::fromJson(body);
        FUZZ_CHECK(!identity.id.isEmpty() && !identity.username.isEmpty());
    });
    readOrApiError([&] { (void)QRLoginConfirmation::fromJson(body); });
    readOrApiError([&] { FUZZ_CHECK(!readMediaToken(body).trimmed().isEmpty()); });
    if (body.isObject())
        checkSession(body.toObject());
}

} // namespace

VELORUNE_FUZZ_SERVER_JSON(checkAnswers)
