/*
 * Turns each operation on a user's collections into one HTTP request and reads the answer back as
 * a collections snapshot. The public operations only choose the verb, path and body; the request
 * itself runs through send, which checks that the signed-in account matches the given scope,
 * awaits the client and turns failures into ApiError. Most operations return the answered snapshot
 * as it is, while creating and renaming pick a single playlist out of it. The object keeps no
 * state between calls, so the calls need no particular order among themselves.
 */
#include "features/collections/data/collections_api.h"

#include "core/diagnostics/diag_log.h"
#include "core/network/api_error.h"
#include "core/network/dio_provider.h"
#include "core/network/dio_request_extras.h"
#include "core/network/http/http_client.h"
#include "core/util/text_codec.h"
#include "core/util/text_parse.h"

namespace velorune {

namespace {

const QString kModule = QStringLiteral("collections");

} // namespace

QString CollectionsApiPaths::favorite(const QString& trackId) const
{
    // The id is encoded so that it stays one path segment: "a/b" becomes "a%2Fb" instead of adding
    // a level to the path.
    return favorites + QLatin1Char('/') + encodeUriComponent(trackId);
}

QString CollectionsApiPaths::playlist(const QString& playlistId) const
{
    return playlists + QLatin1Char('/') + encodeUriComponent(playlistId);
}

QString CollectionsApiPaths::playlistTrack(const QString& playlistId, const QString& trackId) const
{
    // Both ids are encoded separately and the slashes between them are not: playlist "p/1" and
    // track "t?2" end in "/p%2F1/tracks/t%3F2".
    return playlist(playlistId) + QStringLiteral("/tracks/") + encodeUriComponent(trackId);
}

CollectionsSnapshot collectionsSnapshotFromAnswer(const QJsonValue& body)
{
    // An array, a null or a bare string is refused here. send calls this inside its try block, so
    // such an answer is logged and reported like a failed request.
    if (!body.isObject())
        throw ApiError(QStringLiteral("Server returned invalid collections data."));
    return CollectionsSnapshot::fromJson(body.toObject());
}

bool sessionBelongsTo(const PlaybackServerSession& session, const CollectionsScope& scope)
{
    // Only the session's values are trimmed, so the scope must already hold trimmed ones: a
    // session user " anna " matches the scope user "anna". The comparison is case-sensitive, and a
    // scope that is not remote matches no session.
    return scope.isRemote && trimText(session.accountBaseUrl) == scope.serverKey
        && trimText(session.username) == scope.username;
}

DioCollectionsApi::DioCollectionsApi(std::shared_ptr<HttpClient> client, CollectionsApiPaths paths,
                                     PlaybackServerSessionSource session)
    : m_client(std::move(client))
    , m_paths(std::move(paths))
    , m_session(std::move(session))
{
}

QCoro::Task<CollectionsSnapshot> DioCollectionsApi::send(CollectionsScope scope, QByteArray method, QString path,
                                                         std::optional<QByteArray> body, bool once)
{
    // Copied into the coroutine's frame: the request may outlive this object, and nothing after
    // the co_await reads a member.
    const std::shared_ptr<HttpClient> client = m_client;
    const PlaybackServerSessionSource sessionSource = m_session;
    try {
        // The session is asked for at each request, since the account may have changed after the
        // caller chose its scope. On a mismatch, or without a session, it throws before anything
        // is sent, so one account's edits don't reach another's collections.
        const std::optional<PlaybackServerSession> session = sessionSource ? sessionSource() : std::nullopt;
        if (!session || !sessionBelongsTo(*session, scope))
            throw ApiError(QStringLiteral("The signed-in account is not the one of these collections."));
        // Built from the very session value checked above, not from a second call of the source,
        // which could answer with another account.
        HttpRequest request = pinnedSessionRequest(*session, method, path);
        if (body)
            request.body = HttpRawBody{*body, QByteArrayLiteral("application/json")};
        // Sent once, by us and by the network layer alike: a lost answer is
        // looked for on the next round (sentAt), never made twice.
        if (once) {
            request.extras.insert(DioRequestExtras::endpointFailoverRetried, true);
            request.sentOnce = true;
        }
        auto fetching = client->fetch(std::move(request));
        const HttpResponse response = co_await fetching;
        co_return collectionsSnapshotFromAnswer(response.json());
    } catch (...) {
        // Takes in the account mismatch and an unreadable answer as well as network errors, so
        // callers have one error type to handle. The log holds the method and the path, ids
        // included, but not the body.
        const std::exception_ptr failure = std::current_exception();
        DiagLog::error(kModule, QStringLiteral("operation_failed"),
                       {.error = DiagLog::errorText(failure),
                        .fields = {{QStringLiteral("method"), QString::fromLatin1(method)},
                                   {QStringLiteral("path"), path}}});
        throw ApiError::fromObject(failure);
    }
}

QCoro::Task<CollectionsSnapshot> DioCollectionsApi::fetchCollections(CollectionsScope scope)
{
    return send(std::move(scope), "GET", m_paths.collections);
}

QCoro::Task<CollectionsSnapshot> DioCollectionsApi::importCollections(CollectionsScope scope,
                                                                      CollectionsSnapshot snapshot)
{
    return send(std::move(scope), "POST", m_paths.import, snapshot.toRemoteImportJson().toCompactJson());
}

QCoro::Task<CollectionsSnapshot> DioCollectionsApi::addFavoriteTrack(CollectionsScope scope, QString trackId)
{
    // PUT and DELETE are idempotent in HTTP, so these edits leave out the once flag that
    // createPlaylist sets.
    return send(std::move(scope), "PUT", m_paths.favorite(trackId));
}

QCoro::Task<CollectionsSnapshot> DioCollectionsApi::removeFavoriteTrack(CollectionsScope scope, QString trackId)
{
    return send(std::move(scope), "DELETE", m_paths.favorite(trackId));
}

// The returned playlist may carry another id than the one sent; later requests must use the
// returned id.
QCoro::Task<Playlist> DioCollectionsApi::createPlaylist(CollectionsScope scope, QString id, QString name)
{
    const QByteArray body = OrderedJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}}.toCompactJson();
    // The last argument asks for a single sending: a repeated POST could create the playlist
    // twice.
    auto sending = send(std::move(scope), "POST", m_paths.playlists, body, true);
    const CollectionsSnapshot answer = co_await sending;
    // Must come before last() below, which needs a non-empty list. Thrown outside send, so it is
    // not logged as operation_failed.
    if (answer.playlists.isEmpty())
        throw ApiError(QStringLiteral("Server did not return the created playlist."));
    // The sent id wins wherever it stands in the list. If "n1" was sent and the answer lists "7"
    // and "9", nothing matches and "9" is taken.
    for (const Playlist& playlist : answer.playlists) {
        if (playlist.id == id)
            co_return playlist;
    }
    // A server that gives ids of its own answers under another id: the
    // playlist appended last is taken. Logged, so that a server that orders
    // its answer otherwise can be traced before a later edit reaches the
    // wrong playlist.
    const Playlist taken = answer.playlists.last();
    DiagLog::diagnostic(kModule, QStringLiteral("created_playlist_taken_last"),
                        {{QStringLiteral("sentId"), id}, {QStringLiteral("takenId"), taken.id}});
    co_return taken;
}

