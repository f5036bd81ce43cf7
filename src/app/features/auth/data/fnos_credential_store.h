#pragma once

#include "core/platform/storage/secure_storage.h"
#include "core/state/provider.h"
#include "features/auth/data/fnos_credentials.h"
#include "core/platform/storage/secure_storage_provider.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace velorune {

// Where the NAS account is kept. Never fails outward: a storage failure is
// logged and reads as no credentials.
class FnosCredentialStore {
public:
    virtual ~FnosCredentialStore();

    // None when nothing usable is stored (an entry missing, an empty user
    // name or password) or the storage failed.
    virtual QCoro::Task<std::optional<FnosCredentials>> read() = 0;
    // Stores all three values (host and user name trimmed).
    virtual QCoro::Task<void> write(FnosCredentials credentials) = 0;
    // Removes all three values.
    virtual QCoro::Task<void> clear() = 0;
};

// The three values as three entries of the secure storage.
class SecureFnosCredentialStore final : public FnosCredentialStore {
public:
    static inline const QString hostOrIdKey = QStringLiteral("fnos_auth.host_or_id.v1");
    static inline const QString usernameKey = QStringLiteral("fnos_auth.username.v1");
    static inline const QString passwordKey = QStringLiteral("fnos_auth.password.v1");

    explicit SecureFnosCredentialStore(std::shared_ptr<SecureStorage> storage);

    QCoro::Task<std::optional<FnosCredentials>> read() override;
    QCoro::Task<void> write(FnosCredentials credentials) override;
    QCoro::Task<void> clear() override;

private:
    std::shared_ptr<SecureStorage> m_storage;
};

extern const Provider<std::shared_ptr<FnosCredentialStore>> fnosCredentialStoreProvider;

} // namespace velorune
