/*
 * Puts the features' routes on one router. Order matters only when two patterns for the same
 * method match a path with equally many parameters: dispatch() then keeps the one added first. The
 * XiaoAi bridge's own paths are not added here.
 */
#include "routes.h"

namespace velorune::standin {

void registerAllRoutes(Router& router)
{
    registerHealthRoutes(router);
    registerReleaseRoutes(router);
    registerMediaRoutes(router);
    registerFnosRelayRoutes(router);
    registerAuthRoutes(router);
    registerLibraryRoutes(router);
    registerLibraryAdminRoutes(router);
    registerLyricsRoutes(router);
    registerPlaybackRoutes(router);
    registerCollectionsRoutes(router);
    registerReportRoutes(router);
    registerScrapeRoutes(router);
    registerAirPlayRoutes(router);
    registerAudiobookRoutes(router);
    registerAudiobookDownloadRoutes(router);
    registerPlaylistImportRoutes(router);
    registerPluginRoutes(router);
    registerLocalOutputRoutes(router);
    registerXiaoAiProxyRoutes(router);
}

} // namespace velorune::standin
