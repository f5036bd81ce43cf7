/*
 * Carries a track's metadata between three forms: the live track, the copy kept with a download,
 * and that copy's JSON. Texts go into the copy and its JSON exactly as they came. Trimming and the
 * fallback title are applied only on the way out, when a track is rebuilt or a text is displayed.
 * A track that went through a snapshot can therefore differ from the original in title, artist and
 * album.
 */
#include "features/offline/domain/offline_track_snapshot.h"

#include "core/util/json_read.h"
#include "core/util/text_parse.h"
#include "features/offline/domain/offline_json.h"

#include <QJsonArray>

namespace velorune {

OfflineTrackSnapshot OfflineTrackSnapshot::fromTrack(const Track& track)
{
    // A field left out here would silently stay empty, so a new one has to be added here and in
    // fromJson, toJson and toTrack. Designated initializers must also follow the order of
    // declaration.
    return OfflineTrackSnapshot{
        .title = track.title,
        .artist = track.artist,
        .album = track.album,
        .durationSeconds = track.durationSeconds,
        .genres = track.genres,
        .artworkUrl = track.artworkUrl,
        .fileName = track.fileName,
        .extension = track.extension,
        .format = track.format,
    };
}

OfflineTrackSnapshot OfflineTrackSnapshot::fromJson(const QJsonObject& json)
{
    OfflineTrackSnapshot snapshot;
    snapshot.title = readTextMember(json, QLatin1StringView("title"));
    snapshot.artist = readTextMember(json, QLatin1StringView("artist"));
    snapshot.album = readTextMember(json, QLatin1StringView("album"));
    snapshot.durationSeconds = readExactInt(json.value(QLatin1StringView("durationSeconds")), u"durationSeconds");
    // An absent list skips the loop and leaves genres empty. An array such as ["Rock", 5, "Jazz"]
    // gives Rock and Jazz in that order.
    if (const std::optional<QJsonArray> genres = readStrictArray(json.value(QLatin1StringView("genres")), u"genres")) {
        for (const QJsonValue genre : *genres) {
            if (genre.isString())
                snapshot.genres.append(genre.toString());
        }
    }
    snapshot.artworkUrl = readTextMember(json, QLatin1StringView("artworkUrl"));
    snapshot.fileName = readTextMember(json, QLatin1StringView("fileName"));
    snapshot.extension = readTextMember(json, QLatin1StringView("extension"));
    snapshot.format = readTextMember(json, QLatin1StringView("format"));
    return snapshot;
}

OrderedJsonObject OfflineTrackSnapshot::toJson() const
{
    OrderedJsonArray genreList;
    for (const QString& genre : genres)
        genreList.append(genre);
    return OrderedJsonObject{
        {QStringLiteral("album"), optionalJson(album)},
        {QStringLiteral("artist"), optionalJson(artist)},
        {QStringLiteral("durationSeconds"),
         optionalJson(durationSeconds)},
        {QStringLiteral("extension"), optionalJson(extension)},
        {QStringLiteral("fileName"), optionalJson(fileName)},
        {QStringLiteral("format"), optionalJson(format)},
        {QStringLiteral("genres"), std::move(genreList)},
        {QStringLiteral("artworkUrl"), optionalJson(artworkUrl)},
        {QStringLiteral("title"), optionalJson(title)},
    };
}

Track OfflineTrackSnapshot::toTrack(const QString& trackId) const
{
    Track track;
    track.id = trackId;
    // The display forms replace the raw texts here: " Song " becomes "Song", and a blank artist
    // becomes absent.
    track.title = displayTitle();
    track.artist = displayArtist();
    track.album = displayAlbum();
    track.genres = genres;
    track.durationSeconds = durationSeconds;
    track.artworkUrl = artworkUrl;
    track.fileName = fileName;
    track.extension = extension;
    track.format = format;
    return track;
}

QString OfflineTrackSnapshot::displayTitle() const
{
    // A missing title and one of spaces only both come back as none, so both end at the fallback.
    return trimmedOrNone(title).value_or(Track::untitled);
}

std::optional<QString> OfflineTrackSnapshot::displayArtist() const
{
    return trimmedOrNone(artist);
}

std::optional<QString> OfflineTrackSnapshot::displayAlbum() const
{
    return trimmedOrNone(album);
}

} // namespace velorune