QCoro::Task<std::optional<Playlist>> DioCollectionsApi::renamePlaylist(CollectionsScope scope, QString playlistId,
                                                                        QString name)
{
    const QByteArray body = OrderedJsonObject{{QStringLiteral("name"), name}}.toCompactJson();
    auto sending = send(std::move(scope), "PATCH", m_paths.playlist(playlistId), body);
    const CollectionsSnapshot answer = co_await sending;
    // The answer is searched with the trimmed id, so " 7 " finds playlist "7".
    const QString wanted = trimText(playlistId);
    for (const Playlist& playlist : answer.playlists) {
        if (playlist.id == wanted)
            co_return playlist;
    }
    // The request succeeded but the answer lacks the playlist; a failed request throws instead, so
    // callers can tell the two apart.
    co_return std::nullopt;
}

QCoro::Task<CollectionsSnapshot> DioCollectionsApi::deletePlaylist(CollectionsScope scope, QString playlistId)
{
    return send(std::move(scope), "DELETE", m_paths.playlist(playlistId));
}

QCoro::Task<CollectionsSnapshot> DioCollectionsApi::addTrackToPlaylist(CollectionsScope scope, QString playlistId,
                                                                       QString trackId)
{
    return send(std::move(scope), "PUT", m_paths.playlistTrack(playlistId, trackId));
}

QCoro::Task<CollectionsSnapshot> DioCollectionsApi::removeTrackFromPlaylist(CollectionsScope scope,
                                                                            QString playlistId, QString trackId)
{
    return send(std::move(scope), "DELETE", m_paths.playlistTrack(playlistId, trackId));
}

const Provider<CollectionsApiPaths> collectionsApiPathsProvider(QStringLiteral("collectionsApiPathsProvider"),
                                                                [](Ref&) { return CollectionsApiPaths{}; });

const Provider<std::shared_ptr<CollectionsApi>> collectionsApiProvider(
    QStringLiteral("collectionsApiProvider"), [](Ref& ref) -> std::shared_ptr<CollectionsApi> {
        // A new client or new paths build a new api, while requests under way keep the client they
        // copied. The session source is only read, as send calls it afresh for each request.
        return std::make_shared<DioCollectionsApi>(ref.watch(dioProvider), ref.watch(collectionsApiPathsProvider),
                                                   ref.read(playbackServerSessionProvider));
    });

} // namespace velorune
