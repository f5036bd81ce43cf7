#pragma once

// What the offline store keeps of a track's metadata with its download, so
// that the track can be listed and played without the server.

#include "core/util/ordered_json.h"
#include "features/tracks/domain/track.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace velorune {

struct OfflineTrackSnapshot {
    std::optional<QString> title;
    std::optional<QString> artist;
    std::optional<QString> album;
    std::optional<qint64> durationSeconds;
    QStringList genres;
    // The server's artwork URL, until the store holds the artwork: then the
    // local file's URI.
    std::optional<QString> artworkUrl;
    std::optional<QString> fileName;
    std::optional<QString> extension;
    std::optional<QString> format;

    // The nine fields of the track, unchanged.
    static OfflineTrackSnapshot fromTrack(const Track& track);
    // Absent members read as absent (genres as an empty list); elements of
    // "genres" that are not text are dropped. A member of another type
    // (a number for a text, a text for "genres") throws TypeError.
    static OfflineTrackSnapshot fromJson(const QJsonObject& json);
    // "album", "artist", "durationSeconds", "extension", "fileName",
    // "format", "genres", "artworkUrl", "title"; absent values as null.
    OrderedJsonObject toJson() const;

    // A track with this id, the display texts and the other fields of the
    // snapshot; the track's remaining fields absent.
    Track toTrack(const QString& trackId) const;

    // The trimmed title, or "Untitled track" when it is blank.
    QString displayTitle() const;
    // The trimmed text; none when blank.
    std::optional<QString> displayArtist() const;
    std::optional<QString> displayAlbum() const;

    bool operator==(const OfflineTrackSnapshot&) const = default;
};

} // namespace velorune
