// Playlist import through the server's plug-ins, under /api/v1/playlist-import/:
//   GET  providers   {"plugins": [{"id", "display_name", "kind"}]} (the options' list)
//   POST fetch       {"plugin_id", "url", "detailed"}: a share link of the
//                    stand-in's own plug-in, "https://share.standin.invalid/playlist/<kind>":
//                      mixed      every demo track matched, one song unmatched and
//                                 one marked matched without a track id
//                      unmatched  three songs, none matched
//                      long       25 songs, each a demo track
//                    any other link or plug-in answers 400 with a message
//   POST parse       {"name", "format", "content"}: an M3U / M3U8 text or a JSON
//                    playlist ({"name", "songs": [{"title", "artist"}]} or a list);
//                    songs match a demo track by title or by file name, any case
//   POST commit      {"name", "playlist_id"?, "track_ids"}: a new playlist of the
//                    user's collections, or the tracks appended to that playlist
//                    (404 when the user has none of that id); answers
//                    {"playlist_id", "playlist_name"}
// Every route needs a session (401 without one).

#include "routes.h"
#include "standin_state.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace velorune::standin {
namespace {

// Ends with the slash, so cutting its length off a link leaves only the playlist kind.
const QString kSharePrefix = QStringLiteral("https://share.standin.invalid/playlist/");
// The fetch route compares "plugin_id" with this value, not with the plug-ins listed in the
// options.
const QString kOwnPlugin = QStringLiteral("standin-links");

// An empty `trackId` leaves the key out instead of sending an empty string. `matched` is
// independent of it, which is how the "mixed" playlist gets a matched song without an id.
QJsonObject song(const QString& title, const QString& artist, bool matched, const QString& trackId)
{
    QJsonObject json{{QStringLiteral("title"), title},
                     {QStringLiteral("artist"), artist},
                     {QStringLiteral("matched"), matched}};
    if (!trackId.isEmpty())
        json.insert(QStringLiteral("track_id"), trackId);
    return json;
}

QJsonObject songOf(const DemoTrack& track)
{
    return song(track.title, track.artist, true, track.id);
}

// Counts the matched songs from their own flags, so the number agrees with the list. A song marked
// matched without a track id counts too: "mixed" over 4 demo tracks gives 6 songs, 5 of them
// matched.
Response playlistAnswer(const QString& name, const QJsonArray& songs)
{
    qsizetype matched = 0;
    for (const QJsonValue& value : songs) {
        if (value.toObject().value(QStringLiteral("matched")).toBool())
            ++matched;
    }
    return Response::json(QJsonObject{
        {QStringLiteral("playlist"),
         QJsonObject{{QStringLiteral("name"), name},
                     {QStringLiteral("songs"), songs},
                     {QStringLiteral("songs_count"), songs.size()},
                     {QStringLiteral("matched_count"), matched}}},
    });
}

// No answer means an unknown kind, or "long" with an empty library; the fetch route turns both
// into a 400. The kind must be equal in full, letter case included.
std::optional<Response> sharedPlaylist(const StandinState& state, const QString& kind)
{
    const QList<DemoTrack>& tracks = state.library.tracks;
    QJsonArray songs;
    if (kind == QLatin1String("mixed")) {
        for (const DemoTrack& track : tracks)
            songs.append(songOf(track));
        songs.append(song(QStringLiteral("A Song Nobody Has"), QStringLiteral("Nobody"), false, {}));
        songs.append(song(QStringLiteral("Matched Elsewhere"), QStringLiteral("Somebody"), true, {}));
        return playlistAnswer(QStringLiteral("Shared mix"), songs);
    }
    if (kind == QLatin1String("unmatched")) {
        for (int i = 1; i <= 3; ++i)
            songs.append(song(QStringLiteral("Missing %1").arg(i), QStringLiteral("Nobody"), false, {}));
        return playlistAnswer(QStringLiteral("Nothing here"), songs);
    }
    // The test for an empty library also protects the modulo below from dividing by zero.
    if (kind == QLatin1String("long") && !tracks.isEmpty()) {
        // Wraps round the library to reach 25 songs: with 4 tracks, song 5 (i = 4) is the first
        // track again.
        for (int i = 0; i < 25; ++i)
            songs.append(songOf(tracks.at(i % tracks.size())));
        return playlistAnswer(QStringLiteral("Long list"), songs);
    }
    return std::nullopt;
}

// Returns the first fitting track in library order, or null. Title and file name are tried
// together on each track, so an earlier track that fits by file name wins over a later one that
// fits by title. The pointer leads into the library's list and holds only while that list is
// unchanged.
const DemoTrack* matchTrack(const StandinState& state, const QString& title, const QString& fileName)
{
    // Drops the folders and the last suffix: "Music/Blue.Sky.mp3" gives "Blue.Sky".
    const QString base = QFileInfo(fileName).completeBaseName();
    for (const DemoTrack& track : state.library.tracks) {
        // The tests for empty text stop an entry without a title or file name from matching a
        // track whose title is empty. Titles are compared in any letter case, but an id must be
        // exactly equal to the base name.
        if ((!title.isEmpty() && track.title.compare(title, Qt::CaseInsensitive) == 0)
            || (!base.isEmpty()
                && (track.title.compare(base, Qt::CaseInsensitive) == 0 || track.id == base)))
            return &track;
    }
    return nullptr;
}

// Shared by both parsers. The artist is only passed on to the answer and plays no part in the
// match.
QJsonObject parsedSong(const StandinState& state, const QString& title, const QString& artist,
                       const QString& fileName = {})
{
    // An entry without a title is shown under its file name, the same base name that matchTrack
    // compares.
    const QString shown = title.isEmpty() ? QFileInfo(fileName).completeBaseName() : title;
    const DemoTrack* track = matchTrack(state, title, fileName);
    // Without a match the id is empty, so song() leaves "track_id" out.
    return song(shown, artist, track != nullptr, track ? track->id : QString());
}

// "#EXTINF:<seconds>,<artist> - <title>" names the entry that follows.
QJsonArray parseM3u(const StandinState& state, const QString& content)
{
    QJsonArray songs;
    // Title and artist live outside the loop because they are read on one line and used on a later
    // one.
    QString title;
    QString artist;
    for (const QString& raw : content.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("#EXTINF:"), Qt::CaseInsensitive)) {
            // Takes everything after the first comma, so later commas stay in the title.
            // "#EXTINF:215,Ann - One, Two" gives the label "Ann - One, Two"; the dash is found at
            // 3, the artist is "Ann" and the title "One, Two".
            const QString label = line.section(QLatin1Char(','), 1).trimmed();
            const qsizetype dash = label.indexOf(QLatin1String(" - "));
            // A label without " - " is all title. The first " - " is the one that splits, so any
            // further one stays in the title.
            artist = dash < 0 ? QString() : label.left(dash).trimmed();
            title = dash < 0 ? label : label.mid(dash + 3).trimmed();
            continue;
        }
        // Must follow the "#EXTINF:" test, as those lines start with "#" too. Other directives and
        // blank lines are skipped without clearing the title, so they may stand between a label
        // and its entry.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        songs.append(parsedSong(state, title, artist, line));
        // Cleared after use; otherwise a following entry without its own label would take over
        // this song's title and artist.
        title.clear();
        artist.clear();
    }
    return songs;
}

