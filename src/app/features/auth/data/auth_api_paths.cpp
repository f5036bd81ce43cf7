/*
 * Publishes the default endpoint paths; the provider depends on no other.
 */
#include "features/auth/data/auth_api_paths.h"

namespace velorune {

const Provider<AuthApiPaths> authApiPathsProvider(
    QStringLiteral("authApiPathsProvider"), [](Ref&) { return AuthApiPaths{}; });

} // namespace velorune
