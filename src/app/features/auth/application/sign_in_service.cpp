/*
 * Runs a sign-in as one chain of coroutines. nasHostFor decides from the typed text and the
 * current configuration whether a NAS comes first, signInToNas gets a token from it, and signIn
 * passes that token on while the server addresses are configured. Only then is the server asked
 * whether it is initialized, because the answer must come from the address just configured. The
 * service keeps no state between calls besides its dependencies; the configuration and the
 * controller are looked up anew for each sign-in.
 */
#include "features/auth/application/sign_in_service.h"

#include "core/config/server_config_controller.h"
#include "core/config/server_url.h"
#include "core/network/nas/fnos_auth_client.h"
#include "core/network/nas/fnos_connect_resolver.h"
#include "features/auth/application/auth_controller.h"
#include "features/auth/data/fnos_credential_store.h"

#include <QStringList>

namespace velorune {
namespace {

// Takes the client by value, so the coroutine's own frame keeps it alive until the answer arrives.
QCoro::Task<FnosAuthResult> authenticateWith(std::shared_ptr<FnosAuthClient> client, QString host, QString password,
                                             QString username)
{
    auto signingIn = client->authenticate(std::move(host), std::move(password), std::move(username));
    FnosAuthResult result = co_await signingIn;
    co_return result;
}

// The NAS to sign in to first, when there is one. The NAS is signed in to
// only when the typed address is a NAS (an identifier, a relay address, or
// the current NAS's own address): a NAS must not receive the credentials of
// another server.
std::optional<QString> nasHostFor(const SignInRequest& request, const std::optional<ServerConfig>& config)
{
    const bool lanIsNas = FnosConnectResolver::isFnosIdentifier(request.lanText);
    const bool publicIsNas = FnosConnectResolver::isFnosIdentifier(request.publicText);
    bool typedCurrentNas = false;
    if (config && config->isFnos()) {
        const QStringList own = config->endpointUrls();
        // The stored endpoints are compared as text, so the typed address must first get the same
        // normal form, with the scheme chosen in the form. A field that gives no normalized
        // address matches nothing.
        const std::optional<QString> typedLan = tryNormalizeServerAddress(request.lanText, request.lanHttps);
        const std::optional<QString> typedPublic = tryNormalizeServerAddress(request.publicText, request.publicHttps);
        typedCurrentNas = (typedLan && own.contains(*typedLan)) || (typedPublic && own.contains(*typedPublic));
    }
    if (!lanIsNas && !publicIsNas && !typedCurrentNas)
        return std::nullopt;
    // When both fields hold an identifier, the LAN one wins.
    if (lanIsNas)
        return request.lanText;
    if (publicIsNas)
        return request.publicText;
    // From here on the user typed an address of the current NAS. Its stored identifier is
    // preferred, and the base URL serves when there is none.
    if (config && config->fnosId && !config->fnosId->isEmpty())
        return *config->fnosId;
    if (config && config->isFnos())
        return config->baseUrl;
    return std::nullopt;
}

} // namespace

SignInService::SignInService(Dependencies dependencies)
    : m_dependencies(std::move(dependencies))
{
}

QCoro::Task<QString> SignInService::signInToNas(QString host, QString username, QString password) const
{
    // The password comes before the user name here, the reverse of this method's own parameters.
    // Both are QString, so a swap would still compile.
    auto authenticating = m_dependencies.authenticateNas(host, password, username);
    const FnosAuthResult result = co_await authenticating;
    QString token = result.token;
    if (result.token.isEmpty() && result.longToken)
        token = *result.longToken;
    // Reached only when the NAS sign-in did not throw, so refused credentials do not replace the
    // stored ones.
    auto writing = m_dependencies.credentials->write(FnosCredentials{host, username, password});
    co_await writing;
    co_return token;
}

QCoro::Task<void> SignInService::signIn(SignInRequest request) const
{
    const std::shared_ptr<AuthController> auth = m_dependencies.authController();
    const std::optional<ServerConfig> config = m_dependencies.currentConfig();
    // Without a NAS sign-in the token already in the configuration is used again.
    std::optional<QString> fnosToken = config ? config->fnosToken : std::nullopt;
    const std::optional<QString> nasHost = nasHostFor(request, config);

    if (nasHost) {
        auto nas = signInToNas(*nasHost, request.username, request.password);
        fnosToken = co_await nas;
    }
    // A coroutine cannot co_await inside a catch handler, so the handler only leaves this flag
    // false and the retry runs after it.
    bool configured = false;
    try {
        auto configuring = auth->configureServerAddresses(request.internalBaseUrl, request.externalBaseUrl, fnosToken);
        co_await configuring;
        configured = true;
    } catch (...) {
        // Rethrowing here also means that nasHost has a value wherever the retry below
        // dereferences it.
        if (!nasHost)
            throw;
    }
    if (!configured) {
        // A fresh NAS sign-in once, then the addresses once more.
        auto nas = signInToNas(*nasHost, request.username, request.password);
        fnosToken = co_await nas;
        auto configuring = auth->configureServerAddresses(request.internalBaseUrl, request.externalBaseUrl, fnosToken);
        co_await configuring;
    }

    auto checking = auth->refreshServerInitialization();
    const bool initialized = co_await checking;
    if (initialized) {
        auto signingIn = auth->login(request.password, request.username);
        co_await signingIn;
    } else {
        auto registering = auth->registerAdmin(request.password, request.username);
        co_await registering;
    }
}

SignInService::Dependencies signInServiceDependencies(Ref& ref)
{
    // The closures outlive this call, so they capture a copy of the Ref instead of the reference
    // parameter.
    const Ref handle = ref;
    const std::shared_ptr<FnosAuthClient> client = ref.read(fnosAuthClientProvider);
    return SignInService::Dependencies{
        .currentConfig = [handle] { return handle.read(serverConfigControllerProvider).value(); },
        .authController = [handle] { return handle.read(authControllerProvider.notifier()); },
        .credentials = ref.read(fnosCredentialStoreProvider),
        .authenticateNas =
            [client](QString host, QString password, QString username) {
                return authenticateWith(client, std::move(host), std::move(password), std::move(username));
            },
    };
}

const Provider<std::shared_ptr<SignInService>> signInServiceProvider(
    QStringLiteral("signInServiceProvider"),
    [](Ref& ref) { return std::make_shared<SignInService>(signInServiceDependencies(ref)); });

} // namespace velorune
