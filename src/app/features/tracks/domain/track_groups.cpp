/*
 * Derives albums and artists from the tracks' own texts, along with the captions and page address
 * that go with them. Grouping, finding a group's tracks again and listing its counterparts all
 * compare trimmed, lower-cased text, so the name groupTracks gives a group leads tracksOfGroup
 * back to the same tracks. The captions take their wording from the string table passed in.
 */
#include "features/tracks/domain/track_groups.h"

#include "core/util/text_codec.h"
#include "l10n/media_library_strings.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace velorune {

namespace {

const QString kSeparator = QStringLiteral(" \u00B7 ");

} // namespace

QString groupTextOf(const Track& track, TrackGroupType type)
{
    const std::optional<QString>& text = type == TrackGroupType::album ? track.album : track.artist;
    return text ? text->trimmed() : QString();
}

QString normalizedGroupName(const std::optional<QString>& text)
{
    return text ? text->trimmed().toLower() : QString();
}

QList<TrackGroup> groupTracks(const QList<Track>& tracks, TrackGroupType type)
{
    // Maps a lower-cased name to the place of its group in the list. Places stay valid while the
    // list only grows at its end, which is why sorting has to wait until the loop is done. "Abba"
    // followed by " ABBA " gives one entry and one group, "Abba", with two tracks.
    QHash<QString, qsizetype> indexOfKey;
    QList<TrackGroup> groups;
    for (const Track& track : tracks) {
        const QString text = groupTextOf(track, type);
        if (text.isEmpty())
            continue;
        const QString key = text.toLower();
        const auto found = indexOfKey.constFind(key);
        if (found == indexOfKey.cend()) {
            indexOfKey.insert(key, groups.size());
            groups.append(TrackGroup{text, {track}});
        } else {
            groups[*found].tracks.append(track);
        }
    }
    // Lower-cased names compared by UTF-16 code units; the keys are unique.
    std::sort(groups.begin(), groups.end(), [](const TrackGroup& a, const TrackGroup& b) {
        return QString::compare(a.name.toLower(), b.name.toLower(), Qt::CaseSensitive) < 0;
    });
    return groups;
}

QStringList uniqueGroupValues(const QList<std::optional<QString>>& values)
{
    QSet<QString> seen;
    QStringList result;
    for (const std::optional<QString>& value : values) {
        if (!value)
            continue;
        const QString trimmed = value->trimmed();
        if (trimmed.isEmpty())
            continue;
        // Lower case serves the comparison only; the result keeps the spelling met first, so
        // "Queen" and "queen " give ["Queen"].
        const QString key = trimmed.toLower();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        result.append(trimmed);
    }
    return result;
}

QStringList groupCounterparts(const QList<Track>& tracks, TrackGroupType type)
{
    QList<std::optional<QString>> values;
    values.reserve(tracks.size());
    for (const Track& track : tracks)
        values.append(type == TrackGroupType::album ? track.artist : track.album);
    return uniqueGroupValues(values);
}

QList<Track> tracksOfGroup(const QList<Track>& tracks, const QString& name, TrackGroupType type)
{
    // A blank name has the empty key, which a track without the text shares, so it selects exactly
    // those tracks; groupTracks forms no such group.
    const QString key = normalizedGroupName(name);
    QList<Track> matched;
    for (const Track& track : tracks) {
        if (normalizedGroupName(type == TrackGroupType::album ? track.album : track.artist) == key)
            matched.append(track);
    }
    return matched;
}

QString groupListSubtitle(const TrackGroup& group, TrackGroupType type, const MediaLibraryStrings& texts)
{
    const QStringList counterparts = groupCounterparts(group.tracks, type);
    const QString tracks = texts.trackCount(group.tracks.size());
    if (type == TrackGroupType::artist)
        return texts.albumCount(counterparts.size()) + kSeparator + tracks;
    return counterparts.isEmpty() ? tracks : counterparts.join(kSeparator) + kSeparator + tracks;
}

QString groupDetailSubtitle(const QList<Track>& tracks, TrackGroupType type, const MediaLibraryStrings& texts)
{
    const QStringList counterparts = groupCounterparts(tracks, type);
    const QString first =
        type == TrackGroupType::album ? counterparts.join(kSeparator) : texts.albumCount(counterparts.size());
    const QString count = texts.trackCount(tracks.size());
    // An album whose tracks name no artist has an empty first part, and the separator must then go
    // with it.
    return first.isEmpty() ? count : first + kSeparator + count;
}

QString groupLocation(TrackGroupType type, const QString& name)
{
    QString segment = encodeUriComponent(name);
    // Done after the encoding, since a "%" put in before it would itself be encoded. ".." becomes
    // "%2E%2E"; the whole segment has to match, so a dot inside a longer name is left alone here.
    if (segment == QLatin1String(".") || segment == QLatin1String(".."))
        segment.replace(QLatin1Char('.'), QStringLiteral("%2E"));
    return (type == TrackGroupType::album ? QStringLiteral("/albums/") : QStringLiteral("/artists/")) + segment;
}

} // namespace velorune
