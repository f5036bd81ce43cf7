/*
 * Keeps unsent listening events as JSON text in the shared preferences, under a key taken from the
 * account scope. Every change reads the whole list through readAll, alters it in memory and writes
 * it all back through writeAll. Reading can itself write: it sets an unreadable text aside, or
 * moves the old unscoped outbox over when the scope has no text yet.
 */
#include "features/playback/data/listening_outbox_store.h"

#include "core/diagnostics/diag_log.h"
#include "core/platform/storage/shared_preferences.h"
#include "core/util/json_read.h"

#include <QDateTime>
#include <QJsonArray>

namespace velorune {

QCoro::Task<void> setAsideUnreadableOutbox(std::shared_ptr<SharedPreferences> preferences, QString key,
                                           QString text, QString module)
{
    const QString aside = key + QStringLiteral(".corrupt-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
    DiagLog::warn(module, QStringLiteral("listening_outbox_unreadable"), {.fields = {{QStringLiteral("kept_as"), aside}}});
    // The copy is stored before the original is removed, so a failed write throws while the text
    // is still under its old key.
    auto keeping = preferences->setString(aside, text);
    co_await keeping;
    auto removing = preferences->remove(key);
    co_await removing;
}

SharedPreferencesListeningOutboxStore::SharedPreferencesListeningOutboxStore(
    std::shared_ptr<SharedPreferences> preferences, const QString& serverBaseUrl, const QString& userId)
    : m_preferences(std::move(preferences))
    , m_scope(serverBaseUrl, userId)
{
}

std::optional<QList<QJsonObject>> outboxObjects(const QString& text)
{
    // Empty text counts as an empty outbox, not an unreadable one, so readAll does not set it
    // aside.
    if (text.isEmpty())
        return QList<QJsonObject>{};
    const std::optional<QJsonValue> value = parseJsonValue(text);
    if (!value || !value->isArray())
        return std::nullopt;
    return readObjectList(*value);
}

std::optional<QList<ListeningEvent>> SharedPreferencesListeningOutboxStore::decodeEvents(const QString& text)
{
    const std::optional<QList<QJsonObject>> objects = outboxObjects(text);
    if (!objects)
        return std::nullopt;
    QList<ListeningEvent> events;
    for (const QJsonObject& object : *objects) {
        // An element that does not read is skipped alone; the events around it are kept. Zero
        // milliseconds pass the check below.
        try {
            ListeningEvent event = ListeningEvent::fromJson(object);
            if (event.eventId.isEmpty() || event.trackId.isEmpty() || event.listenedMs < 0)
                continue;
            events.append(std::move(event));
        } catch (const std::exception&) {
            continue;
        }
    }
    return events;
}

QCoro::Task<QList<ListeningEvent>> SharedPreferencesListeningOutboxStore::readAll()
{
    const auto preferences = m_preferences;
    const QString key = m_scope.storageKey();
    // Any text under the scoped key, even "[]", ends the read in this branch, so the legacy key is
    // looked at only while the scope has none.
    if (const std::optional<QString> text = preferences->getString(key)) {
        if (const std::optional<QList<ListeningEvent>> events = decodeEvents(*text))
            co_return *events;
        auto settingAside = setAsideUnreadableOutbox(preferences, key, *text, QStringLiteral("player"));
        co_await settingAside;
        co_return QList<ListeningEvent>{};
    }

    const std::optional<QString> legacy = preferences->getString(legacyKey);
    const std::optional<QList<ListeningEvent>> migrated = legacy ? decodeEvents(*legacy) : std::nullopt;
    if (!migrated)
        co_return QList<ListeningEvent>{}; // an unreadable legacy outbox stays where it is
    const QList<ListeningEvent> events = *migrated;
    // Written under the new key first: if that throws, the legacy text is still there and the next
    // read tries the move again.
    auto writing = writeAll(events);
    co_await writing;
    auto removing = preferences->remove(legacyKey);
    co_await removing;
    co_return events;
}

// The list is taken by reference, so callers hold it in a local variable until the write has been
// awaited.
QCoro::Task<void> SharedPreferencesListeningOutboxStore::writeAll(const QList<ListeningEvent>& events)
{
    QByteArray json("[");
    for (qsizetype i = 0; i < events.size(); ++i) {
        if (i > 0)
            json.append(',');
        json.append(events.at(i).toJson());
    }
    json.append(']');
    const auto preferences = m_preferences;
    auto writing = preferences->setString(m_scope.storageKey(), QString::fromUtf8(json));
    co_await writing;
}

QCoro::Task<void> SharedPreferencesListeningOutboxStore::enqueue(ListeningEvent event)
{
    auto reading = readAll();
    QList<ListeningEvent> events = co_await reading;
    // An event whose id is already stored returns without a write, and the stored one stays as it
    // was.
    for (const ListeningEvent& stored : std::as_const(events)) {
        if (stored.eventId == event.eventId)
            co_return;
    }
    events.append(std::move(event));
    if (events.size() > kMaxEvents) {
        // New events go at the end, so cutting from the front drops the oldest: 5001 events lose
        // one. A migrated list may be longer, and 5200 plus the new event loses 201.
        const qsizetype dropped = events.size() - kMaxEvents;
        DiagLog::warn(QStringLiteral("player"), QStringLiteral("listening_outbox_full"),
                      {.fields = {{QStringLiteral("dropped_events"), qint64(dropped)},
                                  {QStringLiteral("kept_events"), kMaxEvents}}});
        events.remove(0, dropped);
    }
    auto writing = writeAll(events);
    co_await writing;
}

QCoro::Task<QList<ListeningEvent>> SharedPreferencesListeningOutboxStore::read(int limit)
{
    auto reading = readAll();
    const QList<ListeningEvent> events = co_await reading;
    // QList::mid takes a length of -1 as everything to the end; the clamp makes a negative limit
    // return nothing instead.
    co_return events.mid(0, std::max(0, limit));
}

QCoro::Task<void> SharedPreferencesListeningOutboxStore::removeByIds(QSet<QString> eventIds)
{
    if (eventIds.isEmpty())
        co_return;
    auto reading = readAll();
    const QList<ListeningEvent> events = co_await reading;
    QList<ListeningEvent> kept;
    kept.reserve(events.size());
    for (const ListeningEvent& event : events) {
        // Ids that match no stored event are ignored, and the kept events stay in their order.
        if (!eventIds.contains(event.eventId))
            kept.append(event);
    }
    auto writing = writeAll(kept);
    co_await writing;
}

} // namespace velorune
