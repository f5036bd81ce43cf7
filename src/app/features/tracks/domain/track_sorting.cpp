/*
 * Sorts and filters track lists locally, and translates the sort field and direction to text.
 * sortTracks reduces each track to one text key through sortValue, orders the keys, then copies
 * the tracks out in that order. The direction has two sets of words, the full names that can be
 * read back and the short ones for the server, and they are not interchangeable.
 */
#include "features/tracks/domain/track_sorting.h"

#include "core/util/iso_date_time.h"
#include "core/util/text_parse.h"

#include <algorithm>
#include <vector>

namespace velorune {

QString toName(TrackSortField field)
{
    switch (field) {
    case TrackSortField::title:
        return QStringLiteral("title");
    case TrackSortField::artist:
        return QStringLiteral("artist");
    case TrackSortField::album:
        return QStringLiteral("album");
    case TrackSortField::created:
        return QStringLiteral("created");
    }
    return {};
}

std::optional<TrackSortField> trackSortFieldFromName(const QString& name)
{
    // The names come from toName, so the two cannot drift apart, but a new field must be added to
    // this list as well or its name will not be recognised.
    for (const TrackSortField field :
         {TrackSortField::title, TrackSortField::artist, TrackSortField::album, TrackSortField::created}) {
        if (toName(field) == name)
            return field;
    }
    return std::nullopt;
}

QString toName(TrackSortDirection direction)
{
    return direction == TrackSortDirection::descending ? QStringLiteral("descending") : QStringLiteral("ascending");
}

std::optional<TrackSortDirection> trackSortDirectionFromName(const QString& name)
{
    if (name == QLatin1String("ascending"))
        return TrackSortDirection::ascending;
    if (name == QLatin1String("descending"))
        return TrackSortDirection::descending;
    return std::nullopt;
}

QString trackSortKey(TrackSortField field)
{
    return toName(field);
}

QString trackSortOrder(TrackSortDirection direction)
{
    return direction == TrackSortDirection::descending ? QStringLiteral("desc") : QStringLiteral("asc");
}

QString trackSortDateText(const QDateTime& instant)
{
    return formatIsoDateTime(instant);
}

namespace {

QString sortValue(const Track& track, TrackSortField field)
{
    switch (field) {
    case TrackSortField::title:
        return track.title;
    case TrackSortField::artist:
        return track.artist.value_or(QString());
    case TrackSortField::album:
        return track.album.value_or(QString());
    case TrackSortField::created:
        // Dates and paths meet in one comparison here. A path that starts with "/" sorts before a
        // date in ascending order, since "/" precedes the digits, while one that starts with a
        // letter sorts after it.
        return track.addedAt ? trackSortDateText(*track.addedAt) : track.path.value_or(QString());
    }
    return {};
}

} // namespace

QList<Track> sortTracks(const QList<Track>& tracks, TrackSortField field, TrackSortDirection direction)
{
    // The key is worked out once for each track instead of in every comparison, and the position
    // lets small entries be moved in place of whole tracks.
    struct Entry {
        QString key; // trimmed, lower-cased; empty for a blank value
        qsizetype position;
    };
    std::vector<Entry> entries;
    entries.reserve(std::size_t(tracks.size()));
    for (qsizetype i = 0; i < tracks.size(); ++i)
        entries.push_back({trimText(sortValue(tracks.at(i), field)).toLower(), i});

    const bool descending = direction == TrackSortDirection::descending;
    std::sort(entries.begin(), entries.end(), [descending](const Entry& a, const Entry& b) {
        const bool aEmpty = a.key.isEmpty();
        const bool bEmpty = b.key.isEmpty();
        // Exactly one key is empty: a goes first when b is the empty one, whatever the direction.
        if (aEmpty != bEmpty)
            return bEmpty;
        if (!aEmpty) {
            const int order = a.key.compare(b.key, Qt::CaseSensitive);
            // Only this step follows the direction. Sorting upwards and reversing the result would
            // also turn round equal keys and put the blanks first.
            if (order != 0)
                return descending ? order > 0 : order < 0;
        }
        // Positions differ, so no two entries tie and std::sort, which is not stable, still gives
        // one definite order.
        return a.position < b.position;
    });

    QList<Track> sorted;
    sorted.reserve(tracks.size());
    for (const Entry& entry : entries)
        sorted.append(tracks.at(entry.position));
    return sorted;
}

QList<Track> filterTracksByQuery(const QList<Track>& tracks, const QString& query)
{
    // " Moon " becomes "moon" and is found in "Blue Moonlight"; blanks inside the query stay and
    // must match.
    const QString needle = trimText(query).toLower();
    if (needle.isEmpty())
        return tracks;
    const auto contains = [&needle](const std::optional<QString>& text) {
        return text && text->toLower().contains(needle);
    };
    QList<Track> matching;
    for (const Track& track : tracks) {
        if (track.title.toLower().contains(needle) || contains(track.artist) || contains(track.album))
            matching.append(track);
    }
    return matching;
}

} // namespace velorune
