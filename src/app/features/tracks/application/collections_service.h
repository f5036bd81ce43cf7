#pragma once

// The favourite tracks and the playlists' preview tracks as the track
// library shows them, fetched from the ids of the collections.

#include "core/state/future_provider.h"
#include "features/collections/application/collections_controller.h"
#include "features/tracks/domain/track.h"

#include <QList>

namespace velorune {

// The favourite tracks in the order of the ids; missing tracks skipped.
extern const FutureProvider<QList<Track>> favoriteTracksProvider;
// The track of each playlist's first id, fetched together.
extern const FutureProvider<QList<Track>> playlistPreviewTracksProvider;

} // namespace velorune
