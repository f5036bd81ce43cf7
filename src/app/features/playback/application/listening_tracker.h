#pragma once

#include "core/state/provider.h"
#include "features/playback/data/listening_outbox_store.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>

#include <functional>
#include <memory>

namespace velorune {

class ListeningApi;
class OutboxSender;
class SharedPreferences;

// What the music player reports; each call returns at once.
class ListeningPlaybackTracker {
public:
    virtual ~ListeningPlaybackTracker() = default;
    virtual void onPlaybackStarted(const QString& trackId) = 0;
    virtual void onPlaybackPaused() = 0;
    virtual void onPlaybackStopped() = 0;
    virtual void onPlaybackCompleted() = 0;
};

class NoopListeningPlaybackTracker final : public ListeningPlaybackTracker {
public:
    void onPlaybackStarted(const QString&) override {}
    void onPlaybackPaused() override {}
    void onPlaybackStopped() override {}
    void onPlaybackCompleted() override {}
};

// The signed-in account as its listening outbox is named: the session's base
// URL and its user name.
struct ListeningAccount {
    QString baseUrl;
    QString username;
};
using ListeningAccountSource = std::function<std::optional<ListeningAccount>()>;

// One outbox store per account, created on first use and kept.
class ListeningOutboxStoreFactory {
public:
    ListeningOutboxStoreFactory(std::shared_ptr<SharedPreferences> preferences, ListeningAccountSource account);

    // The current account's store; null without a usable account.
    std::shared_ptr<ListeningOutboxStore> current();

private:
    std::shared_ptr<SharedPreferences> m_preferences;
    ListeningAccountSource m_account;
    QHash<QString, std::shared_ptr<ListeningOutboxStore>> m_stores;
};

// Forwards to the store of whoever is signed in at each call; without an
// account it reads as empty and drops what it is given.
class CurrentSessionListeningOutboxStore final : public ListeningOutboxStore {
public:
    explicit CurrentSessionListeningOutboxStore(std::shared_ptr<ListeningOutboxStoreFactory> factory);

    QCoro::Task<void> enqueue(ListeningEvent event) override;
    QCoro::Task<QList<ListeningEvent>> read(int limit = 50) override;
    QCoro::Task<void> removeByIds(QSet<QString> eventIds) override;
    std::optional<ListeningOutboxScope> scope() const override { return std::nullopt; }

private:
    std::shared_ptr<ListeningOutboxStoreFactory> m_factory;
};

// "listen-", microseconds since the epoch (UTC), "-", 8 hex digits from the
// system's secure random source.
QString newListeningEventId();

// Turns the player's reports into one event per uninterrupted stretch of
// playing, puts each into the outbox of the account that was signed in when
// its track became active, and uploads outboxes in batches of 50 through the
// outboxes' one send loop (OutboxSender).
class ListeningTracker final : public ListeningPlaybackTracker,
                               public std::enable_shared_from_this<ListeningTracker> {
public:
    using Clock = std::function<QDateTime()>; // UTC
    using EventIdSource = std::function<QString()>;

    ListeningTracker(std::shared_ptr<ListeningOutboxStore> ownOutbox, std::shared_ptr<ListeningApi> api,
                     std::shared_ptr<ListeningOutboxStoreFactory> factory, EventIdSource eventIds = {},
                     Clock clock = {});

    void onPlaybackStarted(const QString& trackId) override;
    void onPlaybackPaused() override;
    void onPlaybackStopped() override;
    void onPlaybackCompleted() override;

    // Uploads the current account's outbox after the work already scheduled.
    QCoro::Task<void> flushOutbox();
    // Closes the active track as stopped; its event stays in the outbox for
    // the next start's upload (at quit the container that reaches the server
    // is going away, and nothing waits for an upload then).
    void dispose();

    // A batch the server refuses for good (400, 404, 409, 422) is dropped so
    // that later events can still go; other failures keep it (a 403 can be
    // a passing permission problem) and are tried again from 1 s on.
    static bool isPermanentRejection(std::optional<int> status);

private:
    std::shared_ptr<ListeningOutboxStore> outboxForCurrentSession();
    void accumulateSegment();
    void finish(bool completed);
    void clearActiveTrack();

    std::shared_ptr<ListeningOutboxStore> m_ownOutbox;
    std::shared_ptr<ListeningApi> m_api;
    std::shared_ptr<ListeningOutboxStoreFactory> m_factory;
    EventIdSource m_eventIds;
    Clock m_clock;
    std::shared_ptr<OutboxSender> m_sender;

    std::shared_ptr<ListeningOutboxStore> m_activeOutbox;
    std::optional<QString> m_activeTrackId;
    std::optional<QDateTime> m_stretchStartedAt;
    std::optional<QDateTime> m_segmentStartedAt;
    qint64 m_accumulatedMs = 0;
    bool m_isSegmentRunning = false;
    bool m_activeCompleted = false;
};

extern const Provider<std::shared_ptr<ListeningOutboxStoreFactory>> listeningOutboxStoreFactoryProvider;
extern const Provider<std::shared_ptr<ListeningOutboxStore>> listeningOutboxStoreProvider;
// Uploads once at creation, after each event and when another account signs
// in (no periodic upload: an idle player sleeps); when disposed it closes the
// active track, whose event waits for the next start.
extern const Provider<std::shared_ptr<ListeningPlaybackTracker>> listeningTrackerProvider;

} // namespace velorune
