#pragma once

// One level of a library's folder tree, as the browse request answers it.
// These readers are strict about kinds: a list key holding an object, a
// number key holding text or a map key holding a list fails the whole answer
// (TypeError). Text fields take any scalar in its text form.

#include "features/tracks/domain/track.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace velorune {

// A server directory mounted into a library.
struct FolderMount {
    qint64 id = 0;
    QString name;
    QString path;

    bool operator==(const FolderMount&) const = default;

    static FolderMount fromJson(const QJsonObject& json);
};

// One step of the path from the library to the listed folder.
struct FolderBreadcrumb {
    QString label;
    QString path; // the folder path to browse when the step is chosen
    std::optional<qint64> mountId;

    bool operator==(const FolderBreadcrumb&) const = default;

    static FolderBreadcrumb fromJson(const QJsonObject& json);
};

struct LibraryBrowsePage {
    QString path;
    QStringList directories;
    // A child folder's name exactly as in directories -> the server-relative
    // URL of its artwork.
    QMap<QString, QString> directoryArtworkUrls;
    QList<Track> tracks;
    QStringList trackIds;
    QString level = QStringLiteral("folders");
    QList<FolderMount> mounts;
    std::optional<qint64> mountId;
    QList<FolderBreadcrumb> breadcrumb;

    // The answer lists a library's mounts rather than a folder.
    bool isMountLevel() const { return level == QLatin1String("mounts"); }

    // Track entries that are not objects or have no id are skipped.
    static LibraryBrowsePage fromJson(const QJsonObject& json);
};

} // namespace velorune
