#include "app/core/fnos_auth/fnos_standin_nas.h"
#include "core/config/dio_server_connection_validator.h"
#include "core/config/server_config_controller.h"
#include "core/config/server_config_keys.h"
#include "core/network/nas/fnos_auth_client.h"
#include "core/network/silent_token_refresher.h"
#include "core/platform/storage/in_memory_secure_storage.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/state/state.h"
#include "features/auth/application/fnos_silent_token_refresher.h"
#include "features/auth/data/fnos_credential_store.h"
#include "core/platform/storage/secure_storage_provider.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QTest>

#include <memory>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

// Every endpoint is healthy; nothing is sent.
class HealthyValidator final : public ServerConnectionValidator {
public:
    // Returning without an exception is how this interface reports a good endpoint, so the base
    // URL in the preferences needs no server behind it.
    QCoro::Task<void> validate(QString, std::optional<QString>) override { co_return; }
};

} // namespace

// The application's refresher, as the shared HTTP client reads it, bound to
// the real server configuration controller and credential store.
class FnosRefresherProviderTest : public QObject {
    Q_OBJECT

private slots:
    void renewsTheConfigurationsToken()
    {
        FnosStandinNas nas;
        QVERIFY(nas.start());
        const auto preferences = InMemorySharedPreferences::create(
            PreferenceMap{{ServerConfigKeys::baseUrl, QStringLiteral("http://127.0.0.1:9")}});
        // The configuration's token and the three credential entries live in the same storage. The
        // old token makes this a NAS configuration, and it differs from the tokens the NAS issues,
        // so a renewal can be seen.
        const auto secrets = std::make_shared<InMemorySecureStorage>(QHash<QString, QString>{
            {ServerConfigKeys::fnosToken, QStringLiteral("old-token")},
            {SecureFnosCredentialStore::hostOrIdKey, nas.host()},
            {SecureFnosCredentialStore::usernameKey, QStringLiteral("alice")},
            {SecureFnosCredentialStore::passwordKey, QStringLiteral("s3cret-pass")},
        });
        ProviderContainer container({
            overrideWithValue(sharedPreferencesProvider, std::shared_ptr<SharedPreferences>(preferences)),
            overrideWithValue(secureStorageProvider, std::shared_ptr<SecureStorage>(secrets)),
            overrideWithValue(serverConnectionValidatorProvider,
                              std::shared_ptr<ServerConnectionValidator>(std::make_shared<HealthyValidator>())),
            overrideWithValue(fnosAuthClientProvider, std::make_shared<FnosAuthClient>(
                                                          FnosAuthClientOptions{.timeout = 5s, .socketFactory = {}})),
            overrideWith(fnosSilentTokenRefresherProvider, createFnosSilentTokenRefresher),
        });

        // The first call waits for the configuration's start-up load.
        const auto refresher = container.read(fnosSilentTokenRefresherProvider);
        // Unforced, yet it signs in, because a new refresher has no earlier success to rely on.
        QVERIFY(awaitTask(refresher->refresh(false)));

        const auto config = container.read(serverConfigControllerProvider.notifier())->currentConfig();
        QVERIFY(config);
        QCOMPARE(config->fnosToken, std::optional<QString>(FnosStandinNas::tokenFor(1)));
        // The controller's copy in memory was checked above; this checks the stored copy, which a
        // later start would load.
        QCOMPARE(awaitTask(secrets->read(ServerConfigKeys::fnosToken)), std::optional<QString>(FnosStandinNas::tokenFor(1)));

        // The same refresher, with its last success, for every reader.
        QCOMPARE(container.read(fnosSilentTokenRefresherProvider), refresher);
        // Returns true without a login, since the success just recorded is still recent. The login
        // count therefore stays at 1.
        QVERIFY(awaitTask(refresher->refresh(false)));
        QCOMPARE(nas.logins.size(), 1);
        // Forcing ignores that recent success: a second login follows, and the configuration moves
        // on to the second token.
        QVERIFY(awaitTask(refresher->refresh(true)));
        QCOMPARE(nas.logins.size(), 2);
        QCOMPARE(container.read(serverConfigControllerProvider.notifier())->currentConfig()->fnosToken,
                 std::optional<QString>(FnosStandinNas::tokenFor(2)));
    }
};

#include "fnos_refresher_provider_test.moc"
VELORUNE_TEST_CLASS(FnosRefresherProviderTest)
