#pragma once

#include "core/routing/app_router.h"
#include "core/state/async_value.h"
#include "core/state/provider.h"
#include "features/auth/domain/auth_state.h"

#include <memory>

namespace velorune {

// The authentication state the router follows: the authentication
// controller's. Tests replace it to drive the router.
AsyncValue<AuthState> watchAuthControllerState(Ref& ref);

extern const Provider<AsyncValue<AuthState>> routerAuthStateProvider;

// What the redirects look at, read now (not watched). The preference switches
// and the audiobook offer are read only while somebody is signed in.
RouteGuardState readRouteGuardState(const Ref& ref);

// The router, created once with the application's routes. Every change of
// the authentication state (loading, data or error) re-runs the redirects on
// the current location; the router itself is never rebuilt.
std::shared_ptr<AppRouter> createAppRouter(Ref& ref);

extern const Provider<std::shared_ptr<AppRouter>> routerProvider;

} // namespace velorune
