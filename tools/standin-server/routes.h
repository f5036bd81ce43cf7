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

// Registers every feature's routes; add a line here for a new feature.
void registerAllRoutes(Router& router);

} // namespace velorune::standin
