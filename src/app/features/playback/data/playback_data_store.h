#pragma once

#include "core/state/provider.h"

#include <memory>

namespace velorune {

class SharedPreferences;

// Where the player keeps its queue, resume point and listening outbox: a
// key-value store whose keys each live in a file of their own beside the
// application's preferences, so the often-saved resume point never rewrites
// the large queue or the other preferences. The same keys as before; an
// older preferences file that still holds them has them moved over once.
// Over an in-memory preferences store (tests) it is that store itself.
extern const Provider<std::shared_ptr<SharedPreferences>> playbackDataStoreProvider;

} // namespace velorune
