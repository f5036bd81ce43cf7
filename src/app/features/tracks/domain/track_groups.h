#pragma once

// Albums and artists are not records of their own: they are groups of the
// library's tracks, formed here from each track's album or artist text.

#include "features/tracks/domain/track.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velorune {

class MediaLibraryStrings;

enum class TrackGroupType { album, artist };

struct TrackGroup {
    // The text of the first track that formed the group.
    QString name;
    // In library order; never empty.
    QList<Track> tracks;
};

// The trimmed album (or artist) of a track; "" when it has none.
QString groupTextOf(const Track& track, TrackGroupType type);

// Lower case of the trimmed text; a missing text counts as empty.
QString normalizedGroupName(const std::optional<QString>& text);

// One pass: texts that differ only in case and surrounding blanks form one
// group, named after whichever came first; tracks without the text are in
// no group. Sorted by the lower-cased name, code unit by code unit (no
// locale collation).
QList<TrackGroup> groupTracks(const QList<Track>& tracks, TrackGroupType type);

// The distinct trimmed texts, compared without case, in first-occurrence
// order; missing and blank ones skipped.
QStringList uniqueGroupValues(const QList<std::optional<QString>>& values);
// The distinct artists (type album) or albums (type artist) of the tracks:
// what a group's summary counts or lists.
QStringList groupCounterparts(const QList<Track>& tracks, TrackGroupType type);

// The library's tracks whose album (or artist) names the group `name`, in
// library order.
QList<Track> tracksOfGroup(const QList<Track>& tracks, const QString& name, TrackGroupType type);

// The line under a group's name in the list: an album's artists and its
// track count, or an artist's album and track counts.
QString groupListSubtitle(const TrackGroup& group, TrackGroupType type, const MediaLibraryStrings& texts);
// The subtitle of a group page's header: the artists (album page) or the
// album count (artist page), then the track count; the first left out when
// it is empty.
QString groupDetailSubtitle(const QList<Track>& tracks, TrackGroupType type, const MediaLibraryStrings& texts);

// "/albums/<name>" or "/artists/<name>", the name percent-encoded as one path
// segment ("." and ".." too, so no URL code treats them as steps).
QString groupLocation(TrackGroupType type, const QString& name);

} // namespace velorune
