/*
 * Builds the application's list of routes and resolves requested locations against it. The helpers
 * build on one another: outsideShell fills the basic fields, page adds the shell and a parent, and
 * primary, redirect and lyrics start from page. appRoutes collects the results in order,
 * appRouteTable turns them into a checked RouteTable, and resolveAppLocation runs a location
 * through that table together with the global guards.
 */
#include "core/routing/app_routes.h"

#include "core/util/text_codec.h"

namespace velorune {
namespace {

using Names = AppRouteNames;

// Wraps a fixed target as a route redirect. The match is ignored, so the path parameters and query
// of the original location are not carried over.
std::function<std::optional<QString>(const RouteMatch&)> redirectTo(const QString& location)
{
    // Captured by copy because the callable stays in the route after the caller's string may be
    // gone.
    return [location](const RouteMatch&) -> std::optional<QString> { return location; };
}

RouteDefinition outsideShell(const QString& name, const QString& path, const QString& page)
{
    RouteDefinition route;
    route.name = name;
    route.path = path;
    route.page = page;
    return route;
}

RouteDefinition page(const QString& name, const QString& path, const QString& page, const QString& parent = {})
{
    RouteDefinition route = outsideShell(name, path, page);
    // An empty parent makes the route the top of its own chain: RouteTable skips the parent checks
    // and match stops climbing there.
    route.parent = parent;
    route.inShell = true;
    return route;
}

RouteDefinition primary(const QString& name, const QString& path, const QString& pageName)
{
    RouteDefinition route = page(name, path, pageName);
    route.primary = true;
    return route;
}

RouteDefinition redirect(const QString& name, const QString& path, const QString& target, const QString& parent = {})
{
    // The page name stays empty because resolveRoute moves on to the target. A target equal to the
    // route's own path would count as staying and end on that empty name.
    RouteDefinition route = page(name, path, {}, parent);
    route.redirect = redirectTo(target);
    return route;
}

RouteDefinition lyrics(const QString& name, const QString& path, bool followCurrentTrack, const QString& parent = {})
{
    RouteDefinition route = page(name, path, QStringLiteral("LyricsPage"), parent);
    // Tells the two routes that share LyricsPage apart: true for "/player/lyrics/:trackId", false
    // for "/library-lyrics/:trackId".
    route.pageProperties.insert(QStringLiteral("followCurrentTrack"), followCurrentTrack);
    return route;
}

QList<RouteDefinition> appRoutes()
{
    RouteDefinition management = page(Names::management, QStringLiteral("/management"), AppRoutePages::management);
    // A choice of page, not a redirect: without managementAllowed the location remains
    // "/management" and the access-denied page is named instead.
    management.choosePage = [](const RouteGuardState& state) {
        return state.managementAllowed ? AppRoutePages::management
                                                       : AppRoutePages::managementAccessDenied;
    };

    RouteDefinition trackLyrics = page(Names::trackLyrics, QStringLiteral("/tracks/:trackId/lyrics"), {});
    // The match has already decoded the parameter, so it is encoded again to stay a single path
    // segment. "/tracks/7/lyrics?x=1" becomes "/player/lyrics/7"; the query is dropped.
    trackLyrics.redirect = [](const RouteMatch& match) -> std::optional<QString> {
        return QStringLiteral("/player/lyrics/")
            + encodeUriComponent(match.pathParameters.value(QStringLiteral("trackId")));
    };

    // Order matters twice. A parent must stand before its children or the RouteTable constructor
    // throws, and match takes the first pattern that fits. A fixed path such as "/collections/new"
    // would therefore have to come before "/collections/:playlistId", which would otherwise take
    // "new" as a playlist id.
    return {
        outsideShell(Names::authLoading, QStringLiteral("/auth/loading"), AppRoutePages::authLoading),
        outsideShell(Names::login, QStringLiteral("/auth/login"), QStringLiteral("LoginPage")),

        redirect(Names::root, QStringLiteral("/"), QStringLiteral("/discover")),
        primary(Names::discover, QStringLiteral("/discover"), QStringLiteral("DiscoverPage")),
        primary(Names::tracks, QStringLiteral("/tracks"), QStringLiteral("TracksPage")),
        primary(Names::folders, QStringLiteral("/folders"), QStringLiteral("FoldersPage")),
        primary(Names::plugins, QStringLiteral("/plugins"), QStringLiteral("PluginCenterPage")),
        page(Names::musicDownloadSearch, QStringLiteral("/plugins/downloads"), QStringLiteral("MusicDownloadSearchPage"),
             Names::plugins),
        page(Names::playlistImport, QStringLiteral("/plugins/playlists/import"), QStringLiteral("PlaylistImportPage"),
             Names::plugins),
        page(Names::localOutput, QStringLiteral("/plugins/local-output"), QStringLiteral("LocalOutputPage"),
             Names::plugins),
        page(Names::airPlay, QStringLiteral("/plugins/airplay"), QStringLiteral("AirPlayPage"), Names::plugins),
        page(Names::xiaoAiBridge, QStringLiteral("/plugins/xiaoai"), QStringLiteral("XiaoAiBridgePage"),
             Names::plugins),
        page(Names::deduplication, QStringLiteral("/plugins/deduplicate"), QStringLiteral("DeduplicationPage"),
             Names::plugins),
        redirect(Names::pluginMarket, QStringLiteral("/plugins/market"), QStringLiteral("/plugins"), Names::plugins),
        redirect(Names::musicDownload, QStringLiteral("/music-download"), QStringLiteral("/plugins/downloads")),
        primary(Names::report, QStringLiteral("/report"), QStringLiteral("ListeningReportPage")),
        page(Names::settings, QStringLiteral("/settings"), QStringLiteral("ServerSettingsPage")),
        page(Names::accountSettings, QStringLiteral("/settings/account"), QStringLiteral("AccountSettingsPage")),
        page(Names::hiddenTracks, QStringLiteral("/settings/hidden-tracks"), QStringLiteral("HiddenTracksPage")),
        page(Names::about, QStringLiteral("/about"), QStringLiteral("AboutPage")),
        page(Names::supportAuthor, QStringLiteral("/support"), QStringLiteral("SupportAuthorPage")),
        management,
        page(Names::offlineDownloads, QStringLiteral("/downloads"), QStringLiteral("OfflineDownloadsPage")),
        page(Names::collections, QStringLiteral("/collections"), QStringLiteral("CollectionsPage")),
        page(Names::playlistDetail, QStringLiteral("/collections/:playlistId"), QStringLiteral("PlaylistDetailPage"),
             Names::collections),
        page(Names::albums, QStringLiteral("/albums"), QStringLiteral("AlbumsPage")),
        page(Names::albumDetail, QStringLiteral("/albums/:albumName"), QStringLiteral("AlbumDetailPage"),
             Names::albums),
        page(Names::artists, QStringLiteral("/artists"), QStringLiteral("ArtistsPage")),
        page(Names::artistDetail, QStringLiteral("/artists/:artistName"), QStringLiteral("ArtistDetailPage"),
             Names::artists),
        page(Names::player, QStringLiteral("/player"), QStringLiteral("PlayerPage")),
        lyrics(Names::playerLyrics, QStringLiteral("/player/lyrics/:trackId"), true, Names::player),
        page(Names::audiobookPlayer, QStringLiteral("/audiobooks/player"), QStringLiteral("AudiobookPlayerPageV2")),
        page(Names::audiobookDownloadSearch, QStringLiteral("/audiobooks/downloads"),
             QStringLiteral("AudiobookDownloadSearchPage")),
        page(Names::audiobookScrape, QStringLiteral("/audiobooks/plugins/scrape"),
             QStringLiteral("AudiobookScrapePage")),
        page(Names::audiobookBook, QStringLiteral("/audiobooks/books/:bookId"), QStringLiteral("AudiobookBookPage")),
        lyrics(Names::libraryLyrics, QStringLiteral("/library-lyrics/:trackId"), false),
        page(Names::trackScrape, QStringLiteral("/tracks/:trackId/scrape"), QStringLiteral("ScrapePage")),
        page(Names::trackDetails, QStringLiteral("/tracks/:trackId/details"), QStringLiteral("TrackDetailsPage")),
        trackLyrics,
    };
}

} // namespace

std::shared_ptr<const RouteTable> appRouteTable()
{
    // Initialised on the first call. If the constructor rejects the list with an ArgumentError,
    // the static stays uninitialised and the next call builds it again.
    static const std::shared_ptr<const RouteTable> table = std::make_shared<const RouteTable>(appRoutes());
    return table;
}

RouteResolution resolveAppLocation(const QString& location, const RouteGuardState& state)
{
    // Capturing state by reference is enough because resolveRoute calls the lambda before it
    // returns. For a signed-in user "/" passes the guards, the root route sends it to "/discover",
    // and the guards run again on that path before the result is final.
    return resolveRoute(*appRouteTable(), location,
                        [&state](const QString& path) { return appGlobalRedirect(path, state); });
}

} // namespace velorune
