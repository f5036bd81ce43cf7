/*
 * Implements the recording and fake objects that stand between a test and the real media controls,
 * players and audio output, and assembles them into a provider container. Each fake appends to its
 * own `calls` list before doing anything else, so a test reads back what arrived and in what
 * order. Test input goes the other way: a published player state or a pressed button reaches the
 * controller through the providers overridden in SystemMediaWorld. A world is built first, then
 * its controller is started by listening to it, and only then do published states lead to platform
 * updates.
 */
#include "system_media_fixture.h"

#include "../playback/player_fakes.h"

#include "core/platform/storage/in_memory_secure_storage.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/platform/storage/secure_storage_provider.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "core/state/provider_container.h"
#include "core/state/state_provider.h"
#include "core/util/errors.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "features/desktop_lyrics/data/desktop_lyrics_overlay.h"
#include "features/lyrics/data/lyrics_api.h"
#include "features/system_media/application/system_media_controller.h"
#include "features/system_media/application/system_media_providers.h"
#include "features/system_media/data/mpris_system_media_platform.h"

#include <utility>

namespace velorune::testing {

// The call is recorded before the failure and hold checks, so updates() also lists updates that
// failed or are still waiting. The throw happens inside a coroutine, so it reaches the caller
// through the returned task.
QCoro::Task<void> RecordingSystemMediaPlatform::update(SystemMediaState state)
{
    calls.append({QStringLiteral("update"), state, false});
    if (failNextUpdate) {
        // The exchange empties the optional while taking its text, so exactly one update fails and
        // the following one goes through.
        const QString message = *std::exchange(failNextUpdate, std::nullopt);
        throw StateError(message);
    }
    // The flag is read once per update. Clearing it later does not let go of updates already
    // suspended here; those need releaseUpdates to complete.
    if (holdUpdates) {
        auto released = releaseUpdates.wait();
        co_await released;
    }
}

QCoro::Task<void> RecordingSystemMediaPlatform::clear()
{
    calls.append({QStringLiteral("clear"), std::nullopt, false});
    co_return;
}

QCoro::Task<void> RecordingSystemMediaPlatform::setConcurrentPlaybackEnabled(bool enabled)
{
    calls.append({QStringLiteral("concurrent"), std::nullopt, enabled});
    co_return;
}

QCoro::Task<void> RecordingSystemMediaPlatform::refresh()
{
    calls.append({QStringLiteral("refresh"), std::nullopt, false});
    co_return;
}

QCoro::Task<void> RecordingSystemMediaPlatform::dispose()
{
    calls.append({QStringLiteral("dispose"), std::nullopt, false});
    co_return;
}

QList<RecordingSystemMediaPlatform::Call> RecordingSystemMediaPlatform::callsOf(const QString& method) const
{
    QList<Call> found;
    for (const Call& call : calls) {
        if (call.method == method)
            found.append(call);
    }
    return found;
}

QStringList RecordingSystemMediaPlatform::methods() const
{
    QStringList names;
    for (const Call& call : calls)
        names.append(call.method);
    return names;
}

QList<SystemMediaState> RecordingSystemMediaPlatform::updates() const
{
    QList<SystemMediaState> states;
    // Dereferencing the state relies on update() storing one with every "update" entry; the other
    // methods store nullopt under their own names.
    for (const Call& call : callsOf(QStringLiteral("update")))
        states.append(*call.state);
    return states;
}

namespace {

// Runs after an operation is recorded and before it changes state: a failed play() appears in
// `calls` but leaves the status as it was. The request is used up by the first operation that
// meets it, whichever that is.
void failIfAsked(std::optional<QString>& failNext)
{
    if (failNext) {
        const QString message = *std::exchange(failNext, std::nullopt);
        throw StateError(message);
    }
}

} // namespace

QCoro::Task<void> FakePlayerController::play()
{
    calls.append(QStringLiteral("play"));
    failIfAsked(failNext);
    // Copying the current state keeps queue, track and position, so only the status differs in
    // what listeners receive.
    setState(state().copyWith({.status = PlaybackStatus::playing}));
    co_return;
}

QCoro::Task<void> FakePlayerController::pause()
{
    calls.append(QStringLiteral("pause"));
    failIfAsked(failNext);
    setState(state().copyWith({.status = PlaybackStatus::paused}));
    co_return;
}

QCoro::Task<void> FakePlayerController::previous()
{
    calls.append(QStringLiteral("previous"));
    failIfAsked(failNext);
    co_return;
}

// Moves on with wrap-around, whatever the playback mode: with two tracks, index 0 goes to 1 and 1
// goes back to 0. An index of -1 goes to 0. With an empty queue the call is recorded and nothing
// moves, which also keeps the modulo from dividing by zero.
QCoro::Task<void> FakePlayerController::next()
{
    calls.append(QStringLiteral("next"));
    failIfAsked(failNext);
    const PlaybackState current = state();
    if (!current.queue.isEmpty()) {
        const int index = (current.currentIndex + 1) % int(current.queue.size());
        // Builds a fresh state instead of copying, so the position returns to zero and fields
        // queueState() does not set fall back to their defaults.
        setState(queueState(current.queue, index, current.status));
    }
    co_return;
}

QCoro::Task<void> SilentAudioBackend::open(QString, bool play, std::optional<std::chrono::microseconds>)
{
    calls.append(QStringLiteral("open"));
    // Playing is reported only when asked for; the start position is neither recorded nor
    // reported.
    if (play)
        Q_EMIT playingChanged(true);
    co_return;
}

QCoro::Task<void> SilentAudioBackend::play()
{
    calls.append(QStringLiteral("play"));
    Q_EMIT playingChanged(true);
    co_return;
}

QCoro::Task<void> SilentAudioBackend::pause()
{
    calls.append(QStringLiteral("pause"));
    Q_EMIT playingChanged(false);
    co_return;
}

QCoro::Task<void> SilentAudioBackend::stop()
{
    calls.append(QStringLiteral("stop"));
    co_return;
}

QCoro::Task<void> SilentAudioBackend::seek(std::chrono::microseconds position)
{
    // The record is in whole milliseconds, cut off rather than rounded: 42 s becomes "seek 42000"
    // and 1999 µs becomes "seek 1". The signal below carries the full microseconds.
    calls.append(QStringLiteral("seek %1").arg(std::chrono::duration_cast<std::chrono::milliseconds>(position).count()));
    Q_EMIT positionChanged(position);
    co_return;
}

QCoro::Task<void> FakeAudiobookPlayer::play()
{
    calls.append(QStringLiteral("play"));
    co_return;
}

QCoro::Task<void> FakeAudiobookPlayer::pause()
{
    calls.append(QStringLiteral("pause"));
    co_return;
}

QCoro::Task<void> FakeAudiobookPlayer::previous()
{
    calls.append(QStringLiteral("previous"));
    co_return;
}

QCoro::Task<void> FakeAudiobookPlayer::next()
{
    calls.append(QStringLiteral("next"));
    co_return;
}

Track demoTrack(const QString& id, const QString& title)
{
    Track track;
    track.id = id;
    track.title = title.isEmpty() ? QStringLiteral("Song ") + id : title;
    track.artist = QStringLiteral("Artist ") + id;
    track.album = QStringLiteral("Album ") + id;
    track.durationSeconds = 200;
    return track;
}

// An index outside the queue, such as -1, leaves currentTrack unset while the queue stays filled;
// tests use that for "nothing selected".
PlaybackState queueState(const QList<Track>& tracks, int index, PlaybackStatus status,
                         std::chrono::microseconds position)
{
    PlaybackState state;
    state.queue = tracks;
    for (const Track& track : tracks) {
        state.queueTrackIds.append(track.id);
        state.queueTrackCache.insert(track.id, track);
    }
    state.currentIndex = index;
    if (index >= 0 && index < tracks.size())
        state.currentTrack = tracks.at(index);
    state.status = status;
    state.position = position;
    // Matches the length demoTrack() gives its tracks, and is set even when no track is current.
    state.duration = std::chrono::seconds(200);
    return state;
}

} // namespace velorune::testing

