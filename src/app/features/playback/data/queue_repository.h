#pragma once

#include "core/async/serial_queue.h"
#include "core/state/provider.h"
#include "features/tracks/domain/track.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace velorune {

class SharedPreferences;

// The music queue between runs, one per persistence scope (its storage key);
// none or a blank key is the unscoped queue.
class QueueRepository {
public:
    virtual ~QueueRepository() = default;

    // Unreadable stored content reads as an empty list.
    virtual QCoro::Task<QList<Track>> loadQueue(std::optional<QString> scopeKey = std::nullopt) = 0;
    virtual QCoro::Task<QStringList> loadQueueTrackIds(std::optional<QString> scopeKey = std::nullopt) = 0;
    // Store failures pass on.
    virtual QCoro::Task<void> saveQueue(QList<Track> tracks, std::optional<QString> scopeKey = std::nullopt) = 0;
    virtual QCoro::Task<void> clearQueue(std::optional<QString> scopeKey = std::nullopt) = 0;
};

// Each track as a small JSON object (id, title, artist, album, genres,
// duration, stream URL) in one JSON array text. The text of a long queue is
// made on the thread pool from a copy of the records; writes and clears
// reach the store one at a time, in the order they were asked for.
class SharedPreferencesQueueRepository final : public QueueRepository {
public:
    explicit SharedPreferencesQueueRepository(std::shared_ptr<SharedPreferences> preferences,
                                              QString storageKey = QStringLiteral("player.queue.v1"));

    QCoro::Task<QList<Track>> loadQueue(std::optional<QString> scopeKey = std::nullopt) override;
    QCoro::Task<QStringList> loadQueueTrackIds(std::optional<QString> scopeKey = std::nullopt) override;
    QCoro::Task<void> saveQueue(QList<Track> tracks, std::optional<QString> scopeKey = std::nullopt) override;
    QCoro::Task<void> clearQueue(std::optional<QString> scopeKey = std::nullopt) override;

    QString tracksKey(const std::optional<QString>& scopeKey) const;
    static QString trackIdsKey(const std::optional<QString>& scopeKey);
    // The stored object of one track, compact.
    static QByteArray trackToJson(const Track& track);
    // The stored text of a queue. Safe off the event loop.
    static QString queueText(const QList<Track>& tracks);

private:
    std::shared_ptr<SharedPreferences> m_preferences;
    QString m_storageKey;
    // Shared with the steps still to run, which may outlive the repository.
    std::shared_ptr<AsyncSerialQueue> m_writes = std::make_shared<AsyncSerialQueue>();
};

extern const Provider<std::shared_ptr<QueueRepository>> queueRepositoryProvider;

} // namespace velorune
