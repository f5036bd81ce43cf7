#include "features/auth/application/auth_controller_settings.h"

namespace velorune {

const Provider<AuthControllerSettings> authControllerSettingsProvider(
    QStringLiteral("authControllerSettingsProvider"), [](Ref&) { return AuthControllerSettings{}; });

} // namespace velorune