// A list may mix plain strings, taken as titles, with objects. Elements of other kinds are dropped
// and do not count as songs.
QJsonArray parseJsonSongs(const StandinState& state, const QJsonArray& list)
{
    QJsonArray songs;
    for (const QJsonValue& value : list) {
        if (value.isString()) {
            songs.append(parsedSong(state, value.toString().trimmed(), {}));
        } else if (value.isObject()) {
            const QJsonObject entry = value.toObject();
            // Missing fields read as empty strings, so {"path": "a/Blue.mp3"} alone becomes a song
            // shown as "Blue".
            songs.append(parsedSong(state, entry.value(QStringLiteral("title")).toString().trimmed(),
                                    entry.value(QStringLiteral("artist")).toString().trimmed(),
                                    entry.value(QStringLiteral("path")).toString()));
        }
    }
    return songs;
}

// Wraps a handler so that it runs only with a known account and the 401 is written once. The
// handler is moved into the returned lambda, which keeps it alive as long as the route. The
// account it receives lives only for that call, so a handler must not keep the reference.
Router::Handler signedIn(std::function<Response(const RouteRequest&, StandinState&, const Account&)> handler)
{
    return [handler = std::move(handler)](const RouteRequest& request, StandinState& state) {
        const std::optional<Account> account =
            state.accounts.accountForBearer(request.header(QStringLiteral("authorization")));
        if (!account)
            return Response::error(401, QStringLiteral("unauthorized"));
        return handler(request, state, *account);
    };
}

} // namespace

