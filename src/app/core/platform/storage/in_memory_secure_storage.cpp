/*
 * Operations run against a hash, after a check for an injected failure that comes before any
 * effect, so a failed write or remove leaves both the entries and the change log as they were.
 */
#include "core/platform/storage/in_memory_secure_storage.h"

#include "core/platform/storage/storage_error.h"

#include <utility>

namespace velorune {

InMemorySecureStorage::InMemorySecureStorage(QHash<QString, QString> entries)
    : m_entries(std::move(entries))
{
}

void InMemorySecureStorage::setFailure(std::optional<QString> message)
{
    m_failure = std::move(message);
}

void InMemorySecureStorage::failNextOperation(const QString& message)
{
    m_failNext = message;
}

void InMemorySecureStorage::throwIfFailing()
{
    // Reading the one-shot failure also clears it, and it goes ahead of the lasting one: with both
    // set, the first operation throws the one-shot message and the next throws the lasting one.
    if (auto once = std::exchange(m_failNext, std::nullopt))
        throw StorageError(*once);
    if (m_failure)
        throw StorageError(*m_failure);
}

QCoro::Task<std::optional<QString>> InMemorySecureStorage::doRead(QString key)
{
    throwIfFailing();
    const auto it = m_entries.constFind(key);
    if (it == m_entries.cend())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<void> InMemorySecureStorage::doWrite(QString key, QString value)
{
    throwIfFailing();
    m_changes.append(QStringLiteral("write ") + key);
    m_entries.insert(key, value);
    co_return;
}

QCoro::Task<void> InMemorySecureStorage::doRemove(QString key)
{
    throwIfFailing();
    m_changes.append(QStringLiteral("remove ") + key);
    m_entries.remove(key);
    co_return;
}

} // namespace velorune
