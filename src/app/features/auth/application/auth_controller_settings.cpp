/*
 * Supplies the default timing settings and derives the artwork cache's user from the
 * authentication state, which it watches, so a change there recomputes the user.
 */
#include "features/auth/application/auth_controller_settings.h"

#include "core/artwork/artwork_cache_providers.h"
#include "features/auth/application/auth_controller.h"

namespace velorune {

const Provider<AuthControllerSettings> authControllerSettingsProvider(
    QStringLiteral("authControllerSettingsProvider"), [](Ref&) { return AuthControllerSettings{}; });

// The artwork cache belongs to the signed-in user.
const FutureProvider<std::optional<QString>> artworkCacheUserProvider(
    QStringLiteral("artworkCacheUserProvider"), [](Ref& ref) -> QCoro::Task<std::optional<QString>> {
        auto loading = ref.watch(authControllerProvider.future());
        const AuthState auth = co_await loading;
        // Signed out, the answer is an empty optional, not an empty string.
        co_return auth.session ? std::optional(auth.session->stableUserId()) : std::nullopt;
    });

} // namespace velorune
