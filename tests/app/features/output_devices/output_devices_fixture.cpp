#include "output_devices_fixture.h"

#include "features/output_devices/domain/xiaoai_control_action.h"
#include "features/playback/data/media_kit_audio_player_backend.h"
#include "support/low_port_standin.h"

#include <QTest>

namespace velorune::testing {

namespace {

constexpr int kWait = 15000;

QString forced(bool force)
{
    return force ? QStringLiteral(" force") : QString();
}

} // namespace

QCoro::Task<void> RecordingXiaoAiCoordinator::pushTrack(Track track)
{
    m_log->append(QStringLiteral("xiaoai push ") + track.id);
    co_return;
}

QCoro::Task<void> RecordingXiaoAiCoordinator::control(XiaoAiControlAction action, bool force)
{
    m_log->append(QStringLiteral("xiaoai control ") + xiaoAiActionWord(action) + forced(force));
    co_return;
}

QCoro::Task<void> RecordingAirPlayCoordinator::pushTrack(Track track)
{
    m_log->append(QStringLiteral("airplay push ") + track.id);
    co_return;
}

QCoro::Task<void> RecordingAirPlayCoordinator::control(QString action, bool force)
{
    m_log->append(QStringLiteral("airplay control ") + action + forced(force));
    co_return;
}

QCoro::Task<void> RecordingAirPlayCoordinator::seek(qint64 positionMs)
{
    m_log->append(QStringLiteral("airplay seek ") + QString::number(positionMs));
    co_return;
}

QCoro::Task<void> RecordingLocalOutputCoordinator::pushTrack(Track track)
{
    m_log->append(QStringLiteral("local push ") + track.id);
    co_return;
}

QCoro::Task<void> RecordingLocalOutputCoordinator::control(QString action, bool force)
{
    m_log->append(QStringLiteral("local control ") + action + forced(force));
    co_return;
}

QCoro::Task<void> RecordingLocalOutputCoordinator::seek(double seconds)
{
    m_log->append(QStringLiteral("local seek ") + QString::number(seconds));
    co_return;
}

QCoro::Task<void> setAutoPush(ProviderContainer& container, const QString& output, bool enabled)
{
    if (output == QStringLiteral("xiaoai"))
        return container.read(xiaoAiConfigProvider.notifier())->setAutoPushEnabled(enabled);
    if (output == QStringLiteral("airplay"))
        return container.read(airPlayConfigProvider.notifier())->setAutoPushEnabled(enabled);
    return container.read(localOutputConfigProvider.notifier())->setAutoPushEnabled(enabled);
}

bool isAutoPushOn(ProviderContainer& container, const QString& output)
{
    if (output == QStringLiteral("xiaoai"))
        return container.read(xiaoAiConfigProvider).autoPushEnabled;
    if (output == QStringLiteral("airplay"))
        return container.read(airPlayConfigProvider).autoPushEnabled;
    return container.read(localOutputConfigProvider).autoPushEnabled;
}

PlayingAccount::PlayingAccount(PreferenceMap stored)
    : server(startLowPortStandin())
{
    server->addUser(QStringLiteral("alice"), QStringLiteral("pw"));
    AppHarnessOptions options;
    options.preferences = std::move(stored);
    options.overrides = {
        playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")),
        xiaoAiPlaybackCoordinatorProvider.overrideWithValue(
            std::shared_ptr<XiaoAiPlaybackCoordinator>(std::make_shared<RecordingXiaoAiCoordinator>(log))),
        airPlayPlaybackCoordinatorProvider.overrideWithValue(
            std::shared_ptr<AirPlayPlaybackCoordinator>(std::make_shared<RecordingAirPlayCoordinator>(log))),
        localOutputPlaybackCoordinatorProvider.overrideWithValue(std::shared_ptr<LocalOutputPlaybackCoordinator>(
            std::make_shared<RecordingLocalOutputCoordinator>(log))),
    };
    harness = std::make_unique<AppHarness>(std::move(options));
    for (const standin::DemoTrack& demo : server->tracks().mid(0, 2)) {
        Track track;
        track.id = demo.id;
        track.title = demo.title;
        track.extension = QStringLiteral("wav");
        track.durationSeconds = demo.durationMs / 1000;
        tracks.append(track);
    }
}

PlayingAccount::~PlayingAccount() = default;

bool PlayingAccount::start()
{
    auto configuring = harness->auth()->configureServerAddresses(server->baseUrl(), std::nullopt);
    awaitTask(configuring, std::chrono::milliseconds(kWait));
    auto signingIn = harness->auth()->login(QStringLiteral("pw"), QStringLiteral("alice"));
    awaitTask(signingIn, std::chrono::milliseconds(kWait));
    auto playing = player()->setQueue(tracks, 0);
    awaitTask(playing, std::chrono::milliseconds(kWait));
    if (!QTest::qWaitFor([&] { return state().status == PlaybackStatus::playing; }, kWait)) {
        qWarning("the player did not start: %s", qPrintable(state().errorMessage.value_or(QString())));
        return false;
    }
    return true;
}

std::shared_ptr<PlayerController> PlayingAccount::player()
{
    return container().read(playerControllerProvider.notifier());
}

PlaybackState PlayingAccount::state()
{
    return container().read(playerControllerProvider);
}

double PlayingAccount::engineVolume()
{
    const auto backend = std::dynamic_pointer_cast<MediaKitAudioPlayerBackend>(container().read(playerAudioBackendProvider));
    return backend->player()->mpvPropertyText(QStringLiteral("volume")).value_or(QStringLiteral("-1")).toDouble();
}

} // namespace velorune::testing
