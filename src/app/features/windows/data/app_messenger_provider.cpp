/*
 * Gives the messenger provider a builder that only throws, so reading it without an override fails
 * at once.
 */
#include "features/windows/data/app_messenger_provider.h"

namespace velorune {

const Provider<engine::BinaryMessenger*> appMessengerProvider(
    QStringLiteral("appMessengerProvider"), [](Ref&) -> engine::BinaryMessenger* {
        throw StateError(QStringLiteral("appMessengerProvider was read before the engine's messenger was provided"));
    });

} // namespace velorune
