/*
 * Answers typed reads from m_cache and carries changes through to a backing store. Each setter
 * makes a Change, and write() applies it to the cache, notes it in m_pending and queues the
 * persisting, which moves m_stored forward on success. After a failure or a reload the cache is
 * rebuilt from m_stored plus the changes still pending. Instances must be owned by a shared_ptr
 * before the first write or reload, as both call shared_from_this().
 */
#include "core/platform/storage/shared_preferences.h"

#include "core/util/errors.h"

#include <exception>
#include <utility>

namespace velorune {

namespace {

template<typename T>
QString typeName()
{
    // A default-made T is enough to find the name: qint64 sits at index 1, which gives "int".
    return toName(preferenceTypeOf(PreferenceValue(std::in_place_type<T>)));
}

} // namespace

void SharedPreferences::Change::applyTo(PreferenceMap& values) const
{
    switch (kind) {
    case Kind::Set: values.insert(key, value); break;
    case Kind::Remove: values.remove(key); break;
    case Kind::Clear: values.clear(); break;
    }
}

// m_stored is declared before m_cache, so it takes its copy before the argument is moved from.
SharedPreferences::SharedPreferences(PreferenceMap stored)
    : m_stored(stored), m_cache(std::move(stored))
{
}

SharedPreferences::~SharedPreferences() = default;

std::optional<PreferenceValue> SharedPreferences::get(const QString& key) const
{
    const auto it = m_cache.constFind(key);
    if (it == m_cache.cend())
        return std::nullopt;
    return *it;
}

bool SharedPreferences::containsKey(const QString& key) const
{
    return m_cache.contains(key);
}

QStringList SharedPreferences::getKeys() const
{
    return m_cache.keys();
}

template<typename T>
std::optional<T> SharedPreferences::typed(const QString& key, bool strict) const
{
    const auto it = m_cache.constFind(key);
    if (it == m_cache.cend())
        return std::nullopt;
    if (const T* value = std::get_if<T>(&*it))
        return *value;
    if (strict) {
        // One arg() call fills all three places at once, so a key that itself contains "%2" is not
        // substituted again.
        throw TypeError(QStringLiteral("The preference \"%1\" holds a %2 value, not a %3 value.")
                            .arg(key, toName(preferenceTypeOf(*it)), typeName<T>()));
    }
    return std::nullopt;
}

std::optional<QString> SharedPreferences::getString(const QString& key) const
{
    return typed<QString>(key, false);
}

std::optional<qint64> SharedPreferences::getInt(const QString& key) const
{
    return typed<qint64>(key, false);
}

std::optional<double> SharedPreferences::getDouble(const QString& key) const
{
    return typed<double>(key, false);
}

std::optional<bool> SharedPreferences::getBool(const QString& key) const
{
    return typed<bool>(key, false);
}

std::optional<QStringList> SharedPreferences::getStringList(const QString& key) const
{
    return typed<QStringList>(key, false);
}

std::optional<QString> SharedPreferences::getStringStrict(const QString& key) const
{
    return typed<QString>(key, true);
}

std::optional<qint64> SharedPreferences::getIntStrict(const QString& key) const
{
    return typed<qint64>(key, true);
}

std::optional<double> SharedPreferences::getDoubleStrict(const QString& key) const
{
    return typed<double>(key, true);
}

std::optional<bool> SharedPreferences::getBoolStrict(const QString& key) const
{
    return typed<bool>(key, true);
}

std::optional<QStringList> SharedPreferences::getStringListStrict(const QString& key) const
{
    return typed<QStringList>(key, true);
}

// Like the other setters, no coroutine itself: the arguments are copied into the Change during the
// call, so the references need not outlive it.
QCoro::Task<void> SharedPreferences::setString(const QString& key, const QString& value)
{
    return write({.kind = Change::Kind::Set, .key = key, .value = value});
}

QCoro::Task<void> SharedPreferences::setInt(const QString& key, qint64 value)
{
    return write({.kind = Change::Kind::Set, .key = key, .value = value});
}

QCoro::Task<void> SharedPreferences::setDouble(const QString& key, double value)
{
    return write({.kind = Change::Kind::Set, .key = key, .value = value});
}

QCoro::Task<void> SharedPreferences::setBool(const QString& key, bool value)
{
    return write({.kind = Change::Kind::Set, .key = key, .value = value});
}

QCoro::Task<void> SharedPreferences::setStringList(const QString& key, const QStringList& value)
{
    return write({.kind = Change::Kind::Set, .key = key, .value = value});
}

QCoro::Task<void> SharedPreferences::remove(const QString& key)
{
    return write({.kind = Change::Kind::Remove, .key = key, .value = {}});
}

QCoro::Task<void> SharedPreferences::clear()
{
    return write({.kind = Change::Kind::Clear, .key = {}, .value = {}});
}

QCoro::Task<void> SharedPreferences::write(Change change)
{
    // The queued lambda holds a bare this; this reference lives in the coroutine until the queued
    // work is done.
    const auto keepAlive = shared_from_this();
    const quint64 id = ++m_lastChangeId;
    change.applyTo(m_cache);
    m_pending.emplace_back(id, change);

    // Awaited things get names first: g++ 12 destroys some temporaries of a
    // co_await expression twice.
    auto storing = m_queue.enqueue([this, id, change]() -> QCoro::Task<void> {
        // A value the store already holds is not written again.
        if (change.kind == Change::Kind::Set && skipsUnchangedWrites()) {
            // Compared with m_stored, not m_cache, which already shows this change. With 1 stored,
            // setting 2 and then 1 writes both, since 2 is the stored value once the first has
            // succeeded. An int 1 and a double 1.0 count as different.
            const auto stored = m_stored.constFind(change.key);
            if (stored != m_stored.constEnd() && *stored == change.value) {
                m_pending.remove_if([id](const auto& entry) { return entry.first == id; });
                co_return;
            }
        }
        // Each write stores exactly the values before it plus its own change,
        // so a failure leaves the store and the in-memory copy in agreement.
        PreferenceMap next = m_stored;
        change.applyTo(next);
        std::exception_ptr failure;
        try {
            auto persisting = persist(next, change);
            co_await persisting;
        } catch (...) {
            failure = std::current_exception();
        }
        // Must come before rebuildCache(), or the failed change would be applied again. With a = 1
        // stored and a = 2, b = 3 pending, a failure of the first leaves a = 1, b = 3 in the
        // cache.
        m_pending.remove_if([id](const auto& entry) { return entry.first == id; });
        if (failure) {
            rebuildCache();
            std::rethrow_exception(failure);
        }
        // The cache needs no rebuild here: it already holds this change with the later ones on
        // top.
        m_stored = std::move(next);
    });
    co_await storing;
}

QCoro::Task<void> SharedPreferences::reload()
{
    const auto keepAlive = shared_from_this();
    auto reloading = m_queue.enqueue([this]() -> QCoro::Task<void> {
        auto loading = loadStored();
        // If loading throws, neither m_stored nor the cache is changed by this reload.
        m_stored = co_await loading;
        rebuildCache();
    });
    co_await reloading;
}

void SharedPreferences::rebuildCache()
{
    m_cache = m_stored;
    for (const auto& [id, change] : m_pending)
        change.applyTo(m_cache);
}

} // namespace velorune
