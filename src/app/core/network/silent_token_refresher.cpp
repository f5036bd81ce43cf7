/*
 * Defines the provider that yields the silent token refresher, which
 * createFnosSilentTokenRefresher() builds from the provider's Ref.
 */
#include "core/network/silent_token_refresher.h"

namespace velorune {

FnosSilentRefresher::~FnosSilentRefresher() = default;

const Provider<std::shared_ptr<FnosSilentRefresher>> fnosSilentTokenRefresherProvider(
    QStringLiteral("fnosSilentTokenRefresherProvider"),
    [](Ref& ref) { return createFnosSilentTokenRefresher(ref); });

} // namespace velorune