namespace velorune::testing {

namespace {

const StateProvider<PlayerMode> testPlayerModeProvider(QStringLiteral("testPlayerModeProvider"),
                                                       [](Ref&) { return PlayerMode::music; });

// Both parameters are taken by value so the coroutine frame owns them. The hash is shared with the
// test, so lines inserted after the world is built are found by later lookups. A track without an
// entry fails instead of giving empty lyrics.
QCoro::Task<Lyrics> lyricsOf(std::shared_ptr<QHash<QString, QString>> lyrics, QString trackId)
{
    if (!lyrics->contains(trackId))
        throw StateError(QStringLiteral("no lyrics"));
    co_return Lyrics{lyrics->value(trackId)};
}

// A desktop lyrics overlay that can always draw, so the lyrics toggle works
// as it does beside the host.
class DrawingLyricsOverlay final : public DesktopLyricsOverlay {
public:
    QCoro::Task<LyricsOverlayStatus> configure(double, qint64, double, LyricsTextAlignment, bool) override
    {
        return answer(LyricsOverlayState::updated);
    }
    QCoro::Task<LyricsOverlayStatus> show(QString) override { return answer(LyricsOverlayState::visible); }
    QCoro::Task<LyricsOverlayStatus> update(QString) override { return answer(LyricsOverlayState::updated); }
    QCoro::Task<LyricsOverlayStatus> updateWordByWord(DesktopLyricsWordFrame) override
    {
        return answer(LyricsOverlayState::updated);
    }
    QCoro::Task<LyricsOverlayStatus> hide() override { return answer(LyricsOverlayState::hidden); }
    QCoro::Task<LyricsOverlayStatus> dispose() override { return answer(LyricsOverlayState::disposed); }
    QCoro::Task<LyricsOverlayStatus> setLocked(bool) override { return answer(LyricsOverlayState::updated); }
    QCoro::Task<LyricsOverlayStatus> getStatus() override { return answer(LyricsOverlayState::permissionGranted); }
    QCoro::Task<LyricsOverlayStatus> requestPermission() override
    {
        return answer(LyricsOverlayState::permissionGranted);
    }
    QCoro::Task<LyricsOverlayCapability> getCapability() override { co_return LyricsOverlayCapability(); }

private:
    // Answers depend only on the method called; nothing is remembered, so getStatus() says the
    // same before and after show().
    static QCoro::Task<LyricsOverlayStatus> answer(LyricsOverlayState state)
    {
        co_return LyricsOverlayStatus{.state = state, .canDrawOverlays = true, .message = QStringLiteral("ok")};
    }
};

} // namespace

SystemMediaWorld::SystemMediaWorld(std::shared_ptr<SystemMediaPlatform> platform, FakeWallClock* clock,
                                   std::vector<Override> first)
{
    // The lambdas capture copies of the shared pointers, so the container and the test work on the
    // same fakes.
    const auto music = player;
    const auto books = audiobookPlayer;
    const auto lyrics = lyricsByTrack;
    std::vector<Override> overrides{
        overrideWithValue(sharedPreferencesProvider,
                          std::shared_ptr<SharedPreferences>(InMemorySharedPreferences::create())),
        overrideWithValue(secureStorageProvider,
                          std::shared_ptr<SecureStorage>(std::make_shared<InMemorySecureStorage>())),
        playerControllerProvider.overrideWith([music] { return std::shared_ptr<PlayerController>(music); }),
        audiobookPlayerProvider.overrideWith([books] { return std::shared_ptr<AudiobookPlayerController>(books); }),
        effectivePlayerModeProvider.overrideWith([](Ref& ref) { return ref.watch(testPlayerModeProvider); }),
        lyricsProvider.overrideWith(
            [lyrics](Ref&, const QString& trackId) { return lyricsOf(lyrics, trackId); }),
        overrideWithValue(desktopLyricsOverlayProvider,
                          std::shared_ptr<DesktopLyricsOverlay>(std::make_shared<DrawingLyricsOverlay>())),
    };
    // Without a platform of the test's own the application's is used.
    if (platform)
        overrides.push_back(systemMediaPlatformProvider.overrideWithValue(std::move(platform)));
    // The function handed over points at the caller's clock, which must therefore outlive the
    // container.
    if (clock)
        overrides.push_back(systemMediaClockProvider.overrideWithValue(clock->function()));
    // A test that passes its own playerControllerProvider override replaces `player`, and must
    // then drive its own object, since publishing on `player` no longer reaches the controller.
    overrides.insert(overrides.begin(), first.begin(), first.end());
    container = std::make_unique<ProviderContainer>(std::move(overrides));
}

// Defined here because the header only forward-declares ProviderContainer, and unique_ptr needs
// the complete type to delete it.
SystemMediaWorld::~SystemMediaWorld() = default;

void SystemMediaWorld::setMode(PlayerMode mode)
{
    container->read(testPlayerModeProvider.notifier())->setState(mode);
}

// Braced initialisation runs left to right, so the controller is listened to before the platform
// is read. The cast gives null when the world holds another platform, such as the recording one.
HostedControls hostControls(SystemMediaWorld& world)
{
    return {world.container->listen(systemMediaControllerProvider,
                                     [](const std::shared_ptr<SystemMediaController>*,
                                        const std::shared_ptr<SystemMediaController>&) {}),
            std::dynamic_pointer_cast<MprisSystemMediaPlatform>(world.container->read(systemMediaPlatformProvider))};
}

std::shared_ptr<PlayerController> musicPlayerOver(std::shared_ptr<AudioPlayerBackend> backend, QList<Track> tracks,
                                                  QString baseUrl)
{
    PlayerControllerDependencies deps;
    deps.backend = std::move(backend);
    deps.queueRepository = std::make_shared<MemoryQueueRepository>();
    deps.playbackResumeRepository = std::make_shared<MemoryResumeRepository>();
    deps.listeningTracker = std::make_shared<RecordingTracker>();
    deps.serverBaseUrl = [baseUrl] { return baseUrl; };
    // The requested ids are ignored and the whole list is returned. The captured list lives in the
    // lambda, not in the coroutine frame, which holds because the body finishes without
    // suspending.
    deps.resolveTracksByIds = [tracks](QStringList) -> QCoro::Task<QList<Track>> { co_return tracks; };
    return std::make_shared<PlayerController>(deps);
}

} // namespace velorune::testing
