#include "output_devices_fixture.h"

#include "core/network/media_access_token.h"
#include "features/output_devices/domain/xiaoai_control_action.h"
#include "features/playback/data/media_kit_audio_player_backend.h"
#include "support/low_port_standin.h"

#include <QTest>

namespace velorune::testing {

namespace {

// Milliseconds, applied to each wait separately, so signing in and starting can together take
// several times this long before giving up.
constexpr int kWait = 15000;

// The space is part of the word, so callers append it directly: "stop" becomes "stop force", or
// stays "stop" with no trailing blank.
QString forced(bool force)
{
    return force ? QStringLiteral(" force") : QString();
}

} // namespace

// QCoro tasks start running when called, so the line is in the log even before the caller awaits
// the task. The co_return makes this a coroutine; the other recorders work the same way.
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

QCoro::Task<void> RecordingAirPlayCoordinator::pushTrack(Track track, qint64 startMs)
{
    // A start of 0 leaves the suffix out, so an ordinary push reads alike for all outputs; 12500
    // gives "airplay push <id> from 12500".
    m_log->append(QStringLiteral("airplay push ") + track.id
                  + (startMs > 0 ? QStringLiteral(" from ") + QString::number(startMs) : QString()));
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
    // QString::number keeps six significant digits: 12.5 is logged as "12.5", but 1234.567 as
    // "1234.57".
    m_log->append(QStringLiteral("local seek ") + QString::number(seconds));
    co_return;
}

QCoro::Task<void> setAutoPush(ProviderContainer& container, const QString& output, bool enabled)
{
    if (output == QStringLiteral("xiaoai"))
        return container.read(xiaoAiConfigProvider.notifier())->setAutoPushEnabled(enabled);
    if (output == QStringLiteral("airplay"))
        return container.read(airPlayConfigProvider.notifier())->setAutoPushEnabled(enabled);
    // Any name but the two above ends here, a misspelt one included. isAutoPushOn() falls back the
    // same way, so the two agree on which output a name means.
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
    : PlayingAccount(PlayingAccountOptions{.stored = std::move(stored)})
{
}

// The server is started first because the rest of the constructor takes its tracks and user from
// it. The log has its own initialiser in the class, so it exists before the recorders are given
// it.
PlayingAccount::PlayingAccount(PlayingAccountOptions options)
    : server(startLowPortStandin(options.standin))
{
    server->addUser(QStringLiteral("alice"), QStringLiteral("pw"));
    AppHarnessOptions harnessOptions;
    harnessOptions.preferences = std::move(options.stored);
    harnessOptions.overrides = std::move(options.overrides);
    // Added whatever the options say, so no test needs a sound device.
    harnessOptions.overrides.push_back(playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")));
    if (options.recordOutputs) {
        // The recorder is converted to a pointer to its base class, so the override has the
        // coordinator type and not the recorder's.
        harnessOptions.overrides.push_back(xiaoAiPlaybackCoordinatorProvider.overrideWithValue(
            std::shared_ptr<XiaoAiPlaybackCoordinator>(std::make_shared<RecordingXiaoAiCoordinator>(log))));
        harnessOptions.overrides.push_back(airPlayPlaybackCoordinatorProvider.overrideWithValue(
            std::shared_ptr<AirPlayPlaybackCoordinator>(std::make_shared<RecordingAirPlayCoordinator>(log))));
        harnessOptions.overrides.push_back(localOutputPlaybackCoordinatorProvider.overrideWithValue(
            std::shared_ptr<LocalOutputPlaybackCoordinator>(std::make_shared<RecordingLocalOutputCoordinator>(log))));
    }
    harness = std::make_unique<AppHarness>(std::move(harnessOptions));
    for (const standin::DemoTrack& demo : server->tracks().mid(0, 2)) {
        Track track;
        track.id = demo.id;
        track.title = demo.title;
        track.artist = demo.artist;
        track.extension = QStringLiteral("wav");
        // Whole seconds: the division drops the rest, so 2500 ms becomes 2.
        track.durationSeconds = demo.durationMs / 1000;
        tracks.append(track);
    }
}

PlayingAccount::~PlayingAccount()
{
    // The app ends while the server member still exists. The token is static and would outlive the
    // account, and a leftover one would satisfy the next signIn()'s wait at once.
    harness.reset();
    MediaAccessToken::resetForTesting();
}

bool PlayingAccount::signIn()
{
    // The player exists before the sign-in, so that its move to alice's
    // scope runs now and not over the first queue a test sets.
    player();
    // The address has to be set before the login, which is sent to that server.
    auto configuring = harness->auth()->configureServerAddresses(server->baseUrl(), std::nullopt);
    awaitTask(configuring, std::chrono::milliseconds(kWait));
    auto signingIn = harness->auth()->login(QStringLiteral("pw"), QStringLiteral("alice"));
    awaitTask(signingIn, std::chrono::milliseconds(kWait));
    if (!QTest::qWaitFor([] { return MediaAccessToken::mediaToken().has_value(); }, kWait)) {
        qWarning("no media token after signing in");
        return false;
    }
    // The move ends by asking the server for alice's resume point (she has
    // none): nothing of it changes the player after that.
    if (!QTest::qWaitFor([&] { return !server->requestsTo(QStringLiteral("/api/v1/me/playback-progress")).isEmpty(); },
                         kWait)) {
        qWarning("the player did not move to alice's scope");
        return false;
    }
    return true;
}

bool PlayingAccount::start()
{
    if (!signIn())
        return false;
    auto playing = player()->setQueue(tracks, 0);
    awaitTask(playing, std::chrono::milliseconds(kWait));
    // The end of setQueue's task is not taken as proof of playback; the state has to report
    // playing, and its error message goes into the warning if it does not.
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
    // Works only while playerAudioBackendProvider yields the MediaKit backend, so a test that
    // reads the volume must not override it with another kind.
    const auto backend = std::dynamic_pointer_cast<MediaKitAudioPlayerBackend>(container().read(playerAudioBackendProvider));
    // A property that cannot be read gives -1, which matches neither the 0 nor the 100 the tests
    // wait for.
    return backend->player()->mpvPropertyText(QStringLiteral("volume")).value_or(QStringLiteral("-1")).toDouble();
}

} // namespace velorune::testing
