/*
 * Supplies secure storage backed by the desktop keyring, under KeychainSecureStorage's default
 * service name.
 */
#include "core/platform/storage/secure_storage_provider.h"

namespace velorune {

const Provider<std::shared_ptr<SecureStorage>> secureStorageProvider(
    QStringLiteral("secureStorageProvider"),
    [](Ref&) -> std::shared_ptr<SecureStorage> { return std::make_shared<KeychainSecureStorage>(); });

} // namespace velorune
