#pragma once

// The track providers the screens watch besides the paged list. Other
// subsystems renew them by invalidating them after changing the library on
// the server.

#include "core/state/future_provider.h"
#include "features/tracks/domain/track.h"
#include "features/tracks/domain/track_initials.h"

#include <QString>
#include <QStringList>

namespace velorune {

// The whole selected library, by its id list.
extern const FutureProvider<TrackList> tracksProvider;

// The ids the signed-in user has hidden.
extern const FutureProvider<QStringList> hiddenTracksProvider;

// One track by id; fails with "Track is no longer available." when the
// server has no track with exactly that id.
extern const ProviderFamily<FutureProvider<Track>, QString> trackByIdProvider;

// The initials of a sorted query.
extern const ProviderFamily<FutureProvider<TrackInitialsResponse>, TrackInitialsRequest> trackInitialsProvider;

} // namespace velorune
