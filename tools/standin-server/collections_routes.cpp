// The signed-in user's favourites and playlists, under /api/v1/me/:
//   GET    collections                         the whole collections
//   POST   collections/import                  {"favorite_track_ids", "playlists"} merged in
//   PUT    favorites/{trackId}                 DELETE removes (404 when it is no favourite)
//   POST   playlists                           {"id", "name"}: appended last
//   PATCH  playlists/{id}                      {"name"}
//   DELETE playlists/{id}
//   PUT    playlists/{id}/tracks/{trackId}     appended unless there
//   DELETE playlists/{id}/tracks/{trackId}     (404 when it is not in the playlist)
// Every answer is the account's whole collections in snake case, with a
// revision that grows on every change; playlists are dated by the server's
// clock (setCollectionsClockAhead). A created playlist gets an id of the
// server's own ("pl-<n>") unless the server keeps client ids; an unknown
// playlist answers 404. Failures are switched on with the server's faults.

#include "routes.h"
#include "standin_state.h"

#include <QDateTime>
#include <QJsonArray>

namespace velorune::standin {
namespace {

QString newPlaylistId(StandinState& state)
{
    return newCollectionsPlaylistId(state);
}

// Gives the position of the playlist, or -1. Handlers use it at once, as removing a playlist
// shifts the positions behind it.
qsizetype playlistIndex(const AccountCollections& collections, const QString& id)
{
    for (qsizetype i = 0; i < collections.playlists.size(); ++i) {
        if (collections.playlists.at(i).id == id)
            return i;
    }
    return -1;
}

// Builds the full answer without touching the revision. Handlers call it directly when a request
// changed nothing; those that did change something go through changed().
Response answer(const AccountCollections& collections)
{
    QJsonArray playlists;
    for (const CollectionsPlaylist& playlist : collections.playlists) {
        QJsonObject json{
            {QStringLiteral("id"), playlist.id},
            {QStringLiteral("name"), playlist.name},
            {QStringLiteral("track_ids"), QJsonArray::fromStringList(playlist.trackIds)},
        };
        // An undated playlist comes without its dates.
        if (!playlist.createdAt.isEmpty())
            json.insert(QStringLiteral("created_at"), playlist.createdAt);
        if (!playlist.updatedAt.isEmpty())
            json.insert(QStringLiteral("updated_at"), playlist.updatedAt);
        playlists.append(json);
    }
    return Response::json(QJsonObject{
        {QStringLiteral("revision"), collections.revision},
        {QStringLiteral("favorite_track_ids"), QJsonArray::fromStringList(collections.favoriteTrackIds)},
        {QStringLiteral("playlists"), playlists},
    });
}

// Raises the revision once per request, however many entries the request altered, and before
// answering, so that the client receives the new number.
Response changed(AccountCollections& collections)
{
    ++collections.revision;
    return answer(collections);
}

// Reads leniently: a value that isn't an array gives an empty list, and elements that aren't
// strings turn into empty texts and are dropped. The first of several equal texts keeps its place,
// so [" a", "b", "a", 7] becomes ["a", "b"].
QStringList textList(const QJsonValue& value)
{
    QStringList texts;
    for (const QJsonValue& element : value.toArray()) {
        const QString text = element.toString().trimmed();
        if (!text.isEmpty() && !texts.contains(text))
            texts.append(text);
    }
    return texts;
}

using CollectionsHandler = std::function<Response(const RouteRequest&, StandinState&, AccountCollections&)>;

// The handler with the signed-in account's collections; 401 without a session.
Router::Handler signedIn(CollectionsHandler handler)
{
    // The handler is moved into the returned closure, which outlives this call. The session is
    // looked up on every request, so a revoked token stops working with the next one.
    return [handler = std::move(handler)](const RouteRequest& request, StandinState& state) {
        const std::optional<Account> account =
            state.accounts.accountForBearer(request.header(QStringLiteral("authorization")));
        if (!account)
            return Response::error(401, QStringLiteral("unauthorized"));
        // The handler gets a reference to the stored collections, so its edits last beyond the
        // request without being written back.
        return handler(request, state, collectionsOf(state, *account));
    };
}

} // namespace

QString newCollectionsPlaylistId(StandinState& state)
{
    // The counter belongs to the server and not to an account, so two accounts never draw the same
    // number. With the counter at 7 this returns "pl-7" and leaves 8 for the next call.
    return QStringLiteral("pl-%1").arg(state.collections.nextPlaylistNumber++);
}

QString collectionsNowText(const StandinState& state)
{
    // The offset is added to the real UTC time on each call, so a changed clockAhead affects later
    // dates only; those already stored are texts and stay as they are.
    return QDateTime::currentDateTimeUtc().addSecs(state.collections.clockAhead.count()).toString(Qt::ISODateWithMs);
}

// The clock is read once, so a new playlist has equal creation and update dates; two readings
// could differ by a millisecond.
CollectionsPlaylist newCollectionsPlaylist(const StandinState& state, QString id, QString name, QStringList trackIds)
{
    const QString now = collectionsNowText(state);
    return CollectionsPlaylist{std::move(id), std::move(name), std::move(trackIds), now, now};
}

// The demo account starts with a few favourites and two playlists of the
// demo tracks.
AccountCollections& collectionsOf(StandinState& state, const Account& account)
{
    // Entries are keyed by account id and made on first access. Returning a found entry right away
    // keeps the demo content from being added again after the user has removed it.
    auto found = state.collections.accounts.find(account.id);
    if (found != state.collections.accounts.end())
        return *found;
    AccountCollections collections;
    // Accounts other than the demo user, and all accounts when the demo is off, start with empty
    // collections.
    if (state.options.demo && account.username == state.options.demoUser) {
        QStringList ids;
        for (const DemoTrack& track : std::as_const(state.library.tracks))
            ids.append(track.id);
        // mid() cuts off at the end of the list, so a short library is no problem. With five
        // tracks the favourites are the first three, "Morning" holds the first two and "Evening"
        // the last three.
        collections.favoriteTrackIds = ids.mid(0, 3);
        collections.playlists.append(
            newCollectionsPlaylist(state, newCollectionsPlaylistId(state), QStringLiteral("Morning"), ids.mid(0, 2)));
        collections.playlists.append(
            newCollectionsPlaylist(state, newCollectionsPlaylistId(state), QStringLiteral("Evening"), ids.mid(2, 3)));
    }
    // The reference returned is to the entry inside the container, not to the local object, which
    // ends with this call.
    return *state.collections.accounts.insert(account.id, collections);
}

// Each handler is wrapped in signedIn, so it can count on a valid session and existing
// collections. The names in braces in the paths have to match those given to request.param.
void registerCollectionsRoutes(Router& router)
{
    router.get(QStringLiteral("/api/v1/me/collections"),
               signedIn([](const RouteRequest&, StandinState&, AccountCollections& collections) {
                   return answer(collections);
               }));

    router.post(QStringLiteral("/api/v1/me/collections/import"),
                signedIn([](const RouteRequest& request, StandinState& state, AccountCollections& collections) {
                    const std::optional<QJsonObject> body = request.jsonObject();
                    if (!body)
                        return Response::error(400, QStringLiteral("invalid collections"));
                    // Stored favourites keep their order and new ones follow in the order sent.
                    // textList has already removed repeats within the request.
                    for (const QString& id : textList(body->value(QStringLiteral("favorite_track_ids")))) {
                        if (!collections.favoriteTrackIds.contains(id))
                            collections.favoriteTrackIds.append(id);
                    }
                    // An id sent with a playlist isn't read: each one is appended as new under a
                    // server id, even if a playlist of the same name exists.
                    for (const QJsonValue& value : body->value(QStringLiteral("playlists")).toArray()) {
                        const QJsonObject playlist = value.toObject();
                        const QString name = playlist.value(QStringLiteral("name")).toString().trimmed();
                        // An entry without a usable name, or one that isn't an object at all, is
                        // left out while the rest of the import goes on.
                        if (name.isEmpty())
                            continue;
                        collections.playlists.append(newCollectionsPlaylist(
                            state, newPlaylistId(state), name, textList(playlist.value(QStringLiteral("track_ids")))));
                    }
                    // An accepted import raises the revision by one even if it added nothing, for
                    // example with the body {}.
                    return changed(collections);
                }));

    const QString favorite = QStringLiteral("/api/v1/me/favorites/{trackId}");
    router.put(favorite, signedIn([](const RouteRequest& request, StandinState&, AccountCollections& collections) {
                   const QString trackId = request.param(QStringLiteral("trackId"));
                   // Repeating the request is harmless: the favourite keeps its place and the
                   // revision stays the same. The id is stored as given, without a look into the
                   // library.
                   if (collections.favoriteTrackIds.contains(trackId))
                       return answer(collections);
                   collections.favoriteTrackIds.append(trackId);
                   return changed(collections);
               }));
    router.del(favorite, signedIn([](const RouteRequest& request, StandinState&, AccountCollections& collections) {
                   // removeAll returns how many entries went. Zero means nothing changed, so the
                   // 404 leaves the revision alone.
                   if (collections.favoriteTrackIds.removeAll(request.param(QStringLiteral("trackId"))) == 0)
                       return Response::error(404, QStringLiteral("not a favourite"));
                   return changed(collections);
               }));

    router.post(QStringLiteral("/api/v1/me/playlists"),
                signedIn([](const RouteRequest& request, StandinState& state, AccountCollections& collections) {
                    const std::optional<QJsonObject> body = request.jsonObject();
                    const QString name = body ? body->value(QStringLiteral("name")).toString().trimmed() : QString();
                    // An unreadable body also ends here, as it gives an empty name. Past this test
                    // the body is known to exist, which the next read relies on.
                    if (name.isEmpty())
                        return Response::error(400, QStringLiteral("a playlist needs a name"));
                    const QString sent = body->value(QStringLiteral("id")).toString().trimmed();
                    // The client's id is kept only if the option is on, the id isn't blank and no
                    // playlist of this account has it. Otherwise the server's id applies, and the
                    // client has to take it from the answer. A kept id uses up no server number.
                    const bool keep =
                        state.options.keepClientPlaylistIds && !sent.isEmpty() && playlistIndex(collections, sent) < 0;
                    collections.playlists.append(newCollectionsPlaylist(state, keep ? sent : newPlaylistId(state), name));
                    return changed(collections);
                }));

    const QString playlist = QStringLiteral("/api/v1/me/playlists/{id}");
    router.patch(playlist, signedIn([](const RouteRequest& request, StandinState& state, AccountCollections& collections) {
                     // The playlist is looked up before the body is read, so an unknown id answers
                     // 404 even when the name is missing too.
                     const qsizetype at = playlistIndex(collections, request.param(QStringLiteral("id")));
                     if (at < 0)
                         return Response::error(404, QStringLiteral("no such playlist"));
                     const std::optional<QJsonObject> body = request.jsonObject();
                     const QString name = body ? body->value(QStringLiteral("name")).toString().trimmed() : QString();
                     if (name.isEmpty())
                         return Response::error(400, QStringLiteral("a playlist needs a name"));
                     // The reference edits the stored playlist in place. Only the update date
                     // moves; id, tracks and creation date stay, and so does its position in the
                     // list.
                     CollectionsPlaylist& renamed = collections.playlists[at];
                     renamed.name = name;
                     renamed.updatedAt = collectionsNowText(state);
                     return changed(collections);
                 }));
    router.del(playlist, signedIn([](const RouteRequest& request, StandinState&, AccountCollections& collections) {
                   const qsizetype at = playlistIndex(collections, request.param(QStringLiteral("id")));
                   if (at < 0)
                       return Response::error(404, QStringLiteral("no such playlist"));
                   // Removes only the playlist itself; its tracks may remain in the favourites and
                   // in other playlists.
                   collections.playlists.removeAt(at);
                   return changed(collections);
               }));

    const QString track = QStringLiteral("/api/v1/me/playlists/{id}/tracks/{trackId}");
    router.put(track, signedIn([](const RouteRequest& request, StandinState& state, AccountCollections& collections) {
                   const qsizetype at = playlistIndex(collections, request.param(QStringLiteral("id")));
                   if (at < 0)
                       return Response::error(404, QStringLiteral("no such playlist"));
                   CollectionsPlaylist& target = collections.playlists[at];
                   const QString trackId = request.param(QStringLiteral("trackId"));
                   // A track already there is not moved to the end, and neither the update date
                   // nor the revision changes. A playlist therefore gains no duplicates through
                   // this route.
                   if (target.trackIds.contains(trackId))
                       return answer(collections);
                   target.trackIds.append(trackId);
                   target.updatedAt = collectionsNowText(state);
                   return changed(collections);
               }));
    router.del(track, signedIn([](const RouteRequest& request, StandinState& state, AccountCollections& collections) {
                   const qsizetype at = playlistIndex(collections, request.param(QStringLiteral("id")));
                   if (at < 0)
                       return Response::error(404, QStringLiteral("no such playlist"));
                   CollectionsPlaylist& target = collections.playlists[at];
                   // The 404 returns before the date is set, so a failed removal leaves the
                   // playlist's update date as it was.
                   if (target.trackIds.removeAll(request.param(QStringLiteral("trackId"))) == 0)
                       return Response::error(404, QStringLiteral("not in the playlist"));
                   target.updatedAt = collectionsNowText(state);
                   return changed(collections);
               }));
}

} // namespace velorune::standin
