#pragma once

#include "accounts.h"
#include "airplay_bridge.h"
#include "audiobook_library.h"
#include "demo_library.h"
#include "library_admin.h"
#include "library_catalog.h"
#include "local_output_service.h"
#include "standin-server/standin_server.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <chrono>
#include <condition_variable>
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
    std::chrono::seconds clockAhead{0};  // the playlists' dates run this far ahead of the machine's clock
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

// One music download job: it moves on one status each time the jobs are
// listed. fate "fail" ends failed with a message, "zero" never knows its
// size and its track has no title.
struct MusicDownloadJobRecord {
    QString id;
    QString title;
    QString fate;
    int step = 0;
    bool cancelled = false;
};

// Duplicate detection and music download through the server's plug-ins.
struct PluginRecords {
    QString hideCountKey = QStringLiteral("count");
    bool scanWrongType = false;
    QString coverOrigin;
    QList<MusicDownloadJobRecord> jobs;
    int nextJob = 1;
};

// Wakes the media answers that wait: a stall until released, a throttle's
// pause. Its own lock, since they wait outside the state's.
struct MediaRelease {
    std::mutex mutex;
    std::condition_variable changed;
    quint64 generation = 0;
    bool stopping = false;

    void release();
    void setStopping(bool value);
    // Waits until released (after `since`), stopping, or the time is up;
    // true when released or stopping.
    bool waitReleased(quint64 since, std::chrono::milliseconds limit);
    // Waits the time unless the server stops first; false when it stops.
    bool pauseUnlessStopping(std::chrono::milliseconds duration);
    bool isStopping();
    quint64 current();
};

struct MediaRecords {
    QHash<QString, MediaBehaviour> behaviours;   // by track id
    QHash<QString, QByteArray> sha256ByPath;     // lower-case hex of a media file
    QString largeTrackPath;
    MediaRelease release;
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
    AudiobookLibrary audiobooks;         // books generated on first use
    MediaRecords media;
    LocalOutputService localOutput;
    // The server's own clock (audiobook progress dates, "Date" headers).
    std::chrono::seconds clockAhead{0};
    DateHeaderForm dateForm = DateHeaderForm::imfFixdate;
    LibraryAdminRecords libraryAdmin;
    LibraryEventHub libraryEvents;       // its own lock
    XiaoAiBridge xiaoAi;
    PluginRecords plugins;
    // The latest-release answer (release_routes.cpp); empty: the default one.
    QByteArray latestRelease;
    int latestReleaseStatus = 200;
};

// The media routes' side (media_routes.cpp): writes the large track and
// records its path and SHA-256; the bytes and SHA-256 a track's media routes
// serve without a behaviour (empty for an unknown track).
void writeLargeTrack(StandinState& state, const QString& dir, qint64 bytes);
QByteArray mediaBytesOf(StandinState& state, const QString& id, QByteArray* sha256Hex = nullptr);
QByteArray mediaSha256Of(StandinState& state, const QString& id);
// The track whose lyrics and artwork a track's routes serve: the large track
// borrows the first demo track's, so that its download fetches both like a
// user's; every other track its own.
QString sideResourceTrackId(const StandinState& state, const QString& id);

// The account's collections, made on first use (collections_routes.cpp).
AccountCollections& collectionsOf(StandinState& state, const Account& account);
// Now by the server's clock for the playlists' dates (ISO-8601 UTC).
QString collectionsNowText(const StandinState& state);
// A playlist created now.
CollectionsPlaylist newCollectionsPlaylist(const StandinState& state, QString id, QString name,
                                           QStringList trackIds = {});
// An id of the server's own ("pl-<n>").
QString newCollectionsPlaylistId(StandinState& state);

} // namespace velorune::standin
