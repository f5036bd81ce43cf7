// The saved server profiles as the preferences keep them ("server_profiles.v1",
// the input as its text), read and written back through the one operation
// that does both: saving the current server as a profile. Any text gives a
// list; the list written holds no secret, and saving again changes nothing.

#include "await_task.h"
#include "fuzz_support.h"

#include "core/config/server_config_keys.h"
#include "core/platform/storage/in_memory_secure_storage.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "features/settings/data/server_profiles_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace velorune;
using velorune::testing::awaitTask;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto preferences = InMemorySharedPreferences::create({
        {ServerProfilesStore::profilesKey, text},
        {ServerConfigKeys::internalBaseUrl, QStringLiteral("http://127.0.0.1:8080")},
    });
    const auto secureStorage = std::make_shared<InMemorySecureStorage>();
    ServerProfilesStore store(preferences, secureStorage,
                              SharedPreferencesAuthSessionStore::create(preferences, secureStorage));

    awaitTask(store.snapshotActive());
    const QString written = preferences->getString(ServerProfilesStore::profilesKey).value_or(QString());
    const QJsonDocument list = QJsonDocument::fromJson(written.toUtf8());
    FUZZ_CHECK(list.isArray() && !list.array().isEmpty(), written);
    for (const QJsonValue profile : list.array()) {
        for (const char* secret : {"token", "offlineCredential"})
            FUZZ_CHECK(profile.toObject().value(QLatin1String(secret)).isNull(), written);
    }

    const auto secrets = secureStorage->entries();
    awaitTask(store.snapshotActive());
    FUZZ_CHECK(preferences->getString(ServerProfilesStore::profilesKey) == written, written);
    FUZZ_CHECK(secureStorage->entries() == secrets, QStringLiteral("saving again changed the secrets"));
    return 0;
}
