// The track library endpoints over the generated library: track pages, ids,
// initials, lyric search, metadata edits, the user's hidden tracks, the
// libraries and their folder tree, and the discovery answer. Every one needs
// a session ("Authorization: Bearer <token>"); hidden tracks are per account.
// Started without paging, the server answers a paged track request with 404
// and has no initials, as older servers do.

#include "library_catalog.h"
#include "routes.h"
#include "standin_state.h"

#include <QJsonArray>

#include <algorithm>

namespace velorune::standin {
namespace {

// Turns session-checked requests into CatalogQuery values and catalogue lookups, then renders the
// track indices that come back as JSON. signedIn wraps a handler so that it receives an account,
// and that account's id travels in the query to LibraryCatalog::select, which leaves out the
// tracks the account has hidden. The track list, the id list and the initials build their query
// with the same catalogQuery, so a position in one fits the order of the others. The browse
// handlers first parse the request into a BrowseTarget and then filter by artist and album. A
// change to an account's hidden set has to be followed by hiddenChanged, because select answers
// from cached lists.
constexpr int kMaxPageSize = 1000;
constexpr int kMaxLyricHits = 50;

// The scheme is matched in any case and the seven characters of "Bearer " are cut off before the
// lookup. The header is trimmed first, so a bare "Bearer " loses its space, fails the prefix test
// and counts as no session.
std::optional<Account> sessionAccount(const RouteRequest& request, const StandinState& state)
{
    const QString header = request.header(QStringLiteral("authorization")).trimmed();
    const QLatin1String scheme("Bearer ");
    if (!header.startsWith(scheme, Qt::CaseInsensitive))
        return std::nullopt;
    return state.accounts.accountForToken(header.mid(scheme.size()).trimmed());
}


Response unauthorized()
{
    return Response::error(401, QStringLiteral("unauthorized"));
}

// "library_id": none for every library; -1 for an id the server does not know.
std::optional<int> libraryFilter(const RouteRequest& request)
{
    const QString id = request.queryValue(QStringLiteral("library_id")).trimmed();
    if (id.isEmpty())
        return std::nullopt;
    if (id == QLatin1String("1") || id == QLatin1String("2"))
        return id.toInt();
    // -1 rather than nullopt, because nullopt means every library: a mistyped id must not widen
    // the answer to the whole catalogue.
    return -1;
}

// Tells three cases apart. An absent key gives the fallback unchecked, so a caller may pass a
// negative one as its own marker; a valid value gives that number; nullopt means the client sent
// something unusable. " 20 " gives 20, while "", "-5", "abc" and "2147483648" (too large for int)
// give nullopt.
std::optional<int> nonNegative(const RouteRequest& request, const QString& key, int fallback)
{
    if (!request.hasQuery(key))
        return fallback;
    bool ok = false;
    const int value = request.queryValue(key).trimmed().toInt(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

CatalogQuery catalogQuery(const RouteRequest& request, const Account& account)
{
    CatalogQuery query;
    query.libraryId = libraryFilter(request);
    query.query = request.queryValue(QStringLiteral("query"));
    // An unknown or missing sort is no error: the query keeps its default, "title". In the same
    // way an order other than "desc" sorts ascending.
    const QString sort = request.queryValue(QStringLiteral("sort")).trimmed().toLower();
    if (sort == QLatin1String("artist") || sort == QLatin1String("album") || sort == QLatin1String("created"))
        query.sort = sort;
    query.descending = request.queryValue(QStringLiteral("order")).trimmed().toLower() == QLatin1String("desc");
    query.accountId = account.id;
    return query;
}

bool asksForPaging(const RouteRequest& request)
{
    // library_id is not in this list, so a request that filters by library alone still gets its
    // full list when paging is off.
    for (const char* key : {"limit", "offset", "query", "sort", "order"}) {
        if (request.hasQuery(QString::fromLatin1(key)))
            return true;
    }
    return false;
}

// The range is half open, and a `to` past the end is tolerated, so discovery can ask for 0 to 12
// of a library with fewer tracks.
QJsonArray tracksJson(LibraryCatalog& catalog, const std::vector<int>& indices, std::size_t from, std::size_t to)
{
    QJsonArray tracks;
    for (std::size_t i = from; i < to && i < indices.size(); ++i)
        tracks.append(catalog.trackJson(catalog.at(indices[i])));
    return tracks;
}

// Answers in one of two ways. With "ids" it looks the tracks up directly, before the paging check,
// so that form works whether or not the server pages. Otherwise it takes the sorted matches from
// select and cuts the wanted window out of them.
Response trackList(const RouteRequest& request, StandinState& state, const Account& account)
{
    LibraryCatalog& catalog = state.catalog;
    // Tracks by id, in the order asked, hidden ones included.
    if (request.hasQuery(QStringLiteral("ids"))) {
        QJsonArray tracks;
        for (const QString& id : request.queryValue(QStringLiteral("ids")).split(QLatin1Char(','))) {
            // An id the catalogue does not know is skipped without an error, so "total" counts the
            // tracks found and may be smaller than the number of ids asked for. An id given twice
            // is answered twice.
            if (const CatalogTrack* track = catalog.find(id.trimmed()))
                tracks.append(catalog.trackJson(*track));
        }
        return Response::json(QJsonObject{{QStringLiteral("tracks"), tracks},
                                          {QStringLiteral("total"), tracks.size()}});
    }
    if (!state.options.libraryPaging && asksForPaging(request))
        return Response::error(404, QStringLiteral("not found"));

    // -1 stands for "no limit given". A client cannot send it, since nonNegative refuses negative
    // values, so below it reliably means the rest of the list.
    const std::optional<int> limit = nonNegative(request, QStringLiteral("limit"), -1);
    const std::optional<int> offset = nonNegative(request, QStringLiteral("offset"), 0);
    if (!limit || !offset || *limit > kMaxPageSize)
        return Response::error(400, QStringLiteral("invalid limit or offset"));
    const std::vector<int>& matching = catalog.select(catalogQuery(request, account));
    // The offset is clamped first, which keeps from <= to and makes an offset past the end an
    // empty page instead of an error. With 250 matches, offset 200 and limit 100, from is 200 and
    // to is min(250, 300) = 250, so 50 tracks are sent while "total" stays 250.
    const std::size_t from = std::min(std::size_t(*offset), matching.size());
    const std::size_t to = *limit < 0 ? matching.size() : std::min(matching.size(), from + std::size_t(*limit));
    QJsonObject answer{
        {QStringLiteral("tracks"), tracksJson(catalog, matching, from, to)},
        {QStringLiteral("total"), qint64(matching.size())},
    };
    // A limit of 0 counts as paging too: it yields no tracks but still the total. An offset
    // without a limit is applied but not echoed.
    if (*limit >= 0) {
        answer.insert(QStringLiteral("limit"), *limit);
        answer.insert(QStringLiteral("offset"), *offset);
    }
    return Response::json(answer);
}

// Builds the letter index for a sorted list in one pass. It relies on select returning tracks of
// the same letter next to each other for the chosen sort; if they were scattered, a letter would
// appear several times. An "offset" here is a position in the same query's track list, so a client
// can use it to jump to a letter.
Response initials(const RouteRequest& request, StandinState& state, const Account& account)
{
    if (!state.options.libraryPaging)
        return Response::error(404, QStringLiteral("not found"));
    LibraryCatalog& catalog = state.catalog;
    const CatalogQuery query = catalogQuery(request, account);
    QJsonArray list;
    // Sorting by creation time has no letters to group by, so the answer is an empty list that is
    // still marked ready.
    if (query.sort != QLatin1String("created")) {
        const std::vector<int>& matching = catalog.select(query);
        // -1 means that no group is open yet. It keeps the first flush from adding an empty entry,
        // and when nothing matches the final flush adds nothing either.
        int bucket = -1;
        QJsonObject current;
        int count = 0;
        const auto flush = [&] {
            if (bucket < 0)
                return;
            current.insert(QStringLiteral("count"), count);
            list.append(current);
        };
        for (std::size_t position = 0; position < matching.size(); ++position) {
            const CatalogTrack& track = catalog.at(matching[position]);
            const int trackBucket = catalog.bucketFor(track, query.sort);
            // A new letter closes the running group and opens the next at this position. Buckets
            // 0, 0, 2 give "A" with offset 0 and count 2, then "C" with offset 2 and count 1.
            if (trackBucket != bucket) {
                flush();
                bucket = trackBucket;
                count = 0;
                current = QJsonObject{
                    {QStringLiteral("initial"), LibraryCatalog::bucketLetter(bucket)},
                    {QStringLiteral("offset"), qint64(position)},
                    {QStringLiteral("track_id"), track.id},
                };
            }
            ++count;
        }
        // The loop closes a group only when the letter changes, so the last one has to be added
        // here.
        flush();
    }
    return Response::json(QJsonObject{{QStringLiteral("ready"), true}, {QStringLiteral("initials"), list}});
}

// The first line holding the query, with the match marked.
QString snippetOf(const QString& lyrics, const QString& needle)
{
    for (const QString& line : lyrics.split(QLatin1Char('\n'))) {
        const qsizetype at = line.indexOf(needle, 0, Qt::CaseInsensitive);
        if (at >= 0) {
            // The marked part is cut from the line, not from the needle, so the lyric keeps its
            // own capitals: searching "love" in "My Love song" gives "My <mark>Love</mark> song".
            // A match always contains the marks, so an empty result can safely mean "not found".
            return line.left(at) + QStringLiteral("<mark>") + line.mid(at, needle.size()) + QStringLiteral("</mark>")
                + line.mid(at + needle.size());
        }
    }
    return {};
}

// Walks the account's visible tracks in the default title order and searches the lyrics of one
// after another, stopping at kMaxLyricHits. A common word therefore returns the first hits by
// title, not the best ones, and a rare word costs a pass over the whole selection.
Response lyricSearch(const RouteRequest& request, StandinState& state, const Account& account)
{
    LibraryCatalog& catalog = state.catalog;
    const QString needle = request.queryValue(QStringLiteral("query")).trimmed();
    if (needle.isEmpty())
        return Response::error(400, QStringLiteral("query is required"));
    CatalogQuery query;
    query.libraryId = libraryFilter(request);
    query.accountId = account.id;
    QJsonArray results;
    for (const int index : catalog.select(query)) {
        const CatalogTrack& track = catalog.at(index);
        const QString snippet = snippetOf(catalog.lyricsOf(track), needle);
        if (snippet.isEmpty())
            continue;
        results.append(QJsonObject{{QStringLiteral("track"), catalog.trackJson(track)},
                                   {QStringLiteral("snippet"), snippet}});
        if (results.size() >= kMaxLyricHits)
            break;
    }
    return Response::json(QJsonObject{{QStringLiteral("results"), results}});
}

QJsonObject mountJson(const LibraryCatalog& catalog, int libraryId)
{
    return QJsonObject{
        {QStringLiteral("id"), libraryId},
        {QStringLiteral("name"), libraryId == 2 ? QStringLiteral("Classical") : QStringLiteral("Music")},
        {QStringLiteral("path"), catalog.mountPath(libraryId)},
    };
}

// The place in the folder tree that a browse request names. Without a mount it is the level above
// the folders, where the mounts are listed; with a mount, no parts means the mount's root, one
// part an artist and two an album.
struct BrowseTarget {
    int libraryId = 0;
    std::optional<int> mount;
    QStringList parts;   // artist, album
};

// 404 (as a message) for an unknown library, mount or folder.
std::optional<BrowseTarget> browseTarget(const RouteRequest& request, QString* problem)
{
    BrowseTarget target;
    const QString library = request.param(QStringLiteral("library"));
    if (library != QLatin1String("1") && library != QLatin1String("2")) {
        *problem = QStringLiteral("library not found");
        return std::nullopt;
    }
    target.libraryId = library.toInt();
    if (request.hasQuery(QStringLiteral("mount"))) {
        bool ok = false;
        const int mount = request.queryValue(QStringLiteral("mount")).toInt(&ok);
        // A library's one mount carries the same id as the library, so another number cannot
        // belong to it.
        if (!ok || mount != target.libraryId) {
            *problem = QStringLiteral("mount not found");
            return std::nullopt;
        }
        target.mount = mount;
    }
    const QString path = request.queryValue(QStringLiteral("path"));
    // Empty parts are dropped, so "/Artist//Album/" and "Artist/Album" name the same folder.
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".") || part == QLatin1String("..")) {
            *problem = QStringLiteral("folder not found");
            return std::nullopt;
        }
        target.parts.append(part);
    }
    if (target.parts.size() > 2) {
        *problem = QStringLiteral("folder not found");
        return std::nullopt;
    }
    // A path without a mount would otherwise be answered with the mount list and the path ignored.
    // For library 2 and path "X", the mount becomes 2.
    if (!target.parts.isEmpty() && !target.mount)
        target.mount = target.libraryId; // one mount per library
    return target;
}

// Whether the target is the folder of loose tracks the options ask for.
bool isLooseFolder(const StandinState& state, const BrowseTarget& target)
{
    // Exactly one part is required, so a path that goes deeper below this name is treated as an
    // ordinary artist and album.
    return !state.options.looseTracksFolder.isEmpty() && target.libraryId == 1 && target.parts.size() == 1
        && target.parts.first() == state.options.looseTracksFolder;
}

// The visible tracks under a folder, in album order; the loose folder holds
// every track of its library.
std::vector<int> folderTracks(LibraryCatalog& catalog, const BrowseTarget& target, const Account& account,
                              bool loose = false)
{
    CatalogQuery query;
    query.libraryId = target.libraryId;
    query.sort = QStringLiteral("created");
    query.accountId = account.id;
    std::vector<int> tracks;
    for (const int index : catalog.select(query)) {
        const CatalogTrack& track = catalog.at(index);
        // The loose folder's name is not an artist, so comparing it with track.artist would
        // wrongly drop tracks. The album test below needs no such exception, because a loose
        // target has a single part.
        if (!loose && target.parts.size() >= 1 && track.artist != target.parts.at(0))
            continue;
        if (target.parts.size() >= 2 && track.album != target.parts.at(1))
            continue;
        tracks.push_back(index);
    }
    std::sort(tracks.begin(), tracks.end());   // album order: the library was made album by album
    return tracks;
}

// Answers at three depths with the same set of main keys: the mount list when no mount is chosen,
// sub-folder names at the root and for an artist, and tracks for an album or the loose folder. The
// keys that do not apply are sent empty.
Response browse(const RouteRequest& request, StandinState& state, const Account& account)
{
    LibraryCatalog& catalog = state.catalog;
    QString problem;
    const std::optional<BrowseTarget> target = browseTarget(request, &problem);
    if (!target)
        return Response::error(404, problem);
    const std::optional<int> limit = nonNegative(request, QStringLiteral("limit"), 100);
    const std::optional<int> offset = nonNegative(request, QStringLiteral("offset"), 0);
    if (!limit || !offset)
        return Response::error(400, QStringLiteral("invalid limit or offset"));

    const QString mountName = target->libraryId == 2 ? QStringLiteral("Classical") : QStringLiteral("Music");
    if (!target->mount) {
        return Response::json(QJsonObject{
            {QStringLiteral("level"), QStringLiteral("mounts")},
            {QStringLiteral("path"), QString()},
            {QStringLiteral("mounts"), QJsonArray{mountJson(catalog, target->libraryId)}},
            {QStringLiteral("directories"), QJsonArray()},
            {QStringLiteral("tracks"), QJsonArray()},
            {QStringLiteral("track_ids"), QJsonArray()},
            {QStringLiteral("breadcrumb"), QJsonArray{QJsonObject{{QStringLiteral("label"), mountName},
                                                                  {QStringLiteral("path"), QString()}}}},
        });
    }

    const bool loose = isLooseFolder(state, *target);
    const std::vector<int> tracks = folderTracks(catalog, *target, account, loose);
    // Folders exist only through their visible tracks, so an artist or album whose tracks are all
    // hidden by this account is not found either. The root is exempt: an empty library is an empty
    // folder.
    if (!target->parts.isEmpty() && tracks.empty())
        return Response::error(404, QStringLiteral("folder not found"));

    QJsonArray breadcrumb{QJsonObject{{QStringLiteral("label"), mountName},
                                      {QStringLiteral("path"), QString()},
                                      {QStringLiteral("mount_id"), *target->mount}}};
    QString walked;
    for (const QString& part : target->parts) {
        // Builds the path of each step from the one before. "Artist/Album" gives crumbs with the
        // paths "", "Artist" and "Artist/Album".
        walked = walked.isEmpty() ? part : walked + QLatin1Char('/') + part;
        breadcrumb.append(QJsonObject{{QStringLiteral("label"), part},
                                      {QStringLiteral("path"), walked},
                                      {QStringLiteral("mount_id"), *target->mount}});
    }

    QJsonArray directories;
    QJsonObject artwork;
    QJsonArray trackJson;
    QJsonArray trackIds;
    if (target->parts.size() < 2 && !loose) {
        // Sub-folders: the artists of the mount, or an artist's albums.
        QStringList names;
        // Serves both to spot names already listed and to pick the artwork. As the tracks come in
        // catalogue order, a folder shows the cover of its first visible track.
        QHash<QString, QString> firstTrack;
        for (const int index : tracks) {
            const CatalogTrack& track = catalog.at(index);
            const QString& name = target->parts.isEmpty() ? track.artist : track.album;
            if (!firstTrack.contains(name)) {
                firstTrack.insert(name, track.id);
                names.append(name);
            }
        }
        // The loose folder is no artist, so the loop above does not find it and it is added by
        // hand, with the first visible track's cover. The contains test avoids a second entry when
        // an artist has the same name.
        if (target->parts.isEmpty() && target->libraryId == 1 && !state.options.looseTracksFolder.isEmpty()
            && !tracks.empty() && !firstTrack.contains(state.options.looseTracksFolder)) {
            firstTrack.insert(state.options.looseTracksFolder, catalog.at(tracks.front()).id);
            names.append(state.options.looseTracksFolder);
        }
        names.sort(Qt::CaseInsensitive);
        for (const QString& name : names) {
            directories.append(name);
            artwork.insert(name, QStringLiteral("/api/v1/tracks/%1/artwork").arg(firstTrack.value(name)));
        }
    } else {
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            const CatalogTrack& track = catalog.at(tracks[i]);
            // Ids are collected for the whole folder, while limit and offset cut only the full
            // track objects. With 130 tracks and the default limit, the answer holds 100 tracks
            // and 130 ids.
            trackIds.append(track.id);
            if (i >= std::size_t(*offset) && i < std::size_t(*offset) + std::size_t(*limit))
                trackJson.append(catalog.trackJson(track));
        }
    }
    return Response::json(QJsonObject{
        {QStringLiteral("level"), QStringLiteral("folders")},
        {QStringLiteral("path"), target->parts.join(QLatin1Char('/'))},
        {QStringLiteral("mount_id"), *target->mount},
        {QStringLiteral("directories"), directories},
        {QStringLiteral("directory_artwork_urls"), artwork},
        {QStringLiteral("tracks"), trackJson},
        {QStringLiteral("track_ids"), trackIds},
        {QStringLiteral("mounts"), QJsonArray()},
        {QStringLiteral("breadcrumb"), breadcrumb},
    });
}

