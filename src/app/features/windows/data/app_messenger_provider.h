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
inline const auto appMessengerProvider = Provider<engine::BinaryMessenger*>(
    QStringLiteral("appMessengerProvider"), [](Ref&) -> engine::BinaryMessenger* {
        throw StateError(QStringLiteral("appMessengerProvider was read before the engine's messenger was provided"));
    });

} // namespace velorune
