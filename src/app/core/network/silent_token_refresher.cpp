#include "core/network/silent_token_refresher.h"

namespace velorune {

FnosSilentRefresher::~FnosSilentRefresher() = default;

} // namespace velorune
