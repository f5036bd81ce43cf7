/*
 * Gives callers the route names, a few page names and the two entry points for routing. The names
 * are the keys under which the table from appRouteTable finds its routes, so one can be passed to
 * RouteTable::namedLocation to build a location, which resolveAppLocation then follows. The result
 * holds a matched route or an error, along with the redirects taken.
 */
#pragma once

// The application's locations: every route with its name and page, the
// sign-in pages outside the navigation shell and the rest inside it.

#include "core/routing/route_guards.h"
#include "core/routing/route_table.h"

#include <QString>

#include <memory>

namespace velorune {

// Keys of the route table, also used to point a route at its parent. They must be distinct and not
// empty, or building the table throws ArgumentError. A name added here needs an entry in appRoutes
// as well, since namedLocation throws for a name without a route.
struct AppRouteNames {
    static inline const QString authLoading = QStringLiteral("authLoading");
    static inline const QString login = QStringLiteral("login");
    // Has no page of its own: "/" redirects to "/discover".
    static inline const QString root = QStringLiteral("root");
    static inline const QString discover = QStringLiteral("discover");
    static inline const QString tracks = QStringLiteral("tracks");
    static inline const QString folders = QStringLiteral("folders");
    static inline const QString plugins = QStringLiteral("plugins");
    static inline const QString musicDownloadSearch = QStringLiteral("musicDownloadSearch");
    static inline const QString playlistImport = QStringLiteral("playlistImport");
    static inline const QString localOutput = QStringLiteral("localOutput");
    static inline const QString airPlay = QStringLiteral("airPlay");
    static inline const QString xiaoAiBridge = QStringLiteral("xiaoAiBridge");
    static inline const QString deduplication = QStringLiteral("deduplication");
    // Redirects to its parent, "/plugins".
    static inline const QString pluginMarket = QStringLiteral("pluginMarket");
    // A second way in: "/music-download" redirects to the musicDownloadSearch route at
    // "/plugins/downloads".
    static inline const QString musicDownload = QStringLiteral("musicDownload");
    static inline const QString report = QStringLiteral("report");
    static inline const QString settings = QStringLiteral("settings");
    static inline const QString accountSettings = QStringLiteral("accountSettings");
    static inline const QString hiddenTracks = QStringLiteral("hiddenTracks");
    static inline const QString about = QStringLiteral("about");
    static inline const QString supportAuthor = QStringLiteral("supportAuthor");
    static inline const QString management = QStringLiteral("management");
    static inline const QString offlineDownloads = QStringLiteral("offlineDownloads");
    static inline const QString collections = QStringLiteral("collections");
    // namedLocation needs a non-empty "playlistId" for this route and throws without it.
    static inline const QString playlistDetail = QStringLiteral("playlistDetail");
    static inline const QString albums = QStringLiteral("albums");
    static inline const QString albumDetail = QStringLiteral("albumDetail");
    static inline const QString artists = QStringLiteral("artists");
    static inline const QString artistDetail = QStringLiteral("artistDetail");
    static inline const QString player = QStringLiteral("player");
    static inline const QString playerLyrics = QStringLiteral("playerLyrics");
    static inline const QString audiobookPlayer = QStringLiteral("audiobookPlayer");
    static inline const QString audiobookDownloadSearch = QStringLiteral("audiobookDownloadSearch");
    // Guarded twice: audiobook mode must be enabled and available, and the user needs
    // managementAllowed.
    static inline const QString audiobookScrape = QStringLiteral("audiobookScrape");
    static inline const QString audiobookBook = QStringLiteral("audiobookBook");
    static inline const QString libraryLyrics = QStringLiteral("libraryLyrics");
    static inline const QString trackScrape = QStringLiteral("trackScrape");
    static inline const QString trackDetails = QStringLiteral("trackDetails");
    // Redirects to the location of playerLyrics with the same track id.
    static inline const QString trackLyrics = QStringLiteral("trackLyrics");
};

// Pages that belong to the router itself rather than to a feature.
struct AppRoutePages {
    // One centred progress indicator while the session is being restored.
    static inline const QString authLoading = QStringLiteral("AuthLoadingPage");
    static inline const QString management = QStringLiteral("ManagementPage");
    // Named by the management route's choosePage when managementAllowed is false.
    static inline const QString managementAccessDenied = QStringLiteral("ManagementAccessDeniedPage");
};

// Built once; shared by every router.
std::shared_ptr<const RouteTable> appRouteTable();

// Where a navigation to `location` ends with the application's routes and
// redirects, given the state the redirects look at.
RouteResolution resolveAppLocation(const QString& location, const RouteGuardState& state);

} // namespace velorune
