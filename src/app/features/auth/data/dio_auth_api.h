#pragma once

#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/state/provider.h"
#include "features/auth/data/auth_api.h"
#include "features/auth/data/auth_api_paths.h"

#include <memory>

namespace velorune {

// The authentication endpoints over the shared HTTP client, whose interceptor
// adds the stored session's token unless a request carries the extra
// "skip_authentication". Every failure is written to the diagnostics log
// (auth/operation_failed; changePassword excepted) and thrown as ApiError.
class DioAuthApi final : public AuthApi {
public:
    DioAuthApi(std::shared_ptr<HttpClient> client, AuthApiPaths paths = {});

    QCoro::Task<AuthStatus> fetchStatus() override;
    QCoro::Task<AuthResult> submitCredentials(QString password, QString username) override;
    QCoro::Task<void> registerAdmin(QString password, QString username) override;
    QCoro::Task<AuthIdentity> fetchCurrentIdentity() override;
    QCoro::Task<AuthIdentity> fetchIdentityWithToken(QString token) override;
    QCoro::Task<QString> fetchMediaToken() override;
    QCoro::Task<void> logout(std::optional<QString> token) override;
    QCoro::Task<void> changePassword(QString newPassword, QString userId) override;
    QCoro::Task<QRLoginConfirmation> fetchQRLoginConfirmation(QString qrSessionId) override;
    QCoro::Task<void> confirmQRLogin(QString qrSessionId) override;

private:
    // Operations copy these before their first wait, so a request in flight
    // outlives the API object without touching it.
    std::shared_ptr<HttpClient> m_client;
    AuthApiPaths m_paths;
};

extern const Provider<std::shared_ptr<AuthApi>> authApiProvider;

} // namespace velorune
