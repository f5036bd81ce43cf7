#include "features/output_devices/application/output_device_configs.h"

#include "core/platform/storage/shared_preferences_provider.h"
#include "features/auth/application/auth_controller.h"

namespace velorune {

namespace {

namespace keys {
const QString xiaoAiEnabled = QStringLiteral("xiaoai_bridge_enabled");
const QString xiaoAiUseServerProxy = QStringLiteral("xiaoai_bridge_use_server_proxy");
const QString xiaoAiAutoPush = QStringLiteral("xiaoai_bridge_auto_push_enabled");
// Followed by "_" and the user name.
const QString xiaoAiUserDeviceId = QStringLiteral("xiaoai_selected_device");
const QString xiaoAiUserDeviceName = QStringLiteral("xiaoai_selected_device_name");
// Written instead while nobody is signed in; never read.
const QString xiaoAiSignedOutDeviceId = QStringLiteral("xiaoai_bridge_selected_device_id");
const QString xiaoAiSignedOutDeviceName = QStringLiteral("xiaoai_bridge_selected_device_name");

const QString airPlayEnabled = QStringLiteral("airplay_enabled");
const QString airPlayAutoPush = QStringLiteral("airplay_auto_push_enabled");
const QString airPlayDeviceId = QStringLiteral("airplay_selected_device_id");
const QString airPlayDeviceName = QStringLiteral("airplay_selected_device_name");

const QString localOutputEnabled = QStringLiteral("local_output_enabled");
const QString localOutputAutoPush = QStringLiteral("local_output_auto_push_enabled");
} // namespace keys

std::shared_ptr<SharedPreferences> preferencesOf(const Ref& ref)
{
    try {
        return ref.read(sharedPreferencesProvider);
    } catch (...) {
        return nullptr;
    }
}

bool flag(const std::shared_ptr<SharedPreferences>& preferences, const QString& key, bool fallback)
{
    return preferences ? preferences->getBool(key).value_or(fallback) : fallback;
}

std::optional<QString> text(const std::shared_ptr<SharedPreferences>& preferences, const QString& key)
{
    return preferences ? preferences->getString(key) : std::nullopt;
}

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
    auto saving = saves.enqueue([=]() -> QCoro::Task<void> {
        if (!alive)
            co_return;
        const std::optional<Config> next = change(current());
        if (!next)
            co_return;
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
    // Another user has another speaker; other changes of the session do not
    // reload the settings.
    const std::optional<QString> user = ref().watch(authControllerProvider.select(&userNameOf));
    const auto preferences = preferencesOf(ref());
    XiaoAiConfig config;
    config.enabled = flag(preferences, keys::xiaoAiEnabled, true);
    config.useServerProxy = flag(preferences, keys::xiaoAiUseServerProxy, true);
    config.autoPushEnabled = flag(preferences, keys::xiaoAiAutoPush, false);
    if (user) {
        const QString suffix = QLatin1Char('_') + *user;
        config.selectedDeviceId = text(preferences, keys::xiaoAiUserDeviceId + suffix);
        config.selectedDeviceName = text(preferences, keys::xiaoAiUserDeviceName + suffix);
    }
    return config;
}

QCoro::Task<void> XiaoAiConfigNotifier::saveConfig(XiaoAiConfig config)
{
    const LivenessToken alive = liveness();
    const auto preferences = requirePreferences(ref());
    const std::optional<QString> user = signedInUserName(ref());
    const QString idKey = user ? keys::xiaoAiUserDeviceId + QLatin1Char('_') + *user : keys::xiaoAiSignedOutDeviceId;
    const QString nameKey =
        user ? keys::xiaoAiUserDeviceName + QLatin1Char('_') + *user : keys::xiaoAiSignedOutDeviceName;
    auto enabled = writeFlag(preferences, keys::xiaoAiEnabled, config.enabled);
    co_await enabled;
    auto proxy = writeFlag(preferences, keys::xiaoAiUseServerProxy, config.useServerProxy);
    co_await proxy;
    auto autoPush = writeFlag(preferences, keys::xiaoAiAutoPush, config.autoPushEnabled);
    co_await autoPush;
    auto deviceId = writeText(preferences, idKey, config.selectedDeviceId);
    co_await deviceId;
    auto deviceName = writeText(preferences, nameKey, config.selectedDeviceName);
    co_await deviceName;
    if (alive)
        setState(std::move(config));
}

QCoro::Task<void> XiaoAiConfigNotifier::setAutoPushEnabled(bool enabled)
{
    XiaoAiConfig next = state();
    if (next.autoPushEnabled == enabled)
        co_return;
    next.autoPushEnabled = enabled;
    auto saving = saveConfig(std::move(next));
    co_await saving;
}

QCoro::Task<void> XiaoAiConfigNotifier::setSelectedDevice(std::optional<QString> id, std::optional<QString> name)
{
    XiaoAiConfig next = state();
    if (id == next.selectedDeviceId && name == next.selectedDeviceName)
        co_return;
    if (!id) {
        next.selectedDeviceId.reset();
        next.selectedDeviceName.reset();
    } else {
        next.selectedDeviceId = id;
        if (name)
            next.selectedDeviceName = name;
    }
    auto saving = saveConfig(std::move(next));
    co_await saving;
}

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

QCoro::Task<void> AirPlayConfigNotifier::save(std::function<std::optional<AirPlayConfig>(const AirPlayConfig&)> change)
{
    const Ref& owner = ref();
    return saveInTurn<AirPlayConfig>(
        m_saves, liveness(), [this] { return state(); }, std::move(change),
        [owner](AirPlayConfig next) -> QCoro::Task<void> {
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
