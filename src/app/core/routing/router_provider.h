#pragma once

#include "core/routing/app_router.h"
#include "core/state/provider.h"

#include <memory>

namespace velorune {

// The application's router, created once with the application's routes.
// Defined by the navigation feature, which knows what the redirects look at
// (features/navigation/application/router_state.h).
extern const Provider<std::shared_ptr<AppRouter>> routerProvider;

} // namespace velorune
