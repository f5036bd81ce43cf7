#pragma once

// The collections hold track ids only; these lists are the tracks behind
// them, fetched through the track library's client. Each list fetches again
// when its ids change (compared by content: a commit that leaves them as
// they were fetches nothing), when the revision moves, or when the tracks
// client is rebuilt.

#include "core/state/future_provider.h"
#include "core/state/provider.h"
#include "core/state/state_provider.h"
#include "features/tracks/domain/track.h"

#include <QList>
#include <QString>

namespace velorune {

// Adding 1 asks every watched list to fetch again (the library changed).
extern const StateProvider<int> collectionTracksRevisionProvider;

// The favourite tracks in the order of the favourite ids; ids the server
// does not know are left out.
extern const FutureProvider<QList<Track>> favoriteTracksProvider;
// The tracks of the playlist with that (trimmed) id in playlist order; empty
// when no playlist has the id.
extern const ProviderFamily<FutureProvider<QList<Track>>, QString> playlistTracksProvider;
// The track of each playlist's first id (one per distinct id), for covers.
extern const FutureProvider<QList<Track>> playlistPreviewTracksProvider;

} // namespace velorune
