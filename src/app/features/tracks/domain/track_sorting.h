#pragma once

// The sort order of the track library: the two enumerations, the local sort
// the screens use wherever they sort tracks themselves, and the words the
// all-tracks list sends to the server.

#include "features/tracks/domain/track.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velorune {

enum class TrackSortField { title, artist, album, created };
enum class TrackSortDirection { ascending, descending };

QString toName(TrackSortField field);
std::optional<TrackSortField> trackSortFieldFromName(const QString& name);
QString toName(TrackSortDirection direction);
std::optional<TrackSortDirection> trackSortDirectionFromName(const QString& name);

// The sort key sent to the server: "title", "artist", "album", "created".
QString trackSortKey(TrackSortField field);
// The order sent to the server: "asc" or "desc".
QString trackSortOrder(TrackSortDirection direction);

// The text an addedAt instant sorts by: "yyyy-MM-ddTHH:mm:ss.zzz", with "Z"
// for UTC and nothing for local time, so dated tracks and paths compare as
// texts.
QString trackSortDateText(const QDateTime& instant);

// A new list sorted by the field. Values are trimmed and compared lower-cased
// code unit by code unit; a blank or missing value sorts after every other
// in both directions; equal values keep their input order in both directions.
// `created` sorts by addedAt, else by the server path.
QList<Track> sortTracks(const QList<Track>& tracks, TrackSortField field, TrackSortDirection direction);

// The tracks whose title, artist or album contains the trimmed query,
// ignoring case; every track for a blank query. Input order is kept.
QList<Track> filterTracksByQuery(const QList<Track>& tracks, const QString& query);

} // namespace velorune