// Gives the ids of a folder and what lies below it, so an artist's folder yields the tracks of its
// albums together. Unlike browse, a well-formed path without visible tracks gives an empty list,
// as does a request without a mount.
Response browseIds(const RouteRequest& request, StandinState& state, const Account& account)
{
    QString problem;
    const std::optional<BrowseTarget> target = browseTarget(request, &problem);
    if (!target)
        return Response::error(404, problem);
    QJsonArray ids;
    if (target->mount) {
        for (const int index : folderTracks(state.catalog, *target, account, isLooseFolder(state, *target)))
            ids.append(state.catalog.at(index).id);
    }
    return Response::json(QJsonObject{{QStringLiteral("ids"), ids}});
}

// Recommendations in the several shapes servers use: plain lists, a section
// object with "items", entries that wrap their track.
Response discovery(StandinState& state, const Account& account)
{
    LibraryCatalog& catalog = state.catalog;
    CatalogQuery query;
    query.accountId = account.id;
    const std::vector<int>& visible = catalog.select(query);
    query.sort = QStringLiteral("created");
    query.descending = true;
    const std::vector<int>& newest = catalog.select(query);

    // Steps through the visible tracks by a fixed stride and wraps round at the end, so the lists
    // differ from each other but repeat exactly between requests while the selection is unchanged.
    // With 20 visible tracks, pick(10, 7, 3) takes positions 3, 10, 17, 4, 11, 18, 5, 12, 19 and
    // 6. The early return for an empty library also prevents a remainder by zero.
    const auto pick = [&](int count, int stride, int start) {
        QJsonArray tracks;
        if (visible.empty())
            return tracks;
        for (int i = 0; i < count && i < int(visible.size()); ++i)
            tracks.append(catalog.trackJson(catalog.at(visible[std::size_t(start + i * stride) % visible.size()])));
        return tracks;
    };
    QJsonArray recent;
    for (const QJsonValue track : pick(10, 7, 3))
        recent.append(QJsonObject{{QStringLiteral("track"), track}, {QStringLiteral("reason"), QStringLiteral("recent")}});
    return Response::json(QJsonObject{{QStringLiteral("data"), QJsonObject{
        {QStringLiteral("guess_you_like"), pick(12, 11, 0)},
        {QStringLiteral("daily_recommendations"), QJsonObject{{QStringLiteral("items"), pick(30, 5, 1)}}},
        {QStringLiteral("recent_listening_recommendations"), recent},
        {QStringLiteral("recently_added"), tracksJson(catalog, newest, 0, 12)},
        {QStringLiteral("hot_tracks"), pick(15, 13, 2)},
    }}});
}

