#pragma once

// Every progress report and listening event of the audiobook player goes
// through here: stored on the device for the signed-in account before its
// request is sent, sent one at a time per account, oldest first, and kept
// until the server has it. A progress report carries when it was made and
// is dropped unsent when the server already holds a newer place of the book
// (another device's; never one this device sent before it). A permanent refusal (400, 403, 404, 409, 422)
// drops the entry with one log line; any other failure tries again after
// 1 s, doubling up to 60 s, and again at start, at sign-in and on the
// return to the foreground. An account's entries go out only while it is
// signed in, with its own credentials.

#include "core/network/playback_server_session.h"
#include "core/state/provider.h"
#include "features/audiobooks/data/audiobook_outbox_store.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace velorune {

class HttpClient;
class OutboxSender;
class SharedPreferences;

class AudiobookOutbox final : public QObject, public std::enable_shared_from_this<AudiobookOutbox> {
    Q_OBJECT

public:
    // Made with make_shared.
    AudiobookOutbox(std::shared_ptr<SharedPreferences> preferences, std::shared_ptr<HttpClient> client,
                    PlaybackServerSessionSource session);

    // Stored for the signed-in account (nothing without one); ends once
    // stored; sending starts then.
    QCoro::Task<void> reportProgress(QString bookId, QString trackId, qint64 positionMs, qint64 durationMs);
    QCoro::Task<void> recordListening(AudiobookListeningEvent event);
    // The signed-in account's stored progress report of the book, not yet sent.
    QCoro::Task<std::optional<AudiobookOutboxEntry>> unsentProgress(QString bookId);

    // This device's clock for the time a report is made (the system's by
    // default).
    void setClock(std::function<Instant()> clock);

    // Sends what waits now, the retry delay starting again from 1 s.
    void kick();
    // Ends once every change asked for so far is stored.
    QCoro::Task<void> settled();
    // Stops sending; what is stored waits for the next start.
    void dispose();

    // The signed-in account's store; null without one.
    std::shared_ptr<AudiobookOutboxStore> currentStore();
    // The same into a store taken before (a player keeps reporting to the
    // account it was made for); nothing into none.
    QCoro::Task<void> addTo(std::shared_ptr<AudiobookOutboxStore> store, AudiobookOutboxEntry entry);
    static QCoro::Task<std::optional<AudiobookOutboxEntry>> unsentProgressIn(
        std::shared_ptr<AudiobookOutboxStore> store, QString bookId);
    // Every progress report of the store not yet sent (one per book).
    static QCoro::Task<QList<AudiobookOutboxEntry>> unsentPlacesIn(std::shared_ptr<AudiobookOutboxStore> store);

    static bool isPermanentRejection(std::optional<int> status);

Q_SIGNALS:
    // The signed-in account's outbox has been sent empty.
    void drained();

private:
    QCoro::Task<void> add(AudiobookOutboxEntry entry);
    std::shared_ptr<AudiobookOutboxStore> storeFor(const ListeningOutboxScope& scope);

    std::shared_ptr<SharedPreferences> m_preferences;
    PlaybackServerSessionSource m_session;
    // Shared with the sender's source of the current account.
    std::shared_ptr<QHash<QString, std::shared_ptr<AudiobookOutboxStore>>> m_stores;
    std::shared_ptr<OutboxSender> m_sender;
    std::shared_ptr<std::function<Instant()>> m_clock;
};

// Sends at creation, at every sign-in and on AudiobookOutbox::kick.
extern const Provider<std::shared_ptr<AudiobookOutbox>> audiobookOutboxProvider;

} // namespace velorune
