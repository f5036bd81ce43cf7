#pragma once

#include "core/platform/storage/secure_storage.h"

#include <QHash>
#include <QStringList>

namespace velorune {

// Secure storage held in memory, for tests, with failure injection.
class InMemorySecureStorage final : public SecureStorage {
public:
    explicit InMemorySecureStorage(QHash<QString, QString> entries = {});

    // Every operation fails with StorageError(message) until cleared (none).
    void setFailure(std::optional<QString> message);
    // Only the next operation fails.
    void failNextOperation(const QString& message = QStringLiteral("Injected secure storage failure."));

    QHash<QString, QString> entries() const { return m_entries; }
    // What reached the store, in order: "write <key>" and "remove <key>".
    QStringList changes() const { return m_changes; }

    // Acts as the stand-in of a missing keyring (what a keyring of earlier
    // runs held is out of reach).
    void setKeepsSecretsInMemoryOnly(bool value) { m_memoryOnly = value; }
    bool keepsSecretsInMemoryOnly() const override { return m_memoryOnly; }

protected:
    QCoro::Task<std::optional<QString>> doRead(QString key) override;
    QCoro::Task<void> doWrite(QString key, QString value) override;
    QCoro::Task<void> doRemove(QString key) override;

private:
    void throwIfFailing();

    QHash<QString, QString> m_entries;
    QStringList m_changes;
    std::optional<QString> m_failure;
    std::optional<QString> m_failNext;
    bool m_memoryOnly = false;
};

} // namespace velorune
