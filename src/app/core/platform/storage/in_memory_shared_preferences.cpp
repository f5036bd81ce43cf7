/*
 * A second map, m_backing, plays the part of the file on disk, apart from the values handed to the
 * base class. persist() replaces it and loadStored() copies it out, so a test can change it alone
 * and see the difference after a reload. Injected failures and the delay take effect inside
 * persist().
 */
#include "core/platform/storage/in_memory_shared_preferences.h"

#include "core/platform/storage/storage_error.h"

#include <QCoro/QCoroTimer>
#include <utility>

namespace velorune {

std::shared_ptr<InMemorySharedPreferences> InMemorySharedPreferences::create(PreferenceMap seed)
{
    return std::shared_ptr<InMemorySharedPreferences>(new InMemorySharedPreferences(std::move(seed)));
}

// The base is initialised before the members, so it takes a copy and the move comes last; moving
// into the base would leave m_backing empty.
InMemorySharedPreferences::InMemorySharedPreferences(PreferenceMap seed)
    : SharedPreferences(seed), m_backing(std::move(seed))
{
}

void InMemorySharedPreferences::failNextWrite(const QString& message)
{
    m_failNext = message;
}

void InMemorySharedPreferences::failWritesTo(const QString& key, const QString& message)
{
    m_failingKeys.insert(key, message);
}

void InMemorySharedPreferences::clearFailures()
{
    m_failNext.reset();
    m_failingKeys.clear();
}

void InMemorySharedPreferences::setWriteDelay(std::chrono::milliseconds delay)
{
    m_delay = delay;
}

PreferenceMap InMemorySharedPreferences::storedValues() const
{
    return m_backing;
}

void InMemorySharedPreferences::setStoredValues(PreferenceMap values)
{
    m_backing = std::move(values);
}

QStringList InMemorySharedPreferences::persistedKeys() const
{
    return m_persistedKeys;
}

QCoro::Task<void> InMemorySharedPreferences::persist(PreferenceMap next, Change change)
{
    // Decided when the turn comes, so "next" means the next write to run.
    std::optional<QString> failure = std::exchange(m_failNext, std::nullopt);
    if (!failure) {
        // A clear touches every key, so one failing key is enough to fail it; with several, which
        // message is used depends on the hash order.
        if (change.kind == Change::Kind::Clear && !m_failingKeys.isEmpty())
            failure = m_failingKeys.cbegin().value();
        else if (change.kind != Change::Kind::Clear && m_failingKeys.contains(change.key))
            failure = m_failingKeys.value(change.key);
    }
    if (m_delay > std::chrono::milliseconds::zero())
    {
        auto sleeping = QCoro::sleepFor(m_delay);
        co_await sleeping;
    }
    // Thrown after the delay, so a failure can arrive late too, and before the assignments, so a
    // failed write leaves no trace in m_backing or m_persistedKeys.
    if (failure)
        throw StorageError(*failure);
    m_backing = std::move(next);
    m_persistedKeys.append(change.kind == Change::Kind::Clear ? QString() : change.key);
}

QCoro::Task<PreferenceMap> InMemorySharedPreferences::loadStored()
{
    // co_return of a member would move out of it.
    PreferenceMap stored = m_backing;
    co_return stored;
}

} // namespace velorune
