#pragma once

// The favourites and playlists as the track library uses them. This is the
// least form, kept in memory for the session, until the collections feature
// with its local snapshot and server outbox takes these names over.

#include "core/state/future_provider.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "features/tracks/domain/track.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace velorune {

struct Playlist {
    QString id;
    QString name;
    QStringList trackIds;

    bool operator==(const Playlist&) const = default;
};

struct CollectionsState {
    QStringList favoriteTrackIds; // in the order they were added
    QList<Playlist> playlists;    // in their stored order

    bool operator==(const CollectionsState&) const = default;
};

// Owns the user's favourites and playlists; changes run one after another.
// Blank ids and names fail with ArgumentError "Must not be empty." naming
// the argument.
class CollectionsController : public Notifier<CollectionsState> {
public:
    CollectionsState build() override { return {}; }

    // True when added; false when it already was a favourite.
    virtual QCoro::Task<bool> addFavoriteTrack(QString trackId);
    // True when removed; false when it was no favourite.
    virtual QCoro::Task<bool> removeFavoriteTrack(QString trackId);
    // True when appended; false when there is no such playlist or it holds
    // the track already.
    virtual QCoro::Task<bool> addTrackToPlaylist(QString playlistId, QString trackId);
    // A new empty playlist at the end of the list.
    virtual QCoro::Task<Playlist> createPlaylist(QString name);
    // True when removed; false when there is no such playlist or it lacks the track.
    virtual QCoro::Task<bool> removeTrackFromPlaylist(QString playlistId, QString trackId);

private:
    int m_nextLocalId = 1;
};

extern const NotifierProvider<CollectionsController> collectionsControllerProvider;

extern const Provider<QList<Playlist>> playlistsProvider;
extern const Provider<QSet<QString>> favoriteTrackIdsProvider;
// Whether the trimmed id is a favourite.
extern const ProviderFamily<Provider<bool>, QString> isFavoriteTrackProvider;
// The favourite tracks in the order of the ids; missing tracks skipped.
extern const FutureProvider<QList<Track>> favoriteTracksProvider;
// The track of each playlist's first id, fetched together.
extern const FutureProvider<QList<Track>> playlistPreviewTracksProvider;

} // namespace velorune
