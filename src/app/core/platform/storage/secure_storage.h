#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace velorune {

// Secrets (tokens, passwords) under text keys. Reading a missing entry gives
// none; real failures throw StorageError; an empty key throws ArgumentError.
class SecureStorage {
public:
    virtual ~SecureStorage();

    QCoro::Task<std::optional<QString>> read(QString key);
    // Writes only a value that differs from the stored one, and removes only
    // an entry that is there: a desktop keyring rewrites its file on every
    // change, and a locked or remote one can prompt or fail each time.
    QCoro::Task<void> write(QString key, QString value);
    // Removing a missing entry is no failure.
    QCoro::Task<void> remove(QString key);
    QCoro::Task<bool> containsKey(QString key);

    // Whether this run keeps its secrets in memory only, for want of a
    // keyring service: what earlier runs stored cannot be read now, but is not
    // gone either. Known once an operation has completed.
    virtual bool keepsSecretsInMemoryOnly() const { return false; }

protected:
    SecureStorage() = default;

    virtual QCoro::Task<std::optional<QString>> doRead(QString key) = 0;
    virtual QCoro::Task<void> doWrite(QString key, QString value) = 0;
    virtual QCoro::Task<void> doRemove(QString key) = 0;
};

} // namespace velorune
