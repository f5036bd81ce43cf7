#pragma once

#include "core/state/future_provider.h"
#include "features/discover/domain/discovery_data.h"

namespace velorune {

// The recommendations, kept alive when nothing watches them so the discover
// page shows the fetched answer again at once; fetched again when
// invalidated (the page's refresh) or when the client changes. A failed
// fetch keeps the last answer as its previous value.
extern const FutureProvider<DiscoveryData> discoveryProvider;

} // namespace velorune
