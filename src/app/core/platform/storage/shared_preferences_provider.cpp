/*
 * Supplies the preferences store that JsonFileSharedPreferences::open() returns, without reading
 * any other provider.
 */
#include "core/platform/storage/shared_preferences_provider.h"

namespace velorune {

const Provider<std::shared_ptr<SharedPreferences>> sharedPreferencesProvider(
    QStringLiteral("sharedPreferencesProvider"),
    [](Ref&) -> std::shared_ptr<SharedPreferences> { return JsonFileSharedPreferences::open(); });

} // namespace velorune
