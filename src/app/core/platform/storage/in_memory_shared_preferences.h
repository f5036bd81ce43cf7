#pragma once

#include "core/platform/storage/shared_preferences.h"

#include <QHash>
#include <chrono>
#include <memory>
#include <optional>

namespace velorune {

// A preferences store held in memory, for tests: the same semantics as the file
// store, with a way to seed values and to make writes fail or complete late.
class InMemorySharedPreferences final : public SharedPreferences {
public:
    static std::shared_ptr<InMemorySharedPreferences> create(PreferenceMap seed = {});

    // The next write to be persisted fails with StorageError(message).
    void failNextWrite(const QString& message = QStringLiteral("Injected write failure."));
    // Every write of `key` fails, until clearFailures(); a clear() fails too.
    void failWritesTo(const QString& key,
                      const QString& message = QStringLiteral("Injected write failure."));
    void clearFailures();
    // Each write completes this long after its turn came; order is kept.
    void setWriteDelay(std::chrono::milliseconds delay);

    // The values as persisted: what reload() would read.
    PreferenceMap storedValues() const;
    // Changes the persisted values behind the store's back, as another writer
    // would; the store sees them after reload().
    void setStoredValues(PreferenceMap values);
    // Keys of the writes that were persisted, in order ("" for a clear()).
    QStringList persistedKeys() const;

protected:
    QCoro::Task<void> persist(PreferenceMap next, Change change) override;
    QCoro::Task<PreferenceMap> loadStored() override;

private:
    explicit InMemorySharedPreferences(PreferenceMap seed);

    PreferenceMap m_backing;
    QStringList m_persistedKeys;
    std::optional<QString> m_failNext;
    QHash<QString, QString> m_failingKeys;
    std::chrono::milliseconds m_delay{0};
};

} // namespace velorune
