#pragma once

#include "accounts.h"
#include "airplay_bridge.h"
#include "demo_library.h"
#include "library_catalog.h"
#include "standin-server/standin_server.h"

#include <QHash>
#include <QJsonObject>
#include <QList>

#include <mutex>

namespace velorune::standin {

// Per account id: the playback progress, and the listening events accepted
// (each "event_id" once).
struct PlaybackRecords {
    QHash<QString, QJsonObject> progress;
    QHash<QString, QList<QJsonObject>> listeningEvents;
};

// What the routes read and change. The router holds `mutex` while a handler
// runs; code outside a handler locks it too. Features add their state here.
struct StandinState {
    std::mutex mutex;
    StandinOptions options;              // path prefix normalised
    DemoLibrary library;                 // fixed once generated
    LibraryCatalog catalog;              // the track library over it, generated on first use
    Accounts accounts;                   // one account when started as a demo
    PlaybackRecords playback;
    AirPlayBridge airPlay;
};

} // namespace velorune::standin
