#include "features/output_devices/application/output_device_coordinators.h"

#include "core/util/errors.h"
#include "features/output_devices/application/output_device_configs.h"
#include "features/output_devices/data/output_device_clients.h"
#include "features/tracks/domain/track.h"

#include <QLoggingCategory>

#include <exception>
#include <functional>

Q_LOGGING_CATEGORY(lcOutputDevicesDiag, "VeloruneDiag")

namespace velorune {

namespace {

QString failureText(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return describeException(error);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

void logFailure(const QString& prefix, const std::exception_ptr& failure)
{
    qCWarning(lcOutputDevicesDiag).noquote() << prefix + failureText(failure);
}

// Runs one exchange with a device and logs its failure after `prefix`;
// answers whether it went through. Reading the client happens inside the
// exchange, so a client that cannot be had fails the same way.
QCoro::Task<bool> attempt(QString prefix, std::function<QCoro::Task<void>()> exchange)
{
    std::exception_ptr failure;
    try {
        auto running = exchange();
        co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        logFailure(prefix, failure);
    co_return !failure;
}

template<class Config, class P>
std::optional<Config> configOf(const Ref& ref, const P& provider)
{
    if (!ref.mounted())
        return std::nullopt;
    try {
        return ref.read(provider);
    } catch (...) {
        return std::nullopt;
    }
}

QString pushedText(const Track& track)
{
    return track.id + QStringLiteral(" (") + track.title + QLatin1Char(')');
}

} // namespace

// ---- XiaoAi ---------------------------------------------------------------

XiaoAiPlaybackCoordinator::XiaoAiPlaybackCoordinator(Ref ref)
    : m_ref(std::move(ref))
{
}

XiaoAiPlaybackCoordinator::~XiaoAiPlaybackCoordinator() = default;

QCoro::Task<void> XiaoAiPlaybackCoordinator::pushTrack(Track track)
{
    const Ref ref = m_ref;
    const std::optional<XiaoAiConfig> config = configOf<XiaoAiConfig>(ref, xiaoAiConfigProvider);
    if (!config || !config->isAutoPushActive())
        co_return;
    if (!config->useServerProxy) {
        qCWarning(lcOutputDevicesDiag).noquote()
            << QStringLiteral("XiaoAi auto-push track failed: a direct bridge connection is not available");
        co_return;
    }
    auto pushing = attempt(QStringLiteral("XiaoAi auto-push track failed: "),
                           [ref, device = config->selectedDeviceId, track]() -> QCoro::Task<void> {
                               const std::shared_ptr<XiaoAiBridgeApi> api = ref.read(xiaoAiBridgeApiProvider);
                               auto playing = api->playTrack(device, track);
                               co_await playing;
                           });
    if (!co_await pushing)
        co_return;
    qCInfo(lcOutputDevicesDiag).noquote() << QStringLiteral("XiaoAi auto-pushed track: ") + pushedText(track)
                                                 + QStringLiteral(" to ")
                                                 + config->selectedDeviceId.value_or(QStringLiteral("default"));
}

QCoro::Task<void> XiaoAiPlaybackCoordinator::control(XiaoAiControlAction action, bool force)
{
    const Ref ref = m_ref;
    const std::optional<XiaoAiConfig> config = configOf<XiaoAiConfig>(ref, xiaoAiConfigProvider);
    if (!config || !(force || config->isAutoPushActive()))
        co_return;
    if (!config->useServerProxy) {
        qCWarning(lcOutputDevicesDiag).noquote()
            << QStringLiteral("XiaoAi control failed: a direct bridge connection is not available");
        co_return;
    }
    auto sending = attempt(QStringLiteral("XiaoAi control failed: "),
                           [ref, device = config->selectedDeviceId, action]() -> QCoro::Task<void> {
                               const std::shared_ptr<XiaoAiBridgeApi> api = ref.read(xiaoAiBridgeApiProvider);
                               auto sent = api->control(device, action);
                               co_await sent;
                           });
    if (!co_await sending)
        co_return;
    qCInfo(lcOutputDevicesDiag).noquote() << QStringLiteral("XiaoAi control sent: ") + xiaoAiActionWord(action)
                                                 + QStringLiteral(" to ")
                                                 + config->selectedDeviceId.value_or(QStringLiteral("default"));
}

// ---- AirPlay --------------------------------------------------------------

AirPlayPlaybackCoordinator::AirPlayPlaybackCoordinator(Ref ref)
    : m_ref(std::move(ref))
{
}

AirPlayPlaybackCoordinator::~AirPlayPlaybackCoordinator() = default;

QCoro::Task<void> AirPlayPlaybackCoordinator::pushTrack(Track track)
{
    const Ref ref = m_ref;
    const auto activeDevice = m_activeDevice;
    const std::optional<AirPlayConfig> config = configOf<AirPlayConfig>(ref, airPlayConfigProvider);
    if (!config || !config->isAutoPushActive())
        co_return;
    auto pushing = attempt(QStringLiteral("AirPlay auto-push failed: "),
                           [ref, activeDevice, pushConfig = *config, track]() -> QCoro::Task<void> {
                               const std::shared_ptr<AirPlayClient> client = ref.read(airPlayClientProvider);
                               auto listing = client->getDeviceIds();
                               const QStringList receivers = co_await listing;
                               QString target;
                               if (pushConfig.selectedDeviceId && receivers.contains(*pushConfig.selectedDeviceId))
                                   target = *pushConfig.selectedDeviceId;
                               else if (!receivers.isEmpty())
                                   target = receivers.first();
                               if (target.isEmpty())
                                   throw StateError(QStringLiteral("未找到可用的 AirPlay 音箱，请先扫描或选择音箱"));
                               auto casting = client->playTrack(target, track, pushConfig.volume);
                               co_await casting;
                               *activeDevice = target;
                           });
    if (!co_await pushing)
        co_return;
    qCInfo(lcOutputDevicesDiag).noquote() << QStringLiteral("AirPlay auto-pushed track: ") + pushedText(track);
}

QCoro::Task<void> AirPlayPlaybackCoordinator::control(QString action, bool force)
{
    const Ref ref = m_ref;
    const std::optional<AirPlayConfig> config = configOf<AirPlayConfig>(ref, airPlayConfigProvider);
    if (!config || !(force || config->isAutoPushActive()))
        co_return;
    QString command;
    if (action == QStringLiteral("play") || action == QStringLiteral("resume"))
        command = QStringLiteral("resume");
    else if (action == QStringLiteral("pause") || action == QStringLiteral("stop"))
        command = action;
    else
        co_return;
    const std::optional<QString> target = m_activeDevice->has_value() ? *m_activeDevice : config->selectedDeviceId;
    if (!target) {
        qCWarning(lcOutputDevicesDiag).noquote()
            << QStringLiteral("AirPlay control failed: no AirPlay receiver is playing");
        co_return;
    }
    auto sending = attempt(QStringLiteral("AirPlay control failed: "),
                           [ref, target = *target, command]() -> QCoro::Task<void> {
                               const std::shared_ptr<AirPlayClient> client = ref.read(airPlayClientProvider);
                               auto sent = client->control(target, command);
                               co_await sent;
                           });
    co_await sending;
}

QCoro::Task<void> AirPlayPlaybackCoordinator::seek(qint64 positionMs)
{
    const Ref ref = m_ref;
    const std::optional<AirPlayConfig> config = configOf<AirPlayConfig>(ref, airPlayConfigProvider);
    if (!config || !config->isAutoPushActive())
        co_return;
    const std::optional<QString> target = m_activeDevice->has_value() ? *m_activeDevice : config->selectedDeviceId;
    if (!target) {
        qCWarning(lcOutputDevicesDiag).noquote() << QStringLiteral("AirPlay seek failed: no AirPlay receiver is playing");
        co_return;
    }
    auto seeking = attempt(QStringLiteral("AirPlay seek failed: "),
                           [ref, target = *target, positionMs]() -> QCoro::Task<void> {
                               const std::shared_ptr<AirPlayClient> client = ref.read(airPlayClientProvider);
                               auto sought = client->seek(target, positionMs);
                               co_await sought;
                           });
    co_await seeking;
}

// ---- Local output ---------------------------------------------------------

LocalOutputPlaybackCoordinator::LocalOutputPlaybackCoordinator(Ref ref)
    : m_ref(std::move(ref))
{
}

LocalOutputPlaybackCoordinator::~LocalOutputPlaybackCoordinator() = default;

QCoro::Task<void> LocalOutputPlaybackCoordinator::pushTrack(Track track)
{
    const Ref ref = m_ref;
    const std::optional<LocalOutputConfig> config = configOf<LocalOutputConfig>(ref, localOutputConfigProvider);
    if (!config || !config->isAutoPushActive())
        co_return;
    auto pushing = attempt(QStringLiteral("LocalOutput auto-push failed: "), [ref, track]() -> QCoro::Task<void> {
        const std::shared_ptr<LocalOutputClient> client = ref.read(localOutputClientProvider);
        auto reading = client->getVolume();
        const int volume = co_await reading;
        auto playing = client->playTrack(track, volume);
        co_await playing;
    });
    if (!co_await pushing)
        co_return;
    qCInfo(lcOutputDevicesDiag).noquote() << QStringLiteral("LocalOutput auto-pushed track: ") + pushedText(track);
}

QCoro::Task<void> LocalOutputPlaybackCoordinator::control(QString action, bool force)
{
    const Ref ref = m_ref;
    const std::optional<LocalOutputConfig> config = configOf<LocalOutputConfig>(ref, localOutputConfigProvider);
    if (!config || !(force || config->isAutoPushActive()))
        co_return;
    auto sending = attempt(QStringLiteral("LocalOutput control failed: "), [ref, action]() -> QCoro::Task<void> {
        const std::shared_ptr<LocalOutputClient> client = ref.read(localOutputClientProvider);
        auto sent = client->control(action);
        co_await sent;
    });
    co_await sending;
}

QCoro::Task<void> LocalOutputPlaybackCoordinator::seek(double seconds)
{
    const Ref ref = m_ref;
    const std::optional<LocalOutputConfig> config = configOf<LocalOutputConfig>(ref, localOutputConfigProvider);
    if (!config || !config->isAutoPushActive())
        co_return;
    auto seeking = attempt(QStringLiteral("LocalOutput seek failed: "), [ref, seconds]() -> QCoro::Task<void> {
        const std::shared_ptr<LocalOutputClient> client = ref.read(localOutputClientProvider);
        auto sought = client->seek(seconds);
        co_await sought;
    });
    co_await seeking;
}

const Provider<std::shared_ptr<XiaoAiPlaybackCoordinator>> xiaoAiPlaybackCoordinatorProvider(
    QStringLiteral("xiaoAiPlaybackCoordinatorProvider"),
    [](Ref& ref) { return std::make_shared<XiaoAiPlaybackCoordinator>(ref); });

const Provider<std::shared_ptr<AirPlayPlaybackCoordinator>> airPlayPlaybackCoordinatorProvider(
    QStringLiteral("airPlayPlaybackCoordinatorProvider"),
    [](Ref& ref) { return std::make_shared<AirPlayPlaybackCoordinator>(ref); });

const Provider<std::shared_ptr<LocalOutputPlaybackCoordinator>> localOutputPlaybackCoordinatorProvider(
    QStringLiteral("localOutputPlaybackCoordinatorProvider"),
    [](Ref& ref) { return std::make_shared<LocalOutputPlaybackCoordinator>(ref); });

} // namespace velorune