// A route added here without signedIn would answer requests that have no session.
void registerPlaylistImportRoutes(Router& router)
{
    router.get(QStringLiteral("/api/v1/playlist-import/providers"),
               signedIn([](const RouteRequest&, StandinState& state, const Account&) {
                   QJsonArray plugins;
                   for (const PlaylistImportPlugin& plugin : std::as_const(state.options.playlistImportPlugins)) {
                       QJsonObject json{{QStringLiteral("id"), plugin.id}, {QStringLiteral("kind"), plugin.kind}};
                       // A plug-in without a display name is listed without the key, not with an
                       // empty one.
                       if (!plugin.displayName.isEmpty())
                           json.insert(QStringLiteral("display_name"), plugin.displayName);
                       plugins.append(json);
                   }
                   return Response::json(QJsonObject{{QStringLiteral("plugins"), plugins}});
               }));

    router.post(QStringLiteral("/api/v1/playlist-import/fetch"),
                signedIn([](const RouteRequest& request, StandinState& state, const Account&) {
                    // An unreadable body counts as an empty object; its plug-in id is then empty
                    // and the request ends in the 400 below.
                    const QJsonObject body = request.jsonObject().value_or(QJsonObject());
                    const QString plugin = body.value(QStringLiteral("plugin_id")).toString();
                    const QString url = body.value(QStringLiteral("url")).toString().trimmed();
                    std::optional<Response> found;
                    // Everything after the prefix is taken as the kind, so ".../playlist/long?x=1"
                    // asks for "long?x=1" and is refused.
                    if (plugin == kOwnPlugin && url.startsWith(kSharePrefix))
                        found = sharedPlaylist(state, url.mid(kSharePrefix.size()));
                    return found ? *found : Response::error(400, QStringLiteral("unsupported share link"));
                }));

    router.post(QStringLiteral("/api/v1/playlist-import/parse"),
                signedIn([](const RouteRequest& request, StandinState& state, const Account&) {
                    const std::optional<QJsonObject> body = request.jsonObject();
                    // Only a missing or non-string content is refused. An empty text passes and
                    // gives a playlist without songs.
                    if (!body || !body->value(QStringLiteral("content")).isString())
                        return Response::error(400, QStringLiteral("content is required"));
                    const QString content = body->value(QStringLiteral("content")).toString();
                    // Treats the name as a file name: "Road.trip.m3u8" becomes "Road.trip".
                    QString name = QFileInfo(body->value(QStringLiteral("name")).toString()).completeBaseName();
                    const QString trimmed = content.trimmed();
                    // The first character that is not white space picks the parser: "{" or "["
                    // means JSON, anything else is read as M3U.
                    if (trimmed.startsWith(QLatin1Char('{')) || trimmed.startsWith(QLatin1Char('['))) {
                        const QJsonDocument document = QJsonDocument::fromJson(trimmed.toUtf8());
                        // Text that starts like JSON but does not parse is an error; it does not
                        // fall back to the M3U parser.
                        if (document.isNull())
                            return Response::error(400, QStringLiteral("invalid JSON playlist"));
                        if (document.isArray())
                            return playlistAnswer(name, parseJsonSongs(state, document.array()));
                        const QJsonObject playlist = document.object();
                        const QString own = playlist.value(QStringLiteral("name")).toString().trimmed();
                        // The playlist's own name wins over the file name, which a bare list has
                        // to use as it carries none. A missing "songs" reads as an empty array and
                        // gives an empty playlist.
                        return playlistAnswer(own.isEmpty() ? name : own,
                                              parseJsonSongs(state, playlist.value(QStringLiteral("songs")).toArray()));
                    }
                    return playlistAnswer(name, parseM3u(state, content));
                }));

    router.post(QStringLiteral("/api/v1/playlist-import/commit"),
                signedIn([](const RouteRequest& request, StandinState& state, const Account& account) {
                    const QJsonObject body = request.jsonObject().value_or(QJsonObject());
                    QStringList ids;
                    // Keeps the first of each id in the order sent: "t1", " t1 ", "", "t2" becomes
                    // "t1", "t2". Values that are not strings read as empty and are dropped.
                    for (const QJsonValue& value : body.value(QStringLiteral("track_ids")).toArray()) {
                        const QString id = value.toString().trimmed();
                        if (!id.isEmpty() && !ids.contains(id))
                            ids.append(id);
                    }
                    // Held by reference, so that the changes below reach the account's stored
                    // collections.
                    AccountCollections& collections = collectionsOf(state, account);
                    const QString target = body.value(QStringLiteral("playlist_id")).toString();
                    CollectionsPlaylist* playlist = nullptr;
                    // The presence of the key decides, not its value: an empty or non-string
                    // "playlist_id" is still looked up and does not create a new playlist.
                    if (body.contains(QStringLiteral("playlist_id"))) {
                        // Iterates by reference because the address of the match is kept and
                        // written through afterwards.
                        for (CollectionsPlaylist& candidate : collections.playlists) {
                            if (candidate.id == target)
                                playlist = &candidate;
                        }
                        // Leaves before anything has changed, so the revision stays as it was.
                        if (!playlist)
                            return Response::error(404, QStringLiteral("no such playlist"));
                        // Tracks already in the playlist keep their place. The time and the
                        // revision move on even when every id was there before.
                        for (const QString& id : std::as_const(ids)) {
                            if (!playlist->trackIds.contains(id))
                                playlist->trackIds.append(id);
                        }
                        playlist->updatedAt = collectionsNowText(state);
                    } else {
                        const QString name = body.value(QStringLiteral("name")).toString().trimmed();
                        collections.playlists.append(newCollectionsPlaylist(
                            state, newCollectionsPlaylistId(state), name.isEmpty() ? QStringLiteral("Imported playlist") : name,
                            ids));
                        // Taken only after the append, since growing the list can move its
                        // elements. The answer reads the new id and name through it.
                        playlist = &collections.playlists.last();
                    }
                    ++collections.revision;
                    return Response::json(QJsonObject{{QStringLiteral("playlist_id"), playlist->id},
                                                      {QStringLiteral("playlist_name"), playlist->name}});
                }));
}

} // namespace velorune::standin
