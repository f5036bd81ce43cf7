#include "features/collections/application/collection_track_lists.h"

#include "features/collections/application/collections_controller.h"
#include "features/tracks/data/tracks_api.h"

#include <QStringList>

namespace velorune {

const StateProvider<int> collectionTracksRevisionProvider(QStringLiteral("collectionTracksRevisionProvider"),
                                                          [](Ref&) { return 0; });

namespace {

// The id sources are providers of their own so that an equal list notifies
// nobody: the fetches below then follow the ids, not every publication.

const Provider<QStringList> favoriteIdListProvider = Provider<QStringList>::autoDispose(
    QStringLiteral("favoriteIdListProvider"), [](Ref& ref) {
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
        QStringList firstIds;
        for (const Playlist& playlist : ref.watch(playlistsProvider)) {
            if (!playlist.trackIds.isEmpty())
                firstIds.append(playlist.trackIds.first());
        }
        return firstIds;
    });

QCoro::Task<QList<Track>> fetchTracks(std::shared_ptr<TracksApi> api, QStringList ids)
{
    if (ids.isEmpty())
        co_return QList<Track>();
    auto fetching = api->fetchAllTracksByIds(std::move(ids));
    co_return co_await fetching;
}

} // namespace

const FutureProvider<QList<Track>> favoriteTracksProvider = FutureProvider<QList<Track>>::autoDispose(
    QStringLiteral("favoriteTracksProvider"), [](Ref& ref) -> QCoro::Task<QList<Track>> {
        ref.watch(collectionTracksRevisionProvider);
        QStringList ids = ref.watch(favoriteIdListProvider);
        return fetchTracks(ref.watch(tracksApiProvider), std::move(ids));
    });

const ProviderFamily<FutureProvider<QList<Track>>, QString> playlistTracksProvider =
    FutureProvider<QList<Track>>::autoDisposeFamily<QString>(
        QStringLiteral("playlistTracksProvider"), [](Ref& ref, const QString& playlistId) -> QCoro::Task<QList<Track>> {
            ref.watch(collectionTracksRevisionProvider);
            QStringList ids = ref.watch(playlistIdListProvider(playlistId));
            return fetchTracks(ref.watch(tracksApiProvider), std::move(ids));
        });

const FutureProvider<QList<Track>> playlistPreviewTracksProvider = FutureProvider<QList<Track>>::autoDispose(
    QStringLiteral("playlistPreviewTracksProvider"), [](Ref& ref) -> QCoro::Task<QList<Track>> {
        ref.watch(collectionTracksRevisionProvider);
        QStringList ids = ref.watch(previewIdListProvider);
        return fetchTracks(ref.watch(tracksApiProvider), std::move(ids));
    });

} // namespace velorune
