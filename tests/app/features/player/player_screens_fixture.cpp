/*
 * Sets up the signed-in application that the player and navigation tests run in, with helpers to
 * drive it and read it back. The harness options replace the player controller with a
 * ScriptedPlayer, so a test loads its QML, fetches that same player, publishes states to it and
 * reads the calls it recorded. The helpers for collections, the speaker and desktop lyrics go
 * through the harness's container instead. Those that start a task wait for it to end, so a test
 * can check the result on its next line.
 */
#include "player_screens_fixture.h"

#include "core/state/provider_override.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "features/desktop_lyrics/application/desktop_lyrics_controller.h"
#include "features/output_devices/application/output_device_configs.h"
#include "features/collections/application/collections_controller.h"
#include "support/await_task.h"
#include "features/auth/domain/auth_state.h"
#include "features/navigation/application/router_state.h"
#include "features/preferences/application/player_preferences_providers.h"

#include <QQmlComponent>
#include <QTest>

namespace velorune::testing {

QCoro::Task<void> ScriptedPlayer::play()
{
    calls << QStringLiteral("play");
    // The call is recorded before the status goes out, so whoever reacts to the new state already
    // finds it in the list.
    publish(state().copyWith({.status = PlaybackStatus::playing}));
    co_return;
}

QCoro::Task<void> ScriptedPlayer::pause()
{
    calls << QStringLiteral("pause");
    publish(state().copyWith({.status = PlaybackStatus::paused}));
    co_return;
}

QCoro::Task<void> ScriptedPlayer::previous()
{
    // The state stays as it was, so a skip shows in the call list alone; a test that needs another
    // track publishes it.
    calls << QStringLiteral("previous");
    co_return;
}

QCoro::Task<void> ScriptedPlayer::next()
{
    calls << QStringLiteral("next");
    co_return;
}

AppHarnessOptions screensHarness(const ScreensOptions& options)
{
    AuthSession session;
    session.token = QStringLiteral("token-1");
    session.username = QStringLiteral("alice");
    session.baseUrl = QStringLiteral("http://127.0.0.1:9");
    session.role = options.role;
    AuthState signedIn;
    signedIn.session = session;
    // The player is overridden by a factory, so each build makes a new ScriptedPlayer with an
    // empty call list; the other overrides are fixed values taken from the options.
    return AppHarnessOptions{
        .windowSize = options.window,
        .overrides = {
            overrideWithValue(routerAuthStateProvider, AsyncValue<AuthState>::data(signedIn)),
            overrideWith(playerControllerProvider, [] { return std::make_shared<ScriptedPlayer>(); }),
            overrideWithValue(foldersBrowseEnabledProvider, options.folders),
            overrideWithValue(musicDownloadSearchEnabledProvider, options.plugins),
            overrideWithValue(glassNavigationEnabledProvider, options.glass),
            overrideWithValue(compactModeEnabledProvider, options.compactMode),
            overrideWithValue(compactUiEnabledProvider, options.compactUi),
            overrideWithValue(audiobookModeAvailableProvider, options.audiobookAvailable),
            overrideWithValue(effectivePlayerModeProvider, options.mode),
        }};
}

std::shared_ptr<ScriptedPlayer> scriptedPlayer(AppHarness& harness)
{
    // The cast gives null for a harness built without the player override of screensHarness, and
    // callers use the result unchecked.
    return std::dynamic_pointer_cast<ScriptedPlayer>(harness.container.read(playerControllerProvider.notifier()));
}

Track sampleTrack(const QString& id, const QString& title, const QString& artist)
{
    Track track;
    track.id = id;
    track.title = title;
    track.artist = artist;
    return track;
}

PlaybackState playingState(const Track& track)
{
    PlaybackState state;
    state.currentTrack = track;
    // Index 1 is the track itself, between its two neighbours, so there is something to skip to on
    // both sides.
    state.queueTrackIds = {QStringLiteral("before"), track.id, QStringLiteral("after")};
    state.currentIndex = 1;
    state.status = PlaybackStatus::playing;
    state.position = std::chrono::seconds(30);
    state.duration = std::chrono::seconds(120);
    return state;
}

QQuickItem* loadQml(AppHarness& harness, const QByteArray& qml)
{
    return harness.loadQml(qml);
}

QString textOf(AppHarness& harness, const QString& objectName)
{
    QQuickItem* item = harness.find(objectName);
    return item ? item->property("text").toString() : QString();
}

namespace {

class SwitchedDesktopLyrics final : public DesktopLyricsController {
public:
    DesktopLyricsState build() override { return {}; }
    QCoro::Task<void> enable() override
    {
        DesktopLyricsState on;
        on.enabled = true;
        setState(on);
        co_return;
    }
    QCoro::Task<void> disable() override
    {
        setState(DesktopLyricsState{});
        co_return;
    }
};

} // namespace

AppHarnessOptions withSwitchedDesktopLyrics(AppHarnessOptions options)
{
    // Acts on the options only, so it has to be applied before the harness is built from them.
    options.overrides.push_back(
        overrideWith(desktopLyricsControllerProvider, [] { return std::make_shared<SwitchedDesktopLyrics>(); }));
    return options;
}

bool desktopLyricsOn(AppHarness& harness)
{
    return harness.container.read(desktopLyricsControllerProvider).enabled;
}

QStringList favoriteTrackIds(AppHarness& harness)
{
    const AsyncValue<CollectionsState> state = harness.container.read(collectionsControllerProvider);
    // Without a value the list is empty too, so an empty result does not tell "no favourites" from
    // "not loaded".
    return state.value() ? state.value()->favoriteTrackIds : QStringList();
}

void addFavorite(AppHarness& harness, const QString& trackId)
{
    auto adding = harness.container.read(collectionsControllerProvider.notifier())->addFavoriteTrack(trackId);
    awaitTask(adding);
}

QString createPlaylist(AppHarness& harness, const QString& name)
{
    auto creating = harness.container.read(collectionsControllerProvider.notifier())->createPlaylist(name);
    // The id exists only once the task has ended, which is why it is read from the awaited result.
    return awaitTask(creating).id;
}

void setSpeakerAutoPush(AppHarness& harness, bool on)
{
    auto setting = harness.container.read(xiaoAiConfigProvider.notifier())->setAutoPushEnabled(on);
    awaitTask(setting);
}

} // namespace velorune::testing
