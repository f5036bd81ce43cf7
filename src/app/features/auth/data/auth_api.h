#pragma once

#include "features/auth/data/auth_api_records.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace velorune {

// The server's authentication endpoints. Every operation throws ApiError: with
// the HTTP status when the server refused (401: credentials or token refused),
// without one when no answer came or the answer did not read.
//
// Note the argument order of the credential operations: password first, then
// the user name.
class AuthApi {
public:
    virtual ~AuthApi() = default;

    // Whether the server has been set up, asked without the stored session.
    virtual QCoro::Task<AuthStatus> fetchStatus() = 0;

    // Password sign-in, without the stored session.
    virtual QCoro::Task<AuthResult> submitCredentials(QString password, QString username) = 0;

    // Creates the first administrator; the answer is not read.
    virtual QCoro::Task<void> registerAdmin(QString password, QString username) = 0;

    // The identity of the stored session's token.
    virtual QCoro::Task<AuthIdentity> fetchCurrentIdentity() = 0;

    // The identity of the given token, without the stored session.
    virtual QCoro::Task<AuthIdentity> fetchIdentityWithToken(QString token) = 0;

    // A short-lived token for media URLs, for the stored session.
    virtual QCoro::Task<QString> fetchMediaToken() = 0;

    // Ends the token's session on the server; a missing or blank token is not sent.
    virtual QCoro::Task<void> logout(std::optional<QString> token) = 0;

    // An administrator sets a user's password. Not logged.
    virtual QCoro::Task<void> changePassword(QString newPassword, QString userId) = 0;

    // What a QR sign-in shown on another device asks to confirm.
    virtual QCoro::Task<QRLoginConfirmation> fetchQRLoginConfirmation(QString qrSessionId) = 0;

    // Confirms that QR sign-in with the stored session.
    virtual QCoro::Task<void> confirmQRLogin(QString qrSessionId) = 0;
};

} // namespace velorune
