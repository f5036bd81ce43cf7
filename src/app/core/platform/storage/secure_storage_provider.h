#pragma once

#include "core/platform/storage/keychain_secure_storage.h"
#include "core/platform/storage/secure_storage.h"
#include "core/state/provider.h"

#include <memory>

namespace velorune {

// The application's one secure storage (the desktop keyring); every store of
// secrets reads it from here. Tests override it with an InMemorySecureStorage.
extern const Provider<std::shared_ptr<SecureStorage>> secureStorageProvider;

} // namespace velorune
