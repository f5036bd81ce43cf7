#pragma once

#include "core/state/state_provider.h"

namespace velorune {

// Whether the window has drawn its first frame. Work the first page does not
// show waits for it, so the window appears sooner. The application's runtime
// sets it false before the root view is made and true once the window has
// drawn; a container without a window (a test's) has it true from the start.
extern const StateProvider<bool> firstFrameShownProvider;

} // namespace velorune
