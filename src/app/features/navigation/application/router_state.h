#pragma once

// What the router reads of the application's state: the sign-in state, the
// preference switches and the audiobook offer.

#include "core/routing/router_provider.h"
#include "core/state/async_value.h"
#include "features/auth/domain/auth_state.h"

namespace velorune {

// The authentication state the router follows: the authentication
// controller's. Tests replace it to drive the router.
AsyncValue<AuthState> watchAuthControllerState(Ref& ref);

extern const Provider<AsyncValue<AuthState>> routerAuthStateProvider;

// The sign-in facts of the redirects, from an authentication state. A reload
// that still shows the previous account counts as loading; an error keeps
// the previous value when there was one, and that value is judged like any
// other.
void applyAuthState(RouteGuardState& state, const AsyncValue<AuthState>& auth);

// What the redirects look at, read now (not watched). The preference switches
// and the audiobook offer are read only while somebody is signed in.
RouteGuardState readRouteGuardState(const Ref& ref);

// The router of routerProvider. Every change of the authentication state
// (loading, data or error) re-runs the redirects on the current location;
// the router itself is never rebuilt.
std::shared_ptr<AppRouter> createAppRouter(Ref& ref);

} // namespace velorune
