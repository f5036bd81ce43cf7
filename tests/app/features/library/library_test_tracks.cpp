/*
 * Builds the pieces the library page tests share: bare tracks, a router whose guard reports a
 * signed-in user with folders on, and a player without sound. The silent backend stores each
 * opened URL and emits playingChanged at once, so the player sees playback start and stop though
 * no audio runs. The override hands that backend to the real controller.
 */
#include "library_test_tracks.h"

namespace velorune::testing {

Track libraryTrack(const QString& id, const QString& title, const char* artist, const char* album)
{
    Track track;
    track.id = id;
    track.title = title;
    // Null leaves the field unset, which is not the same as an empty text.
    if (artist)
        track.artist = QString::fromUtf8(artist);
    if (album)
        track.album = QString::fromUtf8(album);
    return track;
}

} // namespace velorune::testing

#include "core/routing/app_router.h"
#include "core/routing/app_routes.h"

namespace velorune::testing {

std::shared_ptr<AppRouter> signedInRouter()
{
    return std::make_shared<AppRouter>(appRouteTable(), [] {
        RouteGuardState state;
        state.authLoading = false;
        state.signedIn = true;
        state.foldersBrowseEnabled = true;
        return state;
    });
}

} // namespace velorune::testing

#include "features/playback/application/player_controller.h"

namespace velorune::testing {

QCoro::Task<void> SilentAudioBackend::open(QString url, bool play, std::optional<std::chrono::microseconds>)
{
    opened.append(url);
    if (play)
        Q_EMIT playingChanged(true);
    co_return;
}

QCoro::Task<void> SilentAudioBackend::play()
{
    Q_EMIT playingChanged(true);
    co_return;
}

QCoro::Task<void> SilentAudioBackend::pause()
{
    Q_EMIT playingChanged(false);
    co_return;
}

QCoro::Task<void> SilentAudioBackend::stop()
{
    Q_EMIT playingChanged(false);
    co_return;
}

QCoro::Task<void> SilentAudioBackend::seek(std::chrono::microseconds)
{
    co_return;
}

Override silentPlayer(std::shared_ptr<SilentAudioBackend> backend)
{
    // The backend is captured, so a test that kept its pointer can read what the controller
    // opened.
    return overrideWith(playerControllerProvider, [backend] {
        PlayerControllerDependencies dependencies;
        dependencies.backend = backend;
        dependencies.serverBaseUrl = [] { return QStringLiteral("http://127.0.0.1:9"); };
        return std::make_shared<PlayerController>(dependencies);
    });
}

} // namespace velorune::testing
