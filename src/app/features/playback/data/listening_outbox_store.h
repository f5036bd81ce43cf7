#pragma once

#include "features/playback/domain/listening_event.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QSet>

#include <memory>
#include <optional>

namespace velorune {

class SharedPreferences;

// The objects of an outbox text: empty gives none stored, a JSON array its objects
// (elements that are not objects left out), anything else none.
std::optional<QList<QJsonObject>> outboxObjects(const QString& text);

// Moves an outbox text that no longer reads out of the way, under `key`
// ".corrupt-" and the time, with a warning: unsent entries are never
// written over.
QCoro::Task<void> setAsideUnreadableOutbox(std::shared_ptr<SharedPreferences> preferences, QString key,
                                           QString text, QString module);

// Listening events waiting for the server, oldest first.
class ListeningOutboxStore {
public:
    virtual ~ListeningOutboxStore() = default;

    // Stores the event unless one with its id is there.
    virtual QCoro::Task<void> enqueue(ListeningEvent event) = 0;
    // The oldest events, up to `limit`.
    virtual QCoro::Task<QList<ListeningEvent>> read(int limit = 50) = 0;
    virtual QCoro::Task<void> removeByIds(QSet<QString> eventIds) = 0;
    // Whose events these are; none for an outbox of no account.
    virtual std::optional<ListeningOutboxScope> scope() const = 0;
};

// One JSON array text per scope. The first use of any scope moves the old
// unscoped outbox into it. The newest kMaxEvents are kept, so a long time
// offline cannot grow the outbox without bound.
class SharedPreferencesListeningOutboxStore final : public ListeningOutboxStore {
public:
    static constexpr int kMaxEvents = 5000;
    static inline const QString legacyKey = QStringLiteral("listening_event_outbox.v1");

    // Throws ArgumentError for an unusable address or an empty user id.
    SharedPreferencesListeningOutboxStore(std::shared_ptr<SharedPreferences> preferences,
                                          const QString& serverBaseUrl, const QString& userId);

    QCoro::Task<void> enqueue(ListeningEvent event) override;
    QCoro::Task<QList<ListeningEvent>> read(int limit = 50) override;
    QCoro::Task<void> removeByIds(QSet<QString> eventIds) override;
    std::optional<ListeningOutboxScope> scope() const override { return m_scope; }

    // Events of an outbox text; none when it is not a JSON array. Elements
    // that do not read, or lack an id or track, or have negative
    // milliseconds are left out.
    static std::optional<QList<ListeningEvent>> decodeEvents(const QString& text);

private:
    QCoro::Task<QList<ListeningEvent>> readAll();
    QCoro::Task<void> writeAll(const QList<ListeningEvent>& events);

    std::shared_ptr<SharedPreferences> m_preferences;
    ListeningOutboxScope m_scope;
};

} // namespace velorune
