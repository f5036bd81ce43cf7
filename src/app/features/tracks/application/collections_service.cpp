#include "features/tracks/application/collections_service.h"

#include "core/util/errors.h"
#include "features/tracks/data/tracks_api.h"

namespace velorune {

namespace {

QString required(const QString& value, const QString& name)
{
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty())
        throw ArgumentError(QStringLiteral("Invalid argument (%1): Must not be empty.").arg(name));
    return trimmed;
}

} // namespace

QCoro::Task<bool> CollectionsController::addFavoriteTrack(QString trackId)
{
    const QString id = required(trackId, QStringLiteral("trackId"));
    CollectionsState next = state();
    if (next.favoriteTrackIds.contains(id))
        co_return false;
    next.favoriteTrackIds.append(id);
    setState(next);
    co_return true;
}

QCoro::Task<bool> CollectionsController::removeFavoriteTrack(QString trackId)
{
    const QString id = required(trackId, QStringLiteral("trackId"));
    CollectionsState next = state();
    if (!next.favoriteTrackIds.removeOne(id))
        co_return false;
    setState(next);
    co_return true;
}

QCoro::Task<bool> CollectionsController::addTrackToPlaylist(QString playlistId, QString trackId)
{
    const QString playlist = required(playlistId, QStringLiteral("playlistId"));
    const QString track = required(trackId, QStringLiteral("trackId"));
    CollectionsState next = state();
    for (Playlist& entry : next.playlists) {
        if (entry.id != playlist)
            continue;
        if (entry.trackIds.contains(track))
            co_return false;
        entry.trackIds.append(track);
        setState(next);
        co_return true;
    }
    co_return false;
}

QCoro::Task<Playlist> CollectionsController::createPlaylist(QString name)
{
    const QString trimmed = required(name, QStringLiteral("name"));
    CollectionsState next = state();
    Playlist playlist{QStringLiteral("local-%1").arg(m_nextLocalId++), trimmed, {}};
    next.playlists.append(playlist);
    setState(next);
    co_return playlist;
}

QCoro::Task<bool> CollectionsController::removeTrackFromPlaylist(QString playlistId, QString trackId)
{
    const QString playlist = required(playlistId, QStringLiteral("playlistId"));
    const QString track = required(trackId, QStringLiteral("trackId"));
    CollectionsState next = state();
    for (Playlist& entry : next.playlists) {
        if (entry.id == playlist && entry.trackIds.removeOne(track)) {
            setState(next);
            co_return true;
        }
    }
    co_return false;
}

const NotifierProvider<CollectionsController> collectionsControllerProvider(
    QStringLiteral("collectionsControllerProvider"));

const Provider<QList<Playlist>> playlistsProvider(QStringLiteral("playlistsProvider"), [](Ref& ref) {
    return ref.watch(collectionsControllerProvider).playlists;
});

const Provider<QSet<QString>> favoriteTrackIdsProvider(QStringLiteral("favoriteTrackIdsProvider"), [](Ref& ref) {
    const QStringList ids = ref.watch(collectionsControllerProvider).favoriteTrackIds;
    return QSet<QString>(ids.begin(), ids.end());
});

const ProviderFamily<Provider<bool>, QString> isFavoriteTrackProvider = Provider<bool>::autoDisposeFamily<QString>(
    QStringLiteral("isFavoriteTrackProvider"),
    [](Ref& ref, const QString& id) { return ref.watch(favoriteTrackIdsProvider).contains(id.trimmed()); });

const FutureProvider<QList<Track>> favoriteTracksProvider = FutureProvider<QList<Track>>::autoDispose(
    QStringLiteral("favoriteTracksProvider"), [](Ref& ref) -> QCoro::Task<QList<Track>> {
        const QStringList ids = ref.watch(collectionsControllerProvider).favoriteTrackIds;
        const std::shared_ptr<TracksApi> api = ref.watch(tracksApiProvider);
        if (ids.isEmpty())
            co_return QList<Track>();
        auto task = api->fetchAllTracksByIds(ids);
        const QList<Track> fetched = co_await task;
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
            if (!playlist.trackIds.isEmpty() && !firstIds.contains(playlist.trackIds.first()))
                firstIds.append(playlist.trackIds.first());
        }
        if (firstIds.isEmpty())
            co_return QList<Track>();
        auto task = api->fetchAllTracksByIds(firstIds);
        co_return co_await task;
    });

} // namespace velorune
