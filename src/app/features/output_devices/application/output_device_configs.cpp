/*
 * Reads and saves the settings of the XiaoAi, AirPlay and local outputs. Each build() fills a
 * configuration from the preferences with a fallback per key; a save queues a change that is
 * worked out on the state at its turn, written to the store and only then published with
 * setState(). The XiaoAi notifier has one more stage: its token comes from the secure storage in a
 * turn of the same queue, and the state is completed when that read ends. Reading puts up with a
 * missing preferences store, while writing throws on one.
 */
#include "features/output_devices/application/output_device_configs.h"

#include "core/async/await_all.h"
#include "core/async/delay.h"
#include "core/async/detached.h"
#include "core/config/server_config_controller.h"
#include "core/network/dio_provider.h"
#include "core/platform/storage/secure_storage_provider.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "features/auth/application/auth_controller.h"
#include "features/output_devices/application/xiaoai_controllers.h"
#include "features/output_devices/data/xiaoai_bridge_api.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcXiaoAiSettings, "velorune.xiaoai")

namespace velorune {

namespace {

namespace keys {
// These strings are the names under which settings are already stored: with a changed key, build()
// no longer finds the old value and falls back to the default. The address is written trimmed and
// may be empty, which build() treats like a missing one.
const QString xiaoAiBaseUrl = QStringLiteral("xiaoai_bridge_base_url");
// In the secure storage (older versions kept it in the preferences).
const QString xiaoAiToken = QStringLiteral("xiaoai_bridge_token");
const QString xiaoAiEnabled = QStringLiteral("xiaoai_bridge_enabled");
const QString xiaoAiUseServerProxy = QStringLiteral("xiaoai_bridge_use_server_proxy");
const QString xiaoAiAutoPush = QStringLiteral("xiaoai_bridge_auto_push_enabled");
// Followed by "_" and the user name.
const QString xiaoAiUserDeviceId = QStringLiteral("xiaoai_selected_device");
const QString xiaoAiUserDeviceName = QStringLiteral("xiaoai_selected_device_name");
// Written and read instead while nobody is signed in.
const QString xiaoAiSignedOutDeviceId = QStringLiteral("xiaoai_bridge_selected_device_id");
const QString xiaoAiSignedOutDeviceName = QStringLiteral("xiaoai_bridge_selected_device_name");

const QString airPlayEnabled = QStringLiteral("airplay_enabled");
const QString airPlayAutoPush = QStringLiteral("airplay_auto_push_enabled");
const QString airPlayDeviceId = QStringLiteral("airplay_selected_device_id");
const QString airPlayDeviceName = QStringLiteral("airplay_selected_device_name");

const QString localOutputEnabled = QStringLiteral("local_output_enabled");
const QString localOutputAutoPush = QStringLiteral("local_output_auto_push_enabled");
} // namespace keys

// For reading only: a store that cannot be had becomes null, which flag() and text() turn into
// their fallbacks, so a build still yields a usable configuration.
std::shared_ptr<SharedPreferences> preferencesOf(const Ref& ref)
{
    try {
        return ref.read(sharedPreferencesProvider);
    } catch (...) {
        return nullptr;
    }
}

// A missing store and a key without a value both give `fallback`, so the default of a setting is
// decided by the build() that asks.
bool flag(const std::shared_ptr<SharedPreferences>& preferences, const QString& key, bool fallback)
{
    return preferences ? preferences->getBool(key).value_or(fallback) : fallback;
}

// None stands for a missing store as well as for a missing key, so callers need no null check of
// their own.
std::optional<QString> text(const std::shared_ptr<SharedPreferences>& preferences, const QString& key)
{
    return preferences ? preferences->getString(key) : std::nullopt;
}

// No value removes the key rather than storing an empty string, so that text() gives none again at
// the next read. The parameters are taken by value because the coroutine can outlive the caller's
// arguments. `preferences` must not be null; requirePreferences() sees to that.
QCoro::Task<void> writeText(std::shared_ptr<SharedPreferences> preferences, QString key, std::optional<QString> value)
{
    if (value) {
        auto writing = preferences->setString(key, *value);
        co_await writing;
    } else {
        auto removing = preferences->remove(key);
        co_await removing;
    }
}

QCoro::Task<void> writeFlag(std::shared_ptr<SharedPreferences> preferences, QString key, bool value)
{
    auto writing = preferences->setBool(key, value);
    co_await writing;
}

// An empty secret is removed instead of stored, so clearing the token leaves no entry behind. A
// null storage throws: the write must fail rather than drop the secret silently.
QCoro::Task<void> writeSecret(std::shared_ptr<SecureStorage> storage, QString key, QString value)
{
    if (!storage)
        throw StateError(QStringLiteral("No secure storage."));
    if (value.isEmpty()) {
        auto removing = storage->remove(key);
        co_await removing;
    } else {
        auto writing = storage->write(key, value);
        co_await writing;
    }
}

// Cuts the server configuration down to the one part that build() watches, so that a change
// elsewhere in it gives an equal result. None while the configuration has no value yet.
std::optional<QString> serverBaseUrlOf(const AsyncValue<ServerConfig>& config)
{
    const ServerConfig* value = config.value();
    return value ? std::optional(value->baseUrl) : std::nullopt;
}

// The writing counterpart of preferencesOf(): it throws instead of giving null, since writeText()
// and writeFlag() use the store unchecked and a save must not seem to succeed without one.
std::shared_ptr<SharedPreferences> requirePreferences(const Ref& ref)
{
    auto preferences = ref.read(sharedPreferencesProvider);
    if (!preferences)
        throw StateError(QStringLiteral("No preferences store."));
    return preferences;
}

// The signed-in user's name; an empty one counts as nobody.
std::optional<QString> userNameOf(const AsyncValue<AuthState>& auth)
{
    const AuthState* state = auth.value();
    if (!state || !state->session || state->session->username.isEmpty())
        return std::nullopt;
    return state->session->username;
}

// Read once for choosing the keys in write(), where build() watches the same name. An auth
// provider that throws counts as nobody signed in.
std::optional<QString> signedInUserName(const Ref& ref)
{
    try {
        return userNameOf(ref.read(authControllerProvider));
    } catch (...) {
        return std::nullopt;
    }
}

// One save of a configuration in its notifier's turn: `change` gives what
// to save from the state the previous save left (none: nothing to do),
// `write` stores it, and only then does it become the state.
template<class Config>
QCoro::Task<void> saveInTurn(AsyncSerialQueue& saves, LivenessToken alive, std::function<Config()> current,
                             std::function<std::optional<Config>(const Config&)> change,
                             std::function<QCoro::Task<void>(Config)> write, std::function<void(Config)> publish)
{
    // The turn may come long after the call, so `alive` is tested on entry, before `current`
    // touches the notifier, and again after the write, before `publish` does.
    auto saving = saves.enqueue([=]() -> QCoro::Task<void> {
        if (!alive)
            co_return;
        // Worked out at the turn, not at the call. If a device choice is queued while an auto-push
        // change is still being written, its copyWith() starts from the state that already has the
        // new auto-push value, so both changes survive.
        const std::optional<Config> next = change(current());
        if (!next)
            co_return;
        // A write that throws leaves the turn here, so `publish` is not reached and the state
        // stays as it was.
        auto writing = write(*next);
        co_await writing;
        if (alive)
            publish(*next);
    });
    co_await saving;
}

} // namespace

XiaoAiConfig XiaoAiConfigNotifier::build()
{
    // Another user has another speaker, another server another default
    // address; other changes of the session read nothing again.
    const std::optional<QString> user = ref().watch(authControllerProvider.select(&userNameOf));
    const std::optional<QString> serverUrl = ref().watch(serverConfigControllerProvider.select(&serverBaseUrlOf));
    const auto preferences = preferencesOf(ref());
    XiaoAiConfig config;
    // With nothing stored the output is enabled and goes through the server proxy, but follows no
    // player until auto-push is switched on.
    config.enabled = flag(preferences, keys::xiaoAiEnabled, true);
    config.useServerProxy = flag(preferences, keys::xiaoAiUseServerProxy, true);
    config.autoPushEnabled = flag(preferences, keys::xiaoAiAutoPush, false);
    // A stored address wins whatever the proxy setting is. Without one, an address is derived from
    // the server's only when the proxy is off; with the proxy on, baseUrl keeps the default of
    // XiaoAiConfig.
    const QString storedUrl = text(preferences, keys::xiaoAiBaseUrl).value_or(QString()).trimmed();
    if (!storedUrl.isEmpty())
        config.baseUrl = storedUrl;
    else if (!config.useServerProxy)
        config.baseUrl = XiaoAiConfig::deriveDefaultBaseUrl(serverUrl);
    // For the user name "anna" the id is read from "xiaoai_selected_device_anna"; with nobody
    // signed in the suffix is not used. write() puts the same keys together on its own, so the two
    // places must change together.
    const QString suffix = user ? QLatin1Char('_') + *user : QString();
    config.selectedDeviceId =
        text(preferences, user ? keys::xiaoAiUserDeviceId + suffix : keys::xiaoAiSignedOutDeviceId);
    config.selectedDeviceName =
        text(preferences, user ? keys::xiaoAiUserDeviceName + suffix : keys::xiaoAiSignedOutDeviceName);
    // A rebuild for another user or server keeps the token already read. In the first build it is
    // still empty, and loadToken() fills it in later.
    config.token = m_heldToken;
    if (!m_tokenRead) {
        // Set before the read starts, so a rebuild during the read does not start a second one.
        m_tokenRead = true;
        // The first turn of the save queue: no save runs before it.
        runDetached(m_saves.enqueue([this, alive = liveness()]() -> QCoro::Task<void> {
                        // Out of the build: the read publishes.
                        co_await delay(std::chrono::milliseconds(0));
                        // The notifier may have gone during the delay, and loadToken() works on
                        // its members.
                        if (!alive)
                            co_return;
                        auto loading = loadToken();
                        co_await loading;
                    }),
                    QStringLiteral("XiaoAi settings"));
    }
    return config;
}

// Fetches the token, moves one found in the preferences, puts it into the state and settles
// m_loaded. A missing token and a caught storage error both end as an empty token, and m_loaded is
// settled all the same, so those who wait in whenLoaded() go on.
QCoro::Task<void> XiaoAiConfigNotifier::loadToken()
{
    const LivenessToken alive = liveness();
    // A copy made before the first wait: it can still release the waiters at the end when the
    // notifier has gone in the meantime.
    SharedOutcome<void> loaded = m_loaded;
    std::optional<QString> token;
    try {
        const std::shared_ptr<SecureStorage> storage = ref().read(secureStorageProvider);
        auto reading = storage->read(keys::xiaoAiToken);
        token = co_await reading;
        if (!token && alive) {
            // Kept in the preferences by older versions: moved once.
            const auto preferences = preferencesOf(ref());
            if (const std::optional<QString> old = text(preferences, keys::xiaoAiToken)) {
                // Stored in the new place before it is removed from the old one. A failure in
                // between leaves the old entry where it was, and the next start can move it again.
                auto writing = storage->write(keys::xiaoAiToken, old->trimmed());
                co_await writing;
                // Set before the removal, so that a removal that throws does not lose the token
                // for this run.
                token = old->trimmed();
                auto removing = preferences->remove(keys::xiaoAiToken);
                co_await removing;
            }
        }
    } catch (const std::exception& error) {
        // The keyring cannot be read: the token stays unknown (empty), and
        // saves that do not change it leave the stored one alone.
        qCWarning(lcXiaoAiSettings) << "XiaoAi bridge token could not be read:" << error.what();
    }
    if (alive) {
        m_heldToken = token.value_or(QString());
        // Only the token is replaced, so settings from the latest build stay. The state and
        // m_heldToken now agree, which makes the next write() see an unchanged token.
        setState(state().copyWith({.token = m_heldToken}));
    }
    // Last, so that whoever resumes from whenLoaded() finds the token already in the state.
    loaded.setValue();
}

// Waits on a copy of the outcome, so nothing of the notifier is used after the wait begins.
QCoro::Task<void> XiaoAiConfigNotifier::whenLoaded() const
{
    const SharedOutcome<void> loaded = m_loaded;
    co_await loaded.wait();
}

// Stores one configuration; save() calls it within a queue turn. Everything taken from ref() and
// m_heldToken is read before the single co_await, so the notifier is not touched while the writes
// are pending.
QCoro::Task<void> XiaoAiConfigNotifier::write(XiaoAiConfig next)
{
    const auto preferences = requirePreferences(ref());
    const std::optional<QString> user = signedInUserName(ref());
    const QString idKey = user ? keys::xiaoAiUserDeviceId + QLatin1Char('_') + *user : keys::xiaoAiSignedOutDeviceId;
    const QString nameKey =
        user ? keys::xiaoAiUserDeviceName + QLatin1Char('_') + *user : keys::xiaoAiSignedOutDeviceName;
    VoidTasks writes;
    writes.push_back(writeText(preferences, keys::xiaoAiBaseUrl, next.baseUrl.trimmed()));
    writes.push_back(writeFlag(preferences, keys::xiaoAiEnabled, next.enabled));
    writes.push_back(writeFlag(preferences, keys::xiaoAiUseServerProxy, next.useServerProxy));
    writes.push_back(writeFlag(preferences, keys::xiaoAiAutoPush, next.autoPushEnabled));
    writes.push_back(writeText(preferences, idKey, next.selectedDeviceId));
    writes.push_back(writeText(preferences, nameKey, next.selectedDeviceName));
    // Both sides are compared trimmed: with "abc" held, a configuration carrying "abc " counts as
    // unchanged and leaves the secure storage alone.
    const QString token = next.token.trimmed();
    const bool tokenChanged = token != m_heldToken.trimmed();
    if (tokenChanged)
        writes.push_back(writeSecret(ref().read(secureStorageProvider), keys::xiaoAiToken, token));
    auto writing = awaitAll(std::move(writes));
    co_await writing;
}

// The steps of saveInTurn() with two additions after the write: the held token moves on together
// with the state, and the bridge's providers are invalidated. A `change` that gives none causes
// neither.
QCoro::Task<void> XiaoAiConfigNotifier::save(
    std::function<std::optional<XiaoAiConfig>(const XiaoAiConfig&)> change)
{
    auto saving = m_saves.enqueue([this, alive = liveness(), change]() -> QCoro::Task<void> {
        if (!alive)
            co_return;
        const std::optional<XiaoAiConfig> next = change(state());
        if (!next)
            co_return;
        auto writing = write(*next);
        co_await writing;
        if (!alive)
            co_return;
        // Exactly what write() has just stored. Later saves compare with it, and a rebuild puts it
        // into the new configuration.
        m_heldToken = next->token.trimmed();
        setState(*next);
        // The bridge is read again, also when nothing it depends on changed.
        ref().invalidate(xiaoAiStatusProvider);
        ref().invalidate(xiaoAiDevicesProvider);
    });
    co_await saving;
}

// Replaces the whole configuration whatever the state is at its turn, so it writes and has the
// bridge read again even when nothing differs.
QCoro::Task<void> XiaoAiConfigNotifier::saveConfig(XiaoAiConfig config)
{
    return save([config](const XiaoAiConfig&) { return std::optional(config); });
}

QCoro::Task<void> XiaoAiConfigNotifier::setAutoPushEnabled(bool enabled)
{
    return save([enabled](const XiaoAiConfig& current) -> std::optional<XiaoAiConfig> {
        // Compared at the turn. Starting from off, "on" and "off" queued in quick succession are
        // both written, since the second one sees the result of the first.
        if (current.autoPushEnabled == enabled)
            return std::nullopt;
        return current.copyWith({.autoPushEnabled = enabled});
    });
}

QCoro::Task<void> XiaoAiConfigNotifier::setSelectedDevice(std::optional<QString> id, std::optional<QString> name)
{
    return save([id, name](const XiaoAiConfig& current) -> std::optional<XiaoAiConfig> {
        // A none given to copyWith() means "keep", so forgetting the speaker needs the separate
        // flag.
        const XiaoAiConfig next = id ? current.copyWith({.selectedDeviceId = id, .selectedDeviceName = name})
                                     : current.copyWith({.clearSelectedDevice = true});
        if (next == current)
            return std::nullopt;
        return next;
    });
}

// Tries settings that need not be saved: the probe and its API object belong to this call alone,
// and neither the state nor the save queue is involved.
QCoro::Task<bool> XiaoAiConfigNotifier::testConnection(QString baseUrl, QString token, bool useServerProxy)
{
    XiaoAiConfig probe;
    probe.baseUrl = std::move(baseUrl);
    probe.token = std::move(token);
    probe.useServerProxy = useServerProxy;
    // Held in this frame until the check has ended, since the request runs on the object.
    const auto api =
        std::make_shared<XiaoAiBridgeApi>(probe, ref().read(dioProvider), ref().read(xiaoAiBridgeTimeoutsProvider));
    auto checking = api->checkHealth();
    const bool healthy = co_await checking;
    co_return healthy;
}

// Watches nothing, and the keys carry no user name: the chosen device is shared by every account
// and stays through a change of user.
AirPlayConfig AirPlayConfigNotifier::build()
{
    const auto preferences = preferencesOf(ref());
    AirPlayConfig config;
    config.enabled = flag(preferences, keys::airPlayEnabled, true);
    config.autoPushEnabled = flag(preferences, keys::airPlayAutoPush, false);
    config.selectedDeviceId = text(preferences, keys::airPlayDeviceId);
    config.selectedDeviceName = text(preferences, keys::airPlayDeviceName);
    return config;
}

// Gives saveInTurn() its steps. Those that use `this` run only after a test of `alive`; the
// writing step holds a copy of the Ref instead, because it can still be running when the notifier
// goes.
QCoro::Task<void> AirPlayConfigNotifier::save(std::function<std::optional<AirPlayConfig>(const AirPlayConfig&)> change)
{
    const Ref& owner = ref();
    return saveInTurn<AirPlayConfig>(
        m_saves, liveness(), [this] { return state(); }, std::move(change),
        [owner](AirPlayConfig next) -> QCoro::Task<void> {
            // One key after another: a failure keeps the keys already written and leaves the later
            // ones and the state untouched.
            const auto preferences = requirePreferences(owner);
            auto enabled = writeFlag(preferences, keys::airPlayEnabled, next.enabled);
            co_await enabled;
            auto autoPush = writeFlag(preferences, keys::airPlayAutoPush, next.autoPushEnabled);
            co_await autoPush;
            auto deviceId = writeText(preferences, keys::airPlayDeviceId, next.selectedDeviceId);
            co_await deviceId;
            auto deviceName = writeText(preferences, keys::airPlayDeviceName, next.selectedDeviceName);
            co_await deviceName;
        },
        [this](AirPlayConfig next) { setState(std::move(next)); });
}

QCoro::Task<void> AirPlayConfigNotifier::saveConfig(AirPlayConfig config)
{
    return save([config](const AirPlayConfig&) { return std::optional(config); });
}

QCoro::Task<void> AirPlayConfigNotifier::setAutoPushEnabled(bool enabled)
{
    return save([enabled](const AirPlayConfig& current) -> std::optional<AirPlayConfig> {
        if (current.autoPushEnabled == enabled)
            return std::nullopt;
        return current.copyWith({.autoPushEnabled = enabled});
    });
}

// Unlike the XiaoAi choice there is no comparison with the current one, so picking the same device
// again writes again. There is also no way to forget the choice here.
QCoro::Task<void> AirPlayConfigNotifier::setSelectedDevice(QString id, QString name)
{
    return save([id, name](const AirPlayConfig& current) {
        return std::optional(current.copyWith({.selectedDeviceId = id, .selectedDeviceName = name}));
    });
}

LocalOutputConfig LocalOutputConfigNotifier::build()
{
    const auto preferences = preferencesOf(ref());
    LocalOutputConfig config;
    config.enabled = flag(preferences, keys::localOutputEnabled, true);
    config.autoPushEnabled = flag(preferences, keys::localOutputAutoPush, false);
    return config;
}

// Works as AirPlay's save does, including the copied Ref for the writing step; only the two flags
// are stored.
QCoro::Task<void> LocalOutputConfigNotifier::save(
    std::function<std::optional<LocalOutputConfig>(const LocalOutputConfig&)> change)
{
    const Ref& owner = ref();
    return saveInTurn<LocalOutputConfig>(
        m_saves, liveness(), [this] { return state(); }, std::move(change),
        [owner](LocalOutputConfig next) -> QCoro::Task<void> {
            const auto preferences = requirePreferences(owner);
            auto enabled = writeFlag(preferences, keys::localOutputEnabled, next.enabled);
            co_await enabled;
            auto autoPush = writeFlag(preferences, keys::localOutputAutoPush, next.autoPushEnabled);
            co_await autoPush;
        },
        [this](LocalOutputConfig next) { setState(std::move(next)); });
}

QCoro::Task<void> LocalOutputConfigNotifier::saveConfig(LocalOutputConfig config)
{
    return save([config](const LocalOutputConfig&) { return std::optional(config); });
}

QCoro::Task<void> LocalOutputConfigNotifier::setAutoPushEnabled(bool enabled)
{
    return save([enabled](const LocalOutputConfig& current) -> std::optional<LocalOutputConfig> {
        if (current.autoPushEnabled == enabled)
            return std::nullopt;
        return current.copyWith(enabled);
    });
}

const NotifierProvider<XiaoAiConfigNotifier> xiaoAiConfigProvider(QStringLiteral("xiaoAiConfigProvider"));
const NotifierProvider<AirPlayConfigNotifier> airPlayConfigProvider(QStringLiteral("airPlayConfigProvider"));
const NotifierProvider<LocalOutputConfigNotifier> localOutputConfigProvider(
    QStringLiteral("localOutputConfigProvider"));

} // namespace velorune
