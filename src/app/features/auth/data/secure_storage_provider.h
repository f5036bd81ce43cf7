#pragma once

#include "core/platform/storage/keychain_secure_storage.h"
#include "core/platform/storage/secure_storage.h"
#include "core/state/provider.h"

#include <memory>

namespace velorune {

// The application's one secure storage (the desktop keyring); every store of
// secrets reads it from here. Tests override it with an InMemorySecureStorage.
inline const auto secureStorageProvider = Provider<std::shared_ptr<SecureStorage>>(
    QStringLiteral("secureStorageProvider"),
    [](Ref&) -> std::shared_ptr<SecureStorage> { return std::make_shared<KeychainSecureStorage>(); });

} // namespace velorune
