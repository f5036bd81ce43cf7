#pragma once

// What the library administration reads from the server: the scanner status,
// the watch status of automatic updates, a scan's result, the authorised
// root folders with their listings, and what it writes back: the folders
// chosen for a library. The libraries themselves are LibrarySummary.

#include "features/tracks/data/libraries_api.h"
#include "features/tracks/domain/track.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace velorune {

// One library as the status lists it.
struct LibraryStatusLibrary {
    QString name;
    qint64 trackCount = 0;
    QList<LibraryDirectory> directories;

    static LibraryStatusLibrary fromJson(const QJsonObject& json);
};

// The scanner status. Any value reads: a body that is not an object gives
// the defaults.
struct LibraryStatus {
    QString directory;
    qint64 trackCount = 0;
    bool scanning = false;
    std::optional<QDateTime> lastScannedAt;
    std::optional<QString> lastError;
    QList<LibraryStatusLibrary> libraries;

    static LibraryStatus fromJson(const QJsonValue& json);
};

// Automatic updates: the administrator's switch and whether the server's
// watcher runs.
struct LibraryWatchStatus {
    bool enabled = false;
    bool active = false;
    std::optional<QString> lastError;

    static LibraryWatchStatus fromJson(const QJsonValue& json);
};

struct LibraryScanResult {
    QList<Track> tracks;
    qint64 total = 0;
    QDateTime scannedAt;

    // Throws FormatError "Invalid library scan timestamp" without a scan time.
    static LibraryScanResult fromJson(const QJsonValue& json);
};

// A root folder the server authorises for libraries.
struct LibraryRoot {
    QString id;
    QString name;

    static LibraryRoot fromJson(const QJsonObject& json);
    friend bool operator==(const LibraryRoot&, const LibraryRoot&) = default;
};

// A child folder in a root listing.
struct LibraryRootEntry {
    QString name;
    QString path;
    bool occupied = false;
    std::optional<QString> libraryName;
    bool hasChildren = false;

    static LibraryRootEntry fromJson(const QJsonObject& json);
};

// The listing of one folder under a root.
struct LibraryRootBrowse {
    QList<LibraryRootEntry> entries;
    bool occupied = false;
    std::optional<QString> libraryName;

    static LibraryRootBrowse fromJson(const QJsonObject& json);
};

// A folder chosen to be added to a library; the empty path is the root itself.
struct LibraryDirectorySelection {
    QString root;
    QString path;

    QJsonObject toJson() const;
    friend bool operator==(const LibraryDirectorySelection&, const LibraryDirectorySelection&) = default;
};

} // namespace velorune
