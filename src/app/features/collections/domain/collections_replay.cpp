/*
 * Replays unconfirmed edits over a snapshot and translates playlist ids between their server and
 * local forms. applyOutbox works on copies of the favorites and playlists and builds the result
 * only after the last item, so an exception from requireOutboxField leaves the caller with no
 * half-applied snapshot. Playlists are matched by exact id, so the snapshot and the items must use
 * the same form of id; mapRemotePlaylistIds brings a snapshot into the local form, and
 * remotePlaylistId goes the other way for a single id.
 */
#include "features/collections/domain/collections_replay.h"

#include "core/util/errors.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace velorune {

QString requireOutboxField(const std::optional<QString>& field)
{
    if (!field || field->isEmpty())
        throw FormatError(invalidOutboxItemMessage());
    return *field;
}

CollectionsSnapshot applyOutbox(const CollectionsSnapshot& snapshot, const QList<CollectionsOutboxItem>& outbox)
{
    if (outbox.isEmpty())
        return snapshot;
    QStringList favorites = snapshot.favoriteTrackIds;
    // The set answers membership quickly while the list keeps the order, so both must change
    // together. Example: [a, b] with add b, add c, remove a ends as [b, c].
    QSet<QString> favoriteSet(favorites.cbegin(), favorites.cend());
    QList<Playlist> playlists = snapshot.playlists;

    for (const CollectionsOutboxItem& item : outbox) {
        switch (item.action) {
        case CollectionsOutboxAction::addFavorite: {
            const QString trackId = requireOutboxField(item.trackId);
            if (!favoriteSet.contains(trackId)) {
                favoriteSet.insert(trackId);
                favorites.append(trackId);
            }
            break;
        }
        case CollectionsOutboxAction::removeFavorite: {
            const QString trackId = requireOutboxField(item.trackId);
            // QSet::remove returns true only if the id was there, which spares the list scan
            // otherwise. removeAll also clears repeats the snapshot may have brought along.
            if (favoriteSet.remove(trackId))
                favorites.removeAll(trackId);
            break;
        }
        case CollectionsOutboxAction::createPlaylist: {
            const QString playlistId = requireOutboxField(item.playlistId);
            const bool exists = std::any_of(playlists.cbegin(), playlists.cend(),
                                            [&](const Playlist& playlist) { return playlist.id == playlistId; });
            // A playlist already in the snapshot is kept with its own name and tracks, so
            // replaying its creation adds no second one. The name is required only when the
            // playlist is really added.
            if (!exists)
                playlists.append(Playlist{playlistId, requireOutboxField(item.playlistName), {}, {}, {}});
            break;
        }
        case CollectionsOutboxAction::renamePlaylist: {
            const QString playlistId = requireOutboxField(item.playlistId);
            // When no playlist has the id, the loop changes nothing, and a missing name then goes
            // unnoticed because it is read only on a match.
            for (Playlist& playlist : playlists) {
                if (playlist.id == playlistId)
                    playlist = playlist.copyWith({.name = requireOutboxField(item.playlistName)});
            }
            break;
        }
        case CollectionsOutboxAction::deletePlaylist: {
            const QString playlistId = requireOutboxField(item.playlistId);
            // Later items that name this id find no match and do nothing, unless another
            // createPlaylist item adds it again, then without its former tracks.
            playlists.removeIf([&](const Playlist& playlist) { return playlist.id == playlistId; });
            break;
        }
        case CollectionsOutboxAction::addTrackToPlaylist: {
            const QString playlistId = requireOutboxField(item.playlistId);
            for (Playlist& playlist : playlists) {
                if (playlist.id != playlistId)
                    continue;
                const QString trackId = requireOutboxField(item.trackId);
                // A track already in the playlist keeps its place; a new one goes to the end.
                if (!playlist.trackIds.contains(trackId))
                    playlist = playlist.copyWith({.trackIds = playlist.trackIds + QStringList{trackId}});
            }
            break;
        }
        case CollectionsOutboxAction::removeTrackFromPlaylist: {
            const QString playlistId = requireOutboxField(item.playlistId);
            for (Playlist& playlist : playlists) {
                if (playlist.id != playlistId)
                    continue;
                QStringList trackIds = playlist.trackIds;
                trackIds.removeAll(requireOutboxField(item.trackId));
                playlist = playlist.copyWith({.trackIds = trackIds});
            }
            break;
        }
        }
    }
    return snapshot.copyWith({.favoriteTrackIds = favorites, .playlists = playlists});
}

QHash<QString, QString> localPlaylistIdsByRemoteId(const PlaylistIdMappings& mappings)
{
    QHash<QString, QString> reverse;
    reverse.reserve(mappings.size());
    // QMap iterates in ascending key order and QHash::insert overwrites, which decides shared
    // server ids: {a: s1, b: s1} gives s1 -> b.
    for (auto it = mappings.cbegin(); it != mappings.cend(); ++it)
        reverse.insert(it.value(), it.key());
    return reverse;
}

CollectionsSnapshot mapRemotePlaylistIds(const CollectionsSnapshot& snapshot, const PlaylistIdMappings& mappings)
{
    if (mappings.isEmpty())
        return snapshot;
    const QHash<QString, QString> reverse = localPlaylistIdsByRemoteId(mappings);
    QList<Playlist> playlists = snapshot.playlists;
    for (Playlist& playlist : playlists) {
        const auto local = reverse.constFind(playlist.id);
        // A playlist whose id is no mapped server id passes through unchanged, so one that already
        // carries a local id normally keeps it.
        if (local != reverse.cend())
            playlist = playlist.copyWith({.id = *local});
    }
    return snapshot.copyWith({.playlists = playlists});
}

QString remotePlaylistId(const PlaylistIdMappings& mappings, const QString& playlistId)
{
    // With {p1: s9}, p1 gives s9 and p2 gives p2, so callers need not know whether a playlist has
    // a mapping.
    return mappings.value(playlistId, playlistId);
}

} // namespace velorune
