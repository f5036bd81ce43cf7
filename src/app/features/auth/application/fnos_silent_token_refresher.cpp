/*
 * Signs in to the NAS again with stored credentials and writes the new token to the server
 * configuration. Calls to refresh() go through one shared run(), which loads the configuration,
 * checks the interval, reads the credentials, signs in and stores the token, in that order. The
 * time of the last success moves only after the token is stored. The class reaches its
 * surroundings through Dependencies, which the factory function at the end binds to the
 * application's providers.
 */
#include "features/auth/application/fnos_silent_token_refresher.h"

#include "core/config/server_config_controller.h"
#include "core/diagnostics/diag_log.h"
#include "core/network/nas/fnos_auth_client.h"
#include "core/network/nas/fnos_auth_exception.h"
#include "core/util/text_parse.h"

#include <exception>

namespace velorune {
namespace {

const QString kModule = QStringLiteral("auth");

// The Ref is taken by value, so the handle stays in the coroutine frame across the wait. A
// configuration that is already present is returned without waiting.
QCoro::Task<std::optional<ServerConfig>> loadServerConfig(Ref ref)
{
    try {
        const auto controller = ref.read(serverConfigControllerProvider.notifier());
        if (std::optional<ServerConfig> current = controller->currentConfig())
            co_return current;
        auto loading = ref.read(serverConfigControllerProvider.future());
        std::optional<ServerConfig> loaded = co_await loading;
        co_return loaded;
    } catch (...) {
        // A failed load has been logged by the controller: there is no configuration.
    }
    co_return std::nullopt;
}

// An exception from the update passes through to run(), which counts it as a failed refresh.
QCoro::Task<void> storeFnosToken(Ref ref, QString token)
{
    const auto controller = ref.read(serverConfigControllerProvider.notifier());
    auto updating = controller->updateFnosToken(std::move(token));
    co_await updating;
}

// Holding the client by value keeps it alive in this frame until the sign-in ends.
QCoro::Task<FnosAuthResult> signIn(std::shared_ptr<FnosAuthClient> client, QString host, QString password,
                                   QString username)
{
    auto signingIn = client->authenticate(std::move(host), std::move(password), std::move(username));
    FnosAuthResult result = co_await signingIn;
    co_return result;
}

} // namespace

// The constructor is private, so std::make_shared cannot reach it. Ownership by a shared_ptr is
// required, because refresh() calls shared_from_this().
std::shared_ptr<FnosSilentTokenRefresher> FnosSilentTokenRefresher::create(Dependencies dependencies,
                                                                           FnosSilentTokenRefresherSettings settings)
{
    return std::shared_ptr<FnosSilentTokenRefresher>(
        new FnosSilentTokenRefresher(std::move(dependencies), std::move(settings)));
}

FnosSilentTokenRefresher::FnosSilentTokenRefresher(Dependencies dependencies,
                                                   FnosSilentTokenRefresherSettings settings)
    : m_dependencies(std::move(dependencies))
    , m_settings(std::move(settings))
{
}

QDateTime FnosSilentTokenRefresher::now() const
{
    return m_settings.clock ? m_settings.clock() : QDateTime::currentDateTimeUtc();
}

// A call that joins a running refresh has its own `force` ignored: a forced call can get the
// answer of an unforced run.
QCoro::Task<bool> FnosSilentTokenRefresher::refresh(bool force)
{
    // The run holds the refresher until it ends.
    return m_inFlight.run([self = shared_from_this(), force] { return self->run(force); });
}

QCoro::Task<bool> FnosSilentTokenRefresher::run(bool force)
{
    // Called through refresh(), whose run keeps this object alive throughout.
    auto loading = m_dependencies.loadConfig();
    const std::optional<ServerConfig> config = co_await loading;
    if (!config || !config->isFnos())
        co_return false;

    // With the default 300 s, a success at 12:00:00 makes an unforced call at 12:04:59 return true
    // without a sign-in (299000 < 300000 ms); at 12:05:00 it signs in. Before the first success
    // there is nothing to compare, so the call goes on.
    if (!force && m_lastSuccess) {
        const qint64 elapsed = m_lastSuccess->msecsTo(now());
        // A clock set back since the last success proves nothing: refresh.
        if (elapsed >= 0 && elapsed < m_settings.minimumInterval.count())
            co_return true;
    }

    auto reading = m_dependencies.credentials->read();
    const std::optional<FnosCredentials> credentials = co_await reading;
    if (!credentials)
        co_return false;

    // The stored host comes first, then a non-empty fnosId, then the base URL. Declared outside
    // the try block because the handler logs it.
    QString host = credentials->hostOrId;
    if (host.isEmpty())
        host = config->fnosId && !config->fnosId->isEmpty() ? *config->fnosId : config->baseUrl;

    // Signing in and storing share one handler: a token that could not be stored is a failure too,
    // and m_lastSuccess keeps its old value.
    try {
        auto signingIn = m_dependencies.authenticate(host, credentials->password, credentials->username);
        const FnosAuthResult result = co_await signingIn;
        auto updating = m_dependencies.updateFnosToken(result.token);
        co_await updating;
    } catch (...) {
        DiagLog::warn(kModule, QStringLiteral("fnos_silent_refresh_failed"),
                      {.error = FnosAuthException::logText(std::current_exception()),
                       .fields = {{QStringLiteral("host"), host}, {QStringLiteral("username"), credentials->username}},
                       .stackTrace = {}});
        co_return false;
    }
    // Taken after the store, so the interval runs from the end of the refresh, not its start.
    m_lastSuccess = now();
    co_return true;
}

std::shared_ptr<FnosSilentRefresher> createFnosSilentTokenRefresher(Ref& ref)
{
    // The callbacks outlive this call, so they capture a copy of the handle instead of the
    // reference. Through it the configuration controller is looked up at each use, while the
    // client and the credential store are read once, here.
    const Ref handle = ref;
    const std::shared_ptr<FnosAuthClient> client = ref.read(fnosAuthClientProvider);
    return FnosSilentTokenRefresher::create(
        FnosSilentTokenRefresher::Dependencies{
            .loadConfig = [handle] { return loadServerConfig(handle); },
            .updateFnosToken = [handle](QString token) { return storeFnosToken(handle, std::move(token)); },
            .credentials = ref.read(fnosCredentialStoreProvider),
            .authenticate =
                [client](QString host, QString password, QString username) {
                    return signIn(client, std::move(host), std::move(password), std::move(username));
                },
        },
        ref.read(fnosSilentTokenRefresherSettingsProvider));
}

const Provider<FnosSilentTokenRefresherSettings> fnosSilentTokenRefresherSettingsProvider(
    QStringLiteral("fnosSilentTokenRefresherSettingsProvider"),
    [](Ref&) { return FnosSilentTokenRefresherSettings{}; });

} // namespace velorune
