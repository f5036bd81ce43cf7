/*
 * Talks to the server's track endpoints and turns the answers into domain records. The class
 * methods copy the client and either do the request themselves or hand it to a free coroutine that
 * takes the client by value. Loading many tracks goes in two steps: an id list is obtained and
 * cleaned, then the tracks are fetched in batches and put back in id order through a hash. Paging
 * falls back to a whole-library request when the server rejects it. Failures are turned into
 * ApiError, and mostly logged first by one shared helper.
 */
#include "features/tracks/data/tracks_api.h"

#include "core/diagnostics/diag_log.h"
#include "core/network/api_error.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/util/json_read.h"
#include "core/util/text_parse.h"
#include "core/network/api_path_segment.h"
#include "features/tracks/domain/track_sorting.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>

#include <chrono>
#include <initializer_list>
#include <exception>

namespace velorune {
namespace {

using Client = std::shared_ptr<HttpClient>;
using namespace std::chrono_literals;

const QString kModule = QStringLiteral("tracks");
const QString kTracksPath = QStringLiteral("/api/v1/tracks");
const QString kTrackIdsPath = QStringLiteral("/api/v1/tracks/ids");
const QString kInitialsPath = QStringLiteral("/api/v1/tracks/initials");
const QString kLyricsSearchPath = QStringLiteral("/api/v1/lyrics/search");
const QString kHiddenTracksPath = QStringLiteral("/api/v1/me/hidden-tracks");
// Ends in a slash, unlike the tracks path, because the id is appended to it directly.
const QString kMyTracksPath = QStringLiteral("/api/v1/me/tracks/");

// Used for both the connect and the receive limit of a by-ids request, so it applies to each batch
// and not to the whole run of batches.
constexpr std::chrono::milliseconds kByIdsTimeout = 9s;

// Logs a failure at error level and gives the ApiError to throw.
ApiError loggedFailure(const QString& action, const std::exception_ptr& error)
{
    DiagLog::error(kModule, action, {.error = DiagLog::errorText(error)});
    return ApiError::fromObject(error);
}

HttpRequest requestWith(QList<QPair<QString, QString>> query)
{
    HttpRequest request;
    request.query = std::move(query);
    return request;
}

void addLibrary(QList<QPair<QString, QString>>& query, const std::optional<QString>& libraryId)
{
    // The parameter is left out altogether when the helper gives no value for this library id.
    if (const auto library = libraryQueryParameter(libraryId))
        query.append({QStringLiteral("library_id"), *library});
}

// A server without paging answers a paged request with one of these.
bool meansNoPaging(std::optional<int> status)
{
    // A failure without a status, such as one where no answer arrived, does not count, so it is
    // reported instead of starting a second, larger request.
    return status && (*status == 400 || *status == 404 || *status == 405 || *status == 501);
}

// The list of an answer that is a list, or an object holding one under the
// first of `keys` that holds a list.
QJsonArray listOf(const QJsonValue& body, std::initializer_list<QLatin1String> keys)
{
    if (body.isArray())
        return body.toArray();
    // A body that is neither a list nor an object gives an empty list, so callers see no entries
    // and no error.
    if (!body.isObject())
        return {};
    const QJsonObject object = body.toObject();
    for (const QLatin1String key : keys) {
        const QJsonValue value = object.value(key);
        // A key that is present but holds something else is passed over: {"ids": null,
        // "track_ids": ["a"]} gives the second list.
        if (value.isArray())
            return value.toArray();
    }
    return {};
}

// Trims each id and drops the blank ones, keeping order and repeats: " a", "", "a" becomes "a",
// "a".
QStringList cleanIds(const QStringList& ids)
{
    QStringList cleaned;
    cleaned.reserve(ids.size());
    for (const QString& id : ids) {
        const QString trimmed = trimText(id);
        if (!trimmed.isEmpty())
            cleaned.append(trimmed);
    }
    return cleaned;
}

// Keeps the first occurrence of each id in its place: b, a, b becomes b, a. The set only answers
// the membership test, since it has no order of its own.
QStringList distinct(const QStringList& ids)
{
    QStringList result;
    QSet<QString> seen;
    for (const QString& id : ids) {
        if (!seen.contains(id)) {
            seen.insert(id);
            result.append(id);
        }
    }
    return result;
}

// The whole library as a page answer: filtered by the query and sorted as
// asked, so a search on such a server still shows only its matches.
TrackList fallbackPage(const TrackList& library, const TrackPageRequest& request)
{
    // Filtering comes first, so only the matches are sorted.
    QList<Track> tracks = filterTracksByQuery(library.tracks, request.query);
    // An absent or unknown sort name gives no field, and the tracks then keep the order in which
    // the server sent them.
    if (const auto field = trackSortFieldFromName(trimText(request.sort.value_or(QString())))) {
        // Only the exact lower-case "desc" sorts downwards; a missing order or any other text
        // sorts upwards.
        const bool descending = trimText(request.order.value_or(QString())) == QLatin1String("desc");
        tracks = sortTracks(tracks, *field,
                            descending ? TrackSortDirection::descending : TrackSortDirection::ascending);
    }
    const bool filtered = !isBlank(request.query);
    // With a query the total is the number of matches, for example 7 out of 120. Without one it is
    // the larger of the server's total and the tracks received, so a reported 0 beside 120 tracks
    // becomes 120.
    const qint64 total = filtered ? tracks.size() : qMax<qint64>(library.total, tracks.size());
    return TrackList{std::move(tracks), total};
}

// ---- the operations, over a copy of the client ----

QCoro::Task<TrackList> fetchWholeLibrary(Client client, std::optional<QString> libraryId)
{
    try {
        QList<QPair<QString, QString>> query;
        addLibrary(query, libraryId);
        auto task = client->get(kTracksPath, requestWith(std::move(query)));
        const HttpResponse response = co_await task;
        co_return TrackList::fromJson(response.json());
    } catch (...) {
        throw loggedFailure(QStringLiteral("operation_failed"), std::current_exception());
    }
}

QCoro::Task<QList<Track>> fetchOneBatch(Client client, QStringList ids)
{
    try {
        // All ids of the batch travel as one comma-joined query value, which is why the caller
        // limits how many go into a request.
        HttpRequest request = requestWith({{QStringLiteral("ids"), ids.join(QLatin1Char(','))}});
        request.connectTimeout = kByIdsTimeout;
        request.receiveTimeout = kByIdsTimeout;
        auto task = client->get(kTracksPath, std::move(request));
        const HttpResponse response = co_await task;
        co_return TrackList::fromJson(response.json()).tracks;
    } catch (...) {
        throw loggedFailure(QStringLiteral("operation_failed"), std::current_exception());
    }
}

// Batches of 50, one after another; the first failure ends it.
QCoro::Task<QList<Track>> fetchByIds(Client client, QStringList ids)
{
    QList<Track> tracks;
    // For 120 ids the starts are 0, 50 and 100, and the batches hold 50, 50 and 20, as mid() stops
    // at the end of the list. An empty list sends nothing.
    for (qsizetype start = 0; start < ids.size(); start += TracksApi::kIdsPerRequest) {
        auto task = fetchOneBatch(client, ids.mid(start, TracksApi::kIdsPerRequest));
        const QList<Track> batch = co_await task;
        // Tracks are appended as answered, so neither the order within a batch nor the presence of
        // every id is ensured here; callers that need the requested order go through the index.
        tracks.append(batch);
    }
    co_return tracks;
}

// The hash loses the order of the tracks, so callers walk their own id list and look each one up.
QHash<QString, Track> indexById(const QList<Track>& tracks)
{
    QHash<QString, Track> byId;
    byId.reserve(tracks.size());
    for (const Track& track : tracks)
        byId.insert(track.id, track); // a repeated id: the later track wins
    return byId;
}

QCoro::Task<QStringList> fetchIds(Client client, std::optional<QString> libraryId, QString queryText,
                                  std::optional<QString> sort, std::optional<QString> order)
{
    try {
        QList<QPair<QString, QString>> query;
        // Blank filters are left out of the request, while a text that is not blank is sent as
        // given, with its outer spaces.
        if (!isBlank(queryText))
            query.append({QStringLiteral("query"), queryText});
        if (sort && !isBlank(*sort))
            query.append({QStringLiteral("sort"), *sort});
        if (order && !isBlank(*order))
            query.append({QStringLiteral("order"), *order});
        addLibrary(query, libraryId);
        auto task = client->get(kTrackIdsPath, requestWith(std::move(query)));
        const HttpResponse response = co_await task;
        QStringList ids;
        for (const QJsonValue element : listOf(response.json(), {QLatin1String("ids"), QLatin1String("track_ids")})) {
            // Null elements are skipped before the conversion to text, and ids that are blank
            // after trimming are dropped below. Repeats stay, and the server's order is kept.
            if (element.isNull())
                continue;
            const QString id = trimText(jsonValueText(element));
            if (!id.isEmpty())
                ids.append(id);
        }
        co_return ids;
    } catch (...) {
        throw loggedFailure(QStringLiteral("operation_failed"), std::current_exception());
    }
}

TrackInitialsResponse readInitials(const QJsonValue& body)
{
    TrackInitialsResponse response;
    // A body of an unexpected shape gives the default response instead of an error, and a missing
    // list still keeps the ready flag read before it.
    if (!body.isObject())
        return response;
    const QJsonObject object = body.toObject();
    response.ready = isJsonTrue(object.value(QLatin1String("ready")));
    const QJsonValue initials = object.value(QLatin1String("initials"));
    if (!initials.isArray())
        return response;
    for (const QJsonValue element : initials.toArray()) {
        if (!element.isObject())
            continue;
        const QJsonObject entry = element.toObject();
        TrackInitialCount count;
        count.initial = readText(entry.value(QLatin1String("initial"))).value_or(QString());
        count.count = readStrictInt(entry.value(QLatin1String("count")), u"count").value_or(0);
        // The offset stays optional, so an absent one can be told from a real offset of 0. A value
        // of the wrong type throws and fails the whole answer, not just this entry.
        count.offset = readStrictInt(entry.value(QLatin1String("offset")), u"offset");
        count.trackId = readText(entry.value(QLatin1String("track_id")));
        // Entries with no initial or with a count of 0 or less are dropped, so each entry passed
        // on stands for at least one track.
        if (!count.initial.isEmpty() && count.count > 0)
            response.initials.append(count);
    }
    return response;
}

QCoro::Task<QStringList> fetchHiddenIds(Client client)
{
    try {
        auto task = client->get(kHiddenTracksPath);
        const HttpResponse response = co_await task;
        QStringList ids;
        const QJsonArray list = listOf(response.json(), {QLatin1String("track_ids"), QLatin1String("hidden_track_ids"),
                                                         QLatin1String("tracks")});
        for (const QJsonValue element : list) {
            // An element may be the id itself or an object that carries it: "a", {"track_id": "a"}
            // and {"id": "a"} all give the same id.
            const std::optional<QJsonValue> value = element.isObject()
                ? firstPresent(element.toObject(), {"track_id", "id"})
                : std::optional<QJsonValue>(element);
            // Catches an object with neither key as well as a null id, so one incomplete entry
            // does not spoil the list.
            if (!value || value->isNull() || value->isUndefined())
                continue;
            const QString id = trimText(jsonValueText(*value));
            if (!id.isEmpty())
                ids.append(id);
        }
        co_return ids;
    } catch (...) {
        throw loggedFailure(QStringLiteral("fetch_hidden_tracks_failed"), std::current_exception());
    }
}

QCoro::Task<void> restoreHidden(Client client, QString trackId)
{
    try {
        // The same path serves hiding, with PUT, and restoring, with DELETE; the two must stay
        // alike.
        const QString path = kMyTracksPath + apiPathSegment(trackId) + QStringLiteral("/hidden");
        auto task = client->deleteResource(path);
        co_await task;
    } catch (...) {
        throw loggedFailure(QStringLiteral("restore_hidden_track_failed"), std::current_exception());
    }
}

} // namespace

TracksApi::TracksApi(std::shared_ptr<HttpClient> client)
    : m_client(std::move(client))
{
}

TracksApi::~TracksApi() = default;

QCoro::Task<TracksPageResult> TracksApi::fetchTracksPage(TrackPageRequest request)
{
    const Client client = m_client;
    try {
        auto task = client->get(kTracksPath, requestWith(request.queryParameters()));
        const HttpResponse response = co_await task;
        co_return TracksPageResult{TrackList::fromJson(response.json()), false};
    } catch (const HttpException& failure) {
        // A status that means no paging leaves the handler without throwing, and control goes on
        // to the fallback after the try block. The wait has to happen there, because C++ does not
        // allow co_await inside a catch handler. A status such as 500 ends here as an ApiError,
        // without a log entry.
        if (!meansNoPaging(failure.status()))
            throw ApiError::fromHttpException(failure);
    } catch (...) {
        throw loggedFailure(QStringLiteral("operation_failed"), std::current_exception());
    }
    // The server does not page: take its whole library.
    auto task = fetchWholeLibrary(client, request.libraryId);
    // Being outside the try, a failure here keeps the ApiError already made and logged by the
    // helper. Only the library id is sent; the query, sort and order are applied locally
    // afterwards.
    const TrackList library = co_await task;
    co_return TracksPageResult{fallbackPage(library, request), true};
}

QCoro::Task<TrackList> TracksApi::fetchTracks(std::optional<QString> libraryId)
{
    const Client client = m_client;
    auto task = fetchWholeLibrary(client, std::move(libraryId));
    co_return co_await task;
}

QCoro::Task<QList<Track>> TracksApi::fetchTracksByIds(QStringList ids)
{
    const Client client = m_client;
    const QStringList cleaned = cleanIds(ids);
    // An empty list must return before the request, as must the same case in the next method:
    // nothing is left to ask for.
    if (cleaned.isEmpty())
        co_return QList<Track>{};
    auto task = fetchByIds(client, cleaned);
    co_return co_await task;
}

QCoro::Task<QList<Track>> TracksApi::fetchAllTracksByIds(QStringList ids)
{
    const Client client = m_client;
    // Repeats are removed after trimming, so " 7" and "7" count as one id.
    const QStringList wanted = distinct(cleanIds(ids));
    if (wanted.isEmpty())
        co_return QList<Track>{};
    auto task = fetchByIds(client, wanted);
    const QHash<QString, Track> byId = indexById(co_await task);
    QList<Track> ordered;
    ordered.reserve(wanted.size());
    for (const QString& id : wanted) {
        const auto found = byId.constFind(id);
        // An id without a returned track is left out, so the result can be shorter than the list
        // of wanted ids.
        if (found != byId.cend())
            ordered.append(*found);
    }
    co_return ordered;
}

QCoro::Task<QStringList> TracksApi::fetchTrackIds(std::optional<QString> libraryId, QString query,
                                                 std::optional<QString> sort, std::optional<QString> order)
{
    const Client client = m_client;
    auto task = fetchIds(client, std::move(libraryId), std::move(query), std::move(sort), std::move(order));
    co_return co_await task;
}

QCoro::Task<TrackList> TracksApi::fetchAllTracks(std::optional<QString> libraryId)
{
    const Client client = m_client;
    // No query, sort or order is sent, so the ids come in the server's default order, which the
    // resulting list keeps.
    auto idsTask = fetchIds(client, std::move(libraryId), QString(), std::nullopt, std::nullopt);
    const QStringList ids = co_await idsTask;
    if (ids.isEmpty())
        co_return TrackList{};
    // Repeats are removed only for the requests. The loop below walks the full id list, so an id
    // listed twice also gives its track twice.
    auto tracksTask = fetchByIds(client, distinct(ids));
    const QHash<QString, Track> byId = indexById(co_await tracksTask);
    TrackList list;
    // Counts ids, not tracks found: with 3 ids and 2 known tracks the total is 3 and the list
    // holds 2.
    list.total = ids.size();
    list.tracks.reserve(ids.size());
    for (const QString& id : ids) {
        const auto found = byId.constFind(id);
        if (found != byId.cend())
            list.tracks.append(*found);
    }
    co_return list;
}

QCoro::Task<TrackInitialsResponse> TracksApi::fetchTrackInitials(std::optional<QString> libraryId, QString order,
                                                                QString query, QString sort)
{
    const Client client = m_client;
    try {
        QList<QPair<QString, QString>> parameters;
        // The query is sent trimmed here, and left out when blank; sort and order are sent as they
        // are, even when empty.
        if (!isBlank(query))
            parameters.append({QStringLiteral("query"), trimText(query)});
        parameters.append({QStringLiteral("sort"), sort});
        parameters.append({QStringLiteral("order"), order});
        addLibrary(parameters, libraryId);
        auto task = client->get(kInitialsPath, requestWith(std::move(parameters)));
        const HttpResponse response = co_await task;
        co_return readInitials(response.json());
    } catch (const HttpException& failure) {
        // An HTTP failure is passed on without a log entry; other failures, such as a count of the
        // wrong type, go to the handler below and are logged.
        throw ApiError::fromHttpException(failure);
    } catch (...) {
        throw loggedFailure(QStringLiteral("initials_failed"), std::current_exception());
    }
}

QCoro::Task<QList<LyricSearchResult>> TracksApi::searchLyrics(std::optional<QString> libraryId, QString query)
{
    const Client client = m_client;
    // The trimmed text serves both the length check and the request, so padding with spaces cannot
    // reach the minimum length.
    const QString trimmed = trimText(query);
    // Counted in code points: two CJK characters are two, not four units.
    if (trimmed.toUcs4().size() < 3)
        co_return QList<LyricSearchResult>{};
    QList<QPair<QString, QString>> parameters{{QStringLiteral("query"), trimmed}};
    addLibrary(parameters, libraryId);
    // Declared before the try so that only the request is covered by it. Reading the body happens
    // afterwards, and errors from there leave in their own type.
    HttpResponse response;
    try {
        auto task = client->get(kLyricsSearchPath, requestWith(std::move(parameters)));
        response = co_await task;
    } catch (const HttpException& failure) {
        throw ApiError::fromHttpException(failure);
    }
    QList<LyricSearchResult> results;
    const QJsonValue body = response.json();
    const QJsonValue hits = body.isObject() ? body.toObject().value(QLatin1String("results")) : QJsonValue();
    if (!hits.isArray())
        co_return results;
    for (const QJsonValue element : hits.toArray()) {
        if (!element.isObject())
            continue;
        const QJsonObject hit = element.toObject();
        const QJsonValue track = hit.value(QLatin1String("track"));
        // Hits without a track object or without an id are skipped before the track is read, and
        // the remaining hits keep their order.
        if (!track.isObject() || !Track::hasId(track.toObject()))
            continue;
        results.append(LyricSearchResult{Track::fromJson(track.toObject()),
                                         readText(hit.value(QLatin1String("snippet"))).value_or(QString())});
    }
    co_return results;
}

QCoro::Task<Track> TracksApi::updateMetadata(QString trackId, QJsonObject fields)
{
    const Client client = m_client;
    try {
        const QString path = kTracksPath + QLatin1Char('/') + apiPathSegment(trackId) + QStringLiteral("/metadata");
        auto task = client->put(path, HttpBody(QJsonValue(fields)));
        const HttpResponse response = co_await task;
        const QJsonValue body = response.json();
        const QJsonValue track = body.isObject() ? body.toObject().value(QLatin1String("track")) : QJsonValue();
        // Raised inside the try, so the caller sees this as an ApiError like the other failures.
        // The returned track is built from the server's answer and not from the fields sent.
        if (!track.isObject())
            throw FormatError(QStringLiteral("The metadata answer holds no track."));
        co_return Track::fromJson(track.toObject());
    } catch (...) {
        throw loggedFailure(QStringLiteral("operation_failed"), std::current_exception());
    }
}

QCoro::Task<QStringList> TracksApi::fetchHiddenTrackIds()
{
    const Client client = m_client;
    auto task = fetchHiddenIds(client);
    co_return co_await task;
}

QCoro::Task<QList<Track>> TracksApi::fetchHiddenTracks()
{
    const Client client = m_client;
    try {
        auto task = client->get(kHiddenTracksPath);
        const HttpResponse response = co_await task;
        QList<Track> tracks;
        // Uses the same endpoint as the hidden ids but needs the full record nested under "track".
        // Entries that carry only an id are dropped, so this list can be shorter than the id list.
        for (const QJsonValue element : listOf(response.json(), {QLatin1String("tracks")})) {
            if (!element.isObject())
                continue;
            const QJsonValue track = element.toObject().value(QLatin1String("track"));
            if (track.isObject() && Track::hasId(track.toObject()))
                tracks.append(Track::fromJson(track.toObject()));
        }
        co_return tracks;
    } catch (...) {
        throw loggedFailure(QStringLiteral("fetch_hidden_track_details_failed"), std::current_exception());
    }
}

QCoro::Task<void> TracksApi::hideTrack(QString trackId)
{
    const Client client = m_client;
    try {
        const QString path = kMyTracksPath + apiPathSegment(trackId) + QStringLiteral("/hidden");
        // Sent without a body, since the path alone names the track.
        auto task = client->put(path);
        co_await task;
    } catch (...) {
        throw loggedFailure(QStringLiteral("hide_track_failed"), std::current_exception());
    }
}

QCoro::Task<void> TracksApi::restoreHiddenTrack(QString trackId)
{
    const Client client = m_client;
    auto task = restoreHidden(client, std::move(trackId));
    co_await task;
}

QCoro::Task<void> TracksApi::restoreAllHiddenTracks()
{
    const Client client = m_client;
    try {
        auto idsTask = fetchHiddenIds(client);
        const QStringList ids = co_await idsTask;
        // Restores one track at a time, so after a failure on the third of five ids the first two
        // stay restored and the last three are not restored by this call.
        for (const QString& id : ids) {
            auto task = restoreHidden(client, id);
            co_await task;
        }
    } catch (...) {
        // The helpers have already logged the step that failed; this entry adds that it happened
        // while restoring all of them.
        throw loggedFailure(QStringLiteral("restore_hidden_tracks_failed"), std::current_exception());
    }
}

// Watching the client provider ties the API object to the current client, while requests already
// running keep the copy they started with.
const Provider<std::shared_ptr<TracksApi>> tracksApiProvider(
    QStringLiteral("tracksApiProvider"),
    [](Ref& ref) { return std::make_shared<TracksApi>(ref.watch(dioProvider)); });

} // namespace velorune
