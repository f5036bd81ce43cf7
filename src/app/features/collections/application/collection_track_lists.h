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
// when no playlist has the id. An id the server does not give (it does not
// know it, or does not answer) is taken from the downloads or the playback
// cache when they hold the track, so a playlist stays usable offline; the
// server's failure does not fail the list (see the server lists below).
extern const ProviderFamily<FutureProvider<QList<Track>>, QString> playlistTracksProvider;
// The track of each playlist's first id (one per distinct id), for covers;
// filled from the stored tracks the same way.
extern const FutureProvider<QList<Track>> playlistPreviewTracksProvider;

// The server's answers behind those two lists: failed while the server
// cannot give the tracks (a page shows that beside its list).
extern const ProviderFamily<FutureProvider<QList<Track>>, QString> playlistServerTracksProvider;
extern const FutureProvider<QList<Track>> playlistPreviewServerTracksProvider;

} // namespace velorune
