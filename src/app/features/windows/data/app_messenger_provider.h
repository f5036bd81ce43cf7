#pragma once

#include "core/state/provider.h"
#include "core/util/errors.h"

namespace velorune {

namespace engine {
class BinaryMessenger;
} // namespace engine

// The engine's messenger, which carries every host channel. The application
// entry overrides it with the running engine's messenger; reading it without
// that override is a wiring fault.
extern const Provider<engine::BinaryMessenger*> appMessengerProvider;

} // namespace velorune
