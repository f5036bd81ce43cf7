#pragma once

#include "core/config/server_config.h"
#include "core/network/nas/fnos_auth_result.h"
#include "core/state/provider.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velorune {

class AuthController;
class FnosCredentialStore;
class Ref;

// What the login form submits.
struct SignInRequest {
    QString lanText;    // the LAN field, trimmed
    bool lanHttps = false;
    QString publicText; // the public field, trimmed
    bool publicHttps = false;
    // The addresses to configure, as the form normalised them.
    QString internalBaseUrl;
    std::optional<QString> externalBaseUrl;
    QString username;   // trimmed
    QString password;   // as typed
};

// The sign-in behind the login form: a NAS sign-in first where the typed
// address is a NAS (its credentials stored for the silent refresh), then the
// addresses configured with the NAS token, retried once after a fresh NAS
// sign-in when that fails, then a fresh look at whether the server is
// initialised, and the sign-in, or the first administrator's registration.
//
// Fails with the failure of the step that failed; the signed-in state is
// published by the authentication controller.
class SignInService {
public:
    using NasAuthenticate =
        std::function<QCoro::Task<FnosAuthResult>(QString host, QString password, QString username)>;

    struct Dependencies {
        // The server configuration now; none while it is not loaded.
        std::function<std::optional<ServerConfig>()> currentConfig;
        std::function<std::shared_ptr<AuthController>()> authController;
        std::shared_ptr<FnosCredentialStore> credentials;
        NasAuthenticate authenticateNas;
    };

    explicit SignInService(Dependencies dependencies);

    QCoro::Task<void> signIn(SignInRequest request) const;

private:
    // Signs in to the NAS and stores the credentials; gives the NAS token.
    QCoro::Task<QString> signInToNas(QString host, QString username, QString password) const;

    Dependencies m_dependencies;
};

// The dependencies bound to the application's providers (the server
// configuration, the authentication controller, fnosCredentialStoreProvider
// and fnosAuthClientProvider); tests replace parts of them.
SignInService::Dependencies signInServiceDependencies(Ref& ref);

extern const Provider<std::shared_ptr<SignInService>> signInServiceProvider;

} // namespace velorune
