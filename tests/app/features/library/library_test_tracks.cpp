#include "library_test_tracks.h"

namespace velorune::testing {

Track libraryTrack(const QString& id, const QString& title, const char* artist, const char* album)
{
    Track track;
    track.id = id;
    track.title = title;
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
