#pragma once

#include "core/platform/storage/json_file_shared_preferences.h"
#include "core/platform/storage/shared_preferences.h"
#include "core/state/provider.h"

#include <memory>

namespace velorune {

// The application's one preferences store; every store over the key-value
// preferences reads it from here. Tests override it with an
// InMemorySharedPreferences.
extern const Provider<std::shared_ptr<SharedPreferences>> sharedPreferencesProvider;

} // namespace velorune
