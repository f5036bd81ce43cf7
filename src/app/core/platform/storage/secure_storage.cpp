/*
 * Checks the key of each operation, then hands the work to the backend's doRead, doWrite and
 * doRemove; changes read first and stop when there is nothing to change.
 */
#include "core/platform/storage/secure_storage.h"

#include "core/util/errors.h"

namespace velorune {

namespace {

// Runs inside the coroutines, so the ArgumentError reaches callers when they await the task, not
// at the call.
void checkKey(const QString& key)
{
    if (key.isEmpty())
        throw ArgumentError(QStringLiteral("The secure storage key must not be empty."));
}

} // namespace

SecureStorage::~SecureStorage() = default;

QCoro::Task<std::optional<QString>> SecureStorage::read(QString key)
{
    checkKey(key);
    auto reading = doRead(std::move(key));
    co_return co_await reading;
}

QCoro::Task<void> SecureStorage::write(QString key, QString value)
{
    checkKey(key);
    auto reading = doRead(key);
    // A missing entry equals no string, not even an empty one, so a first write of "" still goes
    // through.
    if (co_await reading == value)
        co_return;
    auto writing = doWrite(std::move(key), std::move(value));
    co_await writing;
}

QCoro::Task<void> SecureStorage::remove(QString key)
{
    checkKey(key);
    auto reading = doRead(key);
    if (!co_await reading)
        co_return;
    auto removing = doRemove(std::move(key));
    co_await removing;
}

QCoro::Task<bool> SecureStorage::containsKey(QString key)
{
    checkKey(key);
    auto reading = doRead(std::move(key));
    const auto value = co_await reading;
    co_return value.has_value();
}

} // namespace velorune
