#pragma once

#include "core/state/provider.h"

#include <memory>

namespace velorune {

class SleepTimerController;

// The music player's sleep timer. In after-current-track mode it pauses the
// track that follows the waited one as soon as that one plays; when playback
// has ended instead, nothing is paused.
extern const Provider<std::shared_ptr<SleepTimerController>> sleepTimerControllerProvider;

} // namespace velorune
