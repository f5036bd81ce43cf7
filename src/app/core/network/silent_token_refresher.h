#pragma once

#include "core/state/provider.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace velorune {

// Renews the NAS session token in the background, one renewal at a time. The
// shared HTTP client calls it, forced, once after a 401 from a NAS server
// before it re-sends the request.
class FnosSilentRefresher {
public:
    virtual ~FnosSilentRefresher();

    // True when the NAS token is fresh (renewed now, or renewed recently and
    // not forced); false when no renewal was possible.
    virtual QCoro::Task<bool> refresh(bool force) = 0;
};

// The NAS sign-in's refresher (features/auth), built from the server
// configuration, the stored NAS credentials and the NAS sign-in client.
std::shared_ptr<FnosSilentRefresher> createFnosSilentTokenRefresher(Ref& ref);

extern const Provider<std::shared_ptr<FnosSilentRefresher>> fnosSilentTokenRefresherProvider;

} // namespace velorune