using AccountHandler = std::function<Response(const RouteRequest&, StandinState&, const Account&)>;

// The route answers only with a session.
Router::Handler signedIn(AccountHandler handler)
{
    // The session is looked up again on each call, and the handler runs only when there is an
    // account. Handlers can therefore rely on the reference they get, but only for the length of
    // the call, since the account lives in this lambda.
    return [handler = std::move(handler)](const RouteRequest& request, StandinState& state) {
        const std::optional<Account> account = sessionAccount(request, state);
        if (!account)
            return unauthorized();
        return handler(request, state, *account);
    };
}

Response changeHidden(const RouteRequest& request, StandinState& state, const Account& account, bool hide)
{
    const CatalogTrack* track = state.catalog.find(request.param(QStringLiteral("id")));
    if (!track)
        return Response::error(404, QStringLiteral("track not found"));
    // The reference leads into the catalogue's own set, so the edit takes effect in place. Hiding
    // a hidden track or showing a visible one changes nothing and still answers 204.
    QSet<int>& hidden = state.catalog.hiddenFor(account.id);
    if (hide)
        hidden.insert(track->index);
    else
        hidden.remove(track->index);
    // Has to follow the edit: without it, select could go on returning the list cached before the
    // change.
    state.catalog.hiddenChanged(account.id);
    return Response::empty(204);
}

} // namespace

