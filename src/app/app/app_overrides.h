#pragma once

#include "core/state/provider_override.h"

#include <vector>

namespace velorune {

namespace engine {
class BinaryMessenger;
} // namespace engine

// What the entry gives the application's state container: the engine's
// messenger, the account-change hook bound to the music player (at most
// 8 s), and the lyrics API that reads missing lyrics as empty lyrics.
std::vector<Override> appEntryOverrides(engine::BinaryMessenger* messenger);

} // namespace velorune
