#pragma once

#include "core/async/serial_queue.h"
#include "core/platform/storage/preference_value.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <list>
#include <memory>
#include <optional>

namespace velorune {

// The typed key-value preferences store.
//
// Reads are synchronous and come from an in-memory copy. A write changes that
// copy at once (so a read right after the call sees it) and then persists it;
// the returned task completes when the value is stored and throws StorageError
// when it could not be. A failed write is taken back from the in-memory copy,
// so reads never show a value the store does not hold. Writes are persisted one
// at a time, in the order they were made; a later write never lands first.
//
// The plain getters give none for an absent key and for a value of another
// type. An int is not a double here: getDouble on an int gives none (readers
// that accept any number look at get() and convert). The strict getters give
// none for an absent key and throw TypeError for a value of another type.
//
// Instances live in a shared_ptr (a pending write keeps its store alive).
class SharedPreferences : public std::enable_shared_from_this<SharedPreferences> {
public:
    virtual ~SharedPreferences();
    SharedPreferences(const SharedPreferences&) = delete;
    SharedPreferences& operator=(const SharedPreferences&) = delete;

    std::optional<PreferenceValue> get(const QString& key) const;
    bool containsKey(const QString& key) const;
    QStringList getKeys() const; // in code-unit order

    std::optional<QString> getString(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;

    std::optional<QString> getStringStrict(const QString& key) const;
    std::optional<qint64> getIntStrict(const QString& key) const;
    std::optional<double> getDoubleStrict(const QString& key) const;
    std::optional<bool> getBoolStrict(const QString& key) const;
    std::optional<QStringList> getStringListStrict(const QString& key) const;

    QCoro::Task<void> setString(const QString& key, const QString& value);
    QCoro::Task<void> setInt(const QString& key, qint64 value);
    QCoro::Task<void> setDouble(const QString& key, double value);
    QCoro::Task<void> setBool(const QString& key, bool value);
    QCoro::Task<void> setStringList(const QString& key, const QStringList& value);
    QCoro::Task<void> remove(const QString& key);
    QCoro::Task<void> clear();

    // Reads the stored values again, after the writes already made; writes made
    // after this call stay on top of what was read.
    QCoro::Task<void> reload();

protected:
    struct Change {
        enum class Kind { Set, Remove, Clear };
        Kind kind = Kind::Set;
        QString key;
        PreferenceValue value;

        void applyTo(PreferenceMap& values) const;
    };

    explicit SharedPreferences(PreferenceMap stored);

    // True for a store whose writes cost by key: a value it holds already is
    // then not written again.
    virtual bool skipsUnchangedWrites() const { return false; }

    // Stores `next` in full; `change` is what makes it differ from the last
    // stored values. Throws StorageError on failure. Calls never overlap.
    virtual QCoro::Task<void> persist(PreferenceMap next, Change change) = 0;
    // Reads the stored values. Calls never overlap with persist().
    virtual QCoro::Task<PreferenceMap> loadStored() = 0;

private:
    QCoro::Task<void> write(Change change);
    template<typename T>
    std::optional<T> typed(const QString& key, bool strict) const;
    void rebuildCache();

    // What the backing store holds, and what reads see: the stored values with
    // every write not yet persisted applied on top, in order.
    PreferenceMap m_stored;
    PreferenceMap m_cache;
    std::list<std::pair<quint64, Change>> m_pending;
    quint64 m_lastChangeId = 0;
    // Persisting writes and reloads, one at a time in call order.
    AsyncSerialQueue m_queue;
};

} // namespace velorune
