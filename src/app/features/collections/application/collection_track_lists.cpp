/*
 * Turns the ids held by the collections into lists of tracks, in three layers. Small providers
 * derive the id lists from the collections state, server providers pass those ids to the tracks
 * client, and the playlist and preview lists merge the server's answer with tracks stored on the
 * device. A merged list does not watch the revision or the client itself: it follows both through
 * the server provider's future. Favourites stop at the second layer, so a failed request fails
 * that list.
 */
#include "features/collections/application/collection_track_lists.h"

#include "features/collections/application/collections_controller.h"
#include "features/offline/application/offline_providers.h"
#include "features/tracks/data/tracks_api.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace velorune {

const StateProvider<int> collectionTracksRevisionProvider(QStringLiteral("collectionTracksRevisionProvider"),
                                                          [](Ref&) { return 0; });

namespace {

// The id sources are providers of their own so that an equal list notifies
// nobody: the fetches below then follow the ids, not every publication.

const Provider<QStringList> favoriteIdListProvider = Provider<QStringList>::autoDispose(
    QStringLiteral("favoriteIdListProvider"), [](Ref& ref) {
        // A state in error counts as no favourites, even when it still carries an earlier value.
        const AsyncValue<CollectionsState> state = ref.watch(collectionsControllerProvider);
        return state.value() && !state.hasError() ? state.value()->favoriteTrackIds : QStringList();
    });

const ProviderFamily<Provider<QStringList>, QString> playlistIdListProvider =
    Provider<QStringList>::autoDisposeFamily<QString>(
        QStringLiteral("playlistIdListProvider"), [](Ref& ref, const QString& playlistId) {
            const std::optional<Playlist> playlist = ref.watch(playlistByIdProvider(playlistId));
            return playlist ? playlist->trackIds : QStringList();
        });

const Provider<QStringList> previewIdListProvider = Provider<QStringList>::autoDispose(
    QStringLiteral("previewIdListProvider"), [](Ref& ref) {
        // Playlists that begin with the same track put its id in here more than once.
        QStringList firstIds;
        for (const Playlist& playlist : ref.watch(playlistsProvider)) {
            if (!playlist.trackIds.isEmpty())
                firstIds.append(playlist.trackIds.first());
        }
        return firstIds;
    });

QCoro::Task<QList<Track>> fetchTracks(std::shared_ptr<TracksApi> api, QStringList ids)
{
    // No ids means no request: an empty or unknown playlist gives an empty list without asking the
    // server.
    if (ids.isEmpty())
        co_return QList<Track>();
    auto fetching = api->fetchAllTracksByIds(std::move(ids));
    co_return co_await fetching;
}

// The server's tracks, with every id it did not give taken from the stored
// tracks; ids neither has are left out.
QCoro::Task<QList<Track>> withStoredTracks(Ref ref, QStringList ids,
                                           QCoro::Task<QList<Track>> server)
{
    // Stays empty when the request fails, so that the ids below count as missing and are looked up
    // in the stored tracks.
    QList<Track> served;
    try {
        served = co_await server;
    } catch (...) {
        // Shown beside the list by whoever watches the server's answer.
    }
    QHash<QString, Track> byId;
    for (const Track& track : std::as_const(served))
        byId.insert(track.id, track);
    QStringList missing;
    for (const QString& id : std::as_const(ids)) {
        if (!byId.contains(id.trimmed()))
            missing.append(id.trimmed());
    }
    // With nothing missing, the server's list goes out as it came, in its own order, and the
    // stored tracks are not read.
    if (missing.isEmpty())
        co_return served;
    auto reading = readStoredOfflineTracks(ref, missing);
    const QHash<QString, Track> stored = co_await reading;
    if (stored.isEmpty())
        co_return served;
    // Rebuilt by walking the ids, since appending stored tracks to the served ones would lose the
    // order. For the ids a, b, a, c with a and c served and b stored, the result is a, b, c: the
    // second a is skipped as seen.
    QList<Track> tracks;
    QSet<QString> seen;
    for (const QString& raw : std::as_const(ids)) {
        const QString id = raw.trimmed();
        if (id.isEmpty() || seen.contains(id))
            continue;
        seen.insert(id);
        if (const auto found = byId.constFind(id); found != byId.constEnd())
            tracks.append(*found);
        else if (const auto kept = stored.constFind(id); kept != stored.constEnd())
            tracks.append(*kept);
    }
    co_return tracks;
}

} // namespace

const FutureProvider<QList<Track>> favoriteTracksProvider = FutureProvider<QList<Track>>::autoDispose(
    QStringLiteral("favoriteTracksProvider"), [](Ref& ref) -> QCoro::Task<QList<Track>> {
        // The value is not used; watching it makes a raised revision run the fetch again with the
        // same ids.
        ref.watch(collectionTracksRevisionProvider);
        QStringList ids = ref.watch(favoriteIdListProvider);
        return fetchTracks(ref.watch(tracksApiProvider), std::move(ids));
    });

const ProviderFamily<FutureProvider<QList<Track>>, QString> playlistServerTracksProvider =
    FutureProvider<QList<Track>>::autoDisposeFamily<QString>(
        QStringLiteral("playlistServerTracksProvider"),
        [](Ref& ref, const QString& playlistId) -> QCoro::Task<QList<Track>> {
            ref.watch(collectionTracksRevisionProvider);
            QStringList ids = ref.watch(playlistIdListProvider(playlistId));
            return fetchTracks(ref.watch(tracksApiProvider), std::move(ids));
        });

const FutureProvider<QList<Track>> playlistPreviewServerTracksProvider = FutureProvider<QList<Track>>::autoDispose(
    QStringLiteral("playlistPreviewServerTracksProvider"), [](Ref& ref) -> QCoro::Task<QList<Track>> {
        ref.watch(collectionTracksRevisionProvider);
        QStringList ids = ref.watch(previewIdListProvider);
        return fetchTracks(ref.watch(tracksApiProvider), std::move(ids));
    });

const ProviderFamily<FutureProvider<QList<Track>>, QString> playlistTracksProvider =
    FutureProvider<QList<Track>>::autoDisposeFamily<QString>(
        QStringLiteral("playlistTracksProvider"), [](Ref& ref, const QString& playlistId) -> QCoro::Task<QList<Track>> {
            QStringList ids = ref.watch(playlistIdListProvider(playlistId));
            // What is handed on is the pending task, not its result, so a failure is caught inside
            // withStoredTracks and does not become this list's error.
            return withStoredTracks(ref, std::move(ids), ref.watch(playlistServerTracksProvider(playlistId).future()));
        });

const FutureProvider<QList<Track>> playlistPreviewTracksProvider = FutureProvider<QList<Track>>::autoDispose(
    QStringLiteral("playlistPreviewTracksProvider"), [](Ref& ref) -> QCoro::Task<QList<Track>> {
        QStringList ids = ref.watch(previewIdListProvider);
        return withStoredTracks(ref, std::move(ids), ref.watch(playlistPreviewServerTracksProvider.future()));
    });

} // namespace velorune
