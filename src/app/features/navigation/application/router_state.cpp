/*
 * Feeds the router's redirects with the application's state. The reader given to the router
 * collects the sign-in facts and preference switches afresh on each call, and a listener on the
 * authentication provider tells the router when to run its redirects again. A preference switch
 * that changes on its own starts no refresh from here.
 */
#include "features/navigation/application/router_state.h"

#include "core/routing/app_routes.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "features/auth/application/auth_controller.h"
#include "features/preferences/application/player_preferences_providers.h"

namespace velorune {

AsyncValue<AuthState> watchAuthControllerState(Ref& ref)
{
    return ref.watch(authControllerProvider);
}

void applyAuthState(RouteGuardState& state, const AsyncValue<AuthState>& auth)
{
    const AuthState* current = auth.value();
    state.authLoading = auth.isLoading();
    state.signedIn = current && current->session;
    state.managementAllowed = canAccessManagement(current);
}

RouteGuardState readRouteGuardState(const Ref& ref)
{
    RouteGuardState state;
    applyAuthState(state, ref.read(routerAuthStateProvider));
    // The switches keep the defaults of RouteGuardState here, even during a reload that still
    // holds a session.
    if (state.authLoading || !state.signedIn)
        return state;
    state.foldersBrowseEnabled = ref.read(foldersBrowseEnabledProvider);
    state.musicDownloadSearchEnabled = ref.read(musicDownloadSearchEnabledProvider);
    state.audiobookModeEnabled = ref.read(audiobookModeEnabledProvider);
    // With the mode switched off the && stops early and the availability provider is not read.
    state.audiobookModeAvailable = state.audiobookModeEnabled && ref.read(audiobookModeAvailableProvider);
    return state;
}

std::shared_ptr<AppRouter> createAppRouter(Ref& ref)
{
    // The guard lambda outlives this call, so it carries its own copy of the Ref instead of a
    // reference to the parameter.
    const Ref reader = ref;
    auto router = std::make_shared<AppRouter>(appRouteTable(), [reader] { return readRouteGuardState(reader); });
    // The listener holds the router weakly so that the subscription does not keep it alive; a
    // notification after its end does nothing.
    const std::weak_ptr<AppRouter> weak = router;
    ref.listen(routerAuthStateProvider, [weak](const AsyncValue<AuthState>*, const AsyncValue<AuthState>&) {
        if (const auto alive = weak.lock())
            alive->refresh();
    });
    return router;
}

const Provider<AsyncValue<AuthState>> routerAuthStateProvider(QStringLiteral("routerAuthStateProvider"),
                                                              watchAuthControllerState);

const Provider<std::shared_ptr<AppRouter>> routerProvider(QStringLiteral("routerProvider"), createAppRouter);

} // namespace velorune