void registerLibraryRoutes(Router& router)
{
    router.get(QStringLiteral("/api/v1/tracks"), signedIn(trackList));
    router.get(QStringLiteral("/api/v1/tracks/ids"),
               signedIn([](const RouteRequest& request, StandinState& state, const Account& account) {
                   QJsonArray ids;
                   // Sends the full match without a limit, in the order the track list has for the
                   // same parameters, and does so even when paging is switched off.
                   for (const int index : state.catalog.select(catalogQuery(request, account)))
                       ids.append(state.catalog.at(index).id);
                   return Response::json(QJsonObject{{QStringLiteral("ids"), ids}});
               }));
    router.get(QStringLiteral("/api/v1/tracks/initials"), signedIn(initials));
    router.get(QStringLiteral("/api/v1/lyrics/search"), signedIn(lyricSearch));
    router.put(QStringLiteral("/api/v1/tracks/{id}/metadata"),
               signedIn([](const RouteRequest& request, StandinState& state, const Account&) {
                   const CatalogTrack* track = state.catalog.find(request.param(QStringLiteral("id")));
                   if (!track)
                       return Response::error(404, QStringLiteral("track not found"));
                   const std::optional<QJsonObject> fields = request.jsonObject();
                   if (!fields)
                       return Response::error(400, QStringLiteral("a JSON object is required"));
                   // The index outlives the edit, and the track is read again through it so that
                   // the answer shows the new texts. The edit goes to the shared catalogue, so
                   // other accounts see it too.
                   const int index = track->index;
                   state.catalog.updateMetadata(index, *fields);
                   return Response::json(
                       QJsonObject{{QStringLiteral("track"), state.catalog.trackJson(state.catalog.at(index))}});
               }));
    router.get(QStringLiteral("/api/v1/me/hidden-tracks"),
               signedIn([](const RouteRequest&, StandinState& state, const Account& account) {
                   QList<int> hidden = state.catalog.hiddenFor(account.id).values();
                   // A QSet has no defined order; sorting the indices gives catalogue order and
                   // the same answer for the same set.
                   std::sort(hidden.begin(), hidden.end());
                   QJsonArray ids;
                   QJsonArray tracks;
                   for (const int index : hidden) {
                       const CatalogTrack& track = state.catalog.at(index);
                       ids.append(track.id);
                       tracks.append(QJsonObject{{QStringLiteral("track_id"), track.id},
                                                 {QStringLiteral("track"), state.catalog.trackJson(track)}});
                   }
                   return Response::json(QJsonObject{{QStringLiteral("track_ids"), ids},
                                                     {QStringLiteral("tracks"), tracks}});
               }));
    router.put(QStringLiteral("/api/v1/me/tracks/{id}/hidden"),
               signedIn([](const RouteRequest& request, StandinState& state, const Account& account) {
                   return changeHidden(request, state, account, true);
               }));
    router.del(QStringLiteral("/api/v1/me/tracks/{id}/hidden"),
               signedIn([](const RouteRequest& request, StandinState& state, const Account& account) {
                   return changeHidden(request, state, account, false);
               }));
    router.get(QStringLiteral("/api/v1/libraries"), signedIn([](const RouteRequest&, StandinState& state, const Account&) {
                   return Response::json(QJsonObject{{QStringLiteral("libraries"), librariesJson(state)}});
               }));
    router.get(QStringLiteral("/api/v1/libraries/{library}/browse"), signedIn(browse));
    router.get(QStringLiteral("/api/v1/libraries/{library}/browse/ids"), signedIn(browseIds));
    router.get(QStringLiteral("/api/v1/discovery"),
               signedIn([](const RouteRequest&, StandinState& state, const Account& account) {
                   return discovery(state, account);
               }));
}

} // namespace velorune::standin
