/*
 * Turns the ids held by the collections into full tracks, one provider for the favourites and one
 * for the playlists' first tracks. Both watch their sources, so a change there runs the fetch
 * again, and both skip the request when there are no ids.
 */
#include "features/tracks/application/collections_service.h"

#include "features/tracks/data/tracks_api.h"

namespace velorune {

const FutureProvider<QList<Track>> favoriteTracksProvider = FutureProvider<QList<Track>>::autoDispose(
    QStringLiteral("favoriteTracksProvider"), [](Ref& ref) -> QCoro::Task<QList<Track>> {
        const AsyncValue<CollectionsState> state = ref.watch(collectionsControllerProvider);
        // A state with an error counts as no favourites, even if it still carries a value.
        const QStringList ids = state.value() && !state.hasError() ? state.value()->favoriteTrackIds : QStringList();
        const std::shared_ptr<TracksApi> api = ref.watch(tracksApiProvider);
        if (ids.isEmpty())
            co_return QList<Track>();
        auto task = api->fetchAllTracksByIds(ids);
        const QList<Track> fetched = co_await task;
        // Indexing by id makes the result independent of the order of the reply: for ids c, a, b
        // with b missing, the list is c, a.
        QHash<QString, Track> byId;
        for (const Track& track : fetched)
            byId.insert(track.id, track);
        QList<Track> ordered;
        for (const QString& id : ids) {
            const auto found = byId.constFind(id);
            if (found != byId.constEnd())
                ordered.append(*found);
        }
        co_return ordered;
    });

const FutureProvider<QList<Track>> playlistPreviewTracksProvider = FutureProvider<QList<Track>>::autoDispose(
    QStringLiteral("playlistPreviewTracksProvider"), [](Ref& ref) -> QCoro::Task<QList<Track>> {
        const QList<Playlist> playlists = ref.watch(playlistsProvider);
        const std::shared_ptr<TracksApi> api = ref.watch(tracksApiProvider);
        QStringList firstIds;
        for (const Playlist& playlist : playlists) {
            // Playlists that share a first track ask for it once, so first ids a, b, a request a,
            // b and the result does not line up with the playlists by index.
            if (!playlist.trackIds.isEmpty() && !firstIds.contains(playlist.trackIds.first()))
                firstIds.append(playlist.trackIds.first());
        }
        if (firstIds.isEmpty())
            co_return QList<Track>();
        auto task = api->fetchAllTracksByIds(firstIds);
        co_return co_await task;
    });

} // namespace velorune
