/*
 * Boils the auth state down to one comparable string, server address and user id split by a
 * newline.
 */
#include "features/audiobooks/application/audiobook_account.h"

#include "features/auth/application/auth_controller.h"

namespace velorune {

const Provider<QString> audiobookAccountProvider(QStringLiteral("audiobookAccountProvider"), [](Ref& ref) {
    return ref.watch(authControllerProvider.select([](const AsyncValue<AuthState>& state) {
        const AuthState* auth = state.value();
        // No value yet and no session both give the empty string.
        return auth && auth->session ? auth->session->baseUrl + QLatin1Char('\n') + auth->session->stableUserId()
                                     : QString();
    }));
});

} // namespace velorune
