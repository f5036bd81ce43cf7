#pragma once

#include "accounts.h"
#include "airplay_bridge.h"
#include "demo_library.h"
#include "library_catalog.h"
#include "local_output_service.h"
#include "standin-server/standin_server.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <chrono>
#include <mutex>

namespace velorune::standin {

// Per account id: the playback progress, and the listening events accepted
// (each "event_id" once).
struct PlaybackRecords {
    QHash<QString, QJsonObject> progress;
    QHash<QString, QList<QJsonObject>> listeningEvents;
};

// One playlist of an account's collections.
struct CollectionsPlaylist {
    QString id;
    QString name;
    QStringList trackIds;
    QString createdAt;                   // ISO-8601 UTC
    QString updatedAt;
};

// Per account id: the favourites and playlists, and their revision, which
// grows on every change. Accounts start empty (the demo account with a few
// favourites and two playlists).
struct AccountCollections {
    qint64 revision = 1;
    QStringList favoriteTrackIds;
    QList<CollectionsPlaylist> playlists;
};

struct CollectionsRecords {
    QHash<QString, AccountCollections> accounts;
    int nextPlaylistNumber = 1;          // the server's own playlist ids
};

// Listening report bodies set by tests: account id -> year -> body (served
// as JSON whatever it holds).
struct ReportRecords {
    QHash<QString, QHash<int, QByteArray>> bodies;
};

// The scraping endpoints: switched off they answer 404; their answers wait
// `delay` (outside the state's lock).
// `candidates` holds each track's last answered candidates, which an apply
// picks from.
struct ScrapeRecords {
    bool available = true;
    std::chrono::milliseconds delay{0};
    QHash<QString, QJsonArray> candidates;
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
    CollectionsRecords collections;
    ReportRecords reports;
    ScrapeRecords scrape;
    AirPlayBridge airPlay;
    LocalOutputService localOutput;
};

} // namespace velorune::standin
