#pragma once

#include "router.h"

namespace velorune::standin {

// One registration function per feature, each in its own <feature>_routes.cpp.
void registerHealthRoutes(Router& router);
void registerReleaseRoutes(Router& router);
void registerMediaRoutes(Router& router);
void registerFnosRelayRoutes(Router& router);
void registerAuthRoutes(Router& router);
void registerLibraryRoutes(Router& router);
// Library administration and the library event stream.
void registerLibraryAdminRoutes(Router& router);
// The libraries as "/api/v1/libraries" and the administration list them.
QJsonArray librariesJson(StandinState& state);
void registerLyricsRoutes(Router& router);
void registerPlaybackRoutes(Router& router);
void registerCollectionsRoutes(Router& router);
void registerReportRoutes(Router& router);
void registerScrapeRoutes(Router& router);
void registerAirPlayRoutes(Router& router);
void registerAudiobookRoutes(Router& router);
void registerAudiobookDownloadRoutes(Router& router);

// Stores the listening events whose "event_id" is new and answers how many
// were accepted and how many were duplicates.
Response acceptEventsOnce(QList<QJsonObject>& stored, const QJsonArray& events);
void registerPlaylistImportRoutes(Router& router);
void registerLocalOutputRoutes(Router& router);
// The XiaoAi bridge: the server's proxy paths, and the bridge's own paths
// (served alone by a stand-in started as the bridge).
void registerXiaoAiProxyRoutes(Router& router);
void registerXiaoAiBridgeRoutes(Router& router);

// Duplicate detection and music download through the server's plug-ins.
void registerPluginRoutes(Router& router);

// Registers every feature's routes; add a line here for a new feature.
void registerAllRoutes(Router& router);

} // namespace velorune::standin
