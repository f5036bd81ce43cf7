#pragma once

#include "core/platform/storage/secure_storage.h"

#include <memory>

namespace velorune {

namespace storage_detail {
struct KeychainState;
}

// Secure storage in the desktop keyring through QtKeychain.
//
// Where no keyring service exists (no D-Bus session bus, or none of the Secret
// Service's or KDE wallet's names on it, running or to be started), the
// secrets of this run are kept in memory instead: reads give what this run
// wrote, and one warning is logged for the run. Nothing is ever written to a
// clear-text file. Once a keyring service exists, whatever it answers other
// than success or "not found" is a failure (StorageError), never a reason to
// fall back. Instances of one service share that state for the run, as they
// share the keyring.
class KeychainSecureStorage final : public SecureStorage {
public:
    explicit KeychainSecureStorage(const QString& service = QStringLiteral("Velorune"));
    ~KeychainSecureStorage() override;

    bool keepsSecretsInMemoryOnly() const override;

protected:
    QCoro::Task<std::optional<QString>> doRead(QString key) override;
    QCoro::Task<void> doWrite(QString key, QString value) override;
    QCoro::Task<void> doRemove(QString key) override;

private:
    // Shared with running operations, which may outlive this object.
    std::shared_ptr<storage_detail::KeychainState> m_state;
};

} // namespace velorune
