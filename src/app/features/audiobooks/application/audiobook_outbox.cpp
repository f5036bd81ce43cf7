/*
 * Queues progress reports and listening events per account and hands them to an OutboxSender,
 * which asks a factory for a source of the account signed in at that moment. An add picks the
 * store, waits for the write and then starts the sender; the sender takes a batch from next(),
 * whose send function runs sendEntry. The adding and the sending side meet in one map of stores
 * keyed by account, so both work on the same store object. The clock is shared between them in the
 * same way.
 */
#include "features/audiobooks/application/audiobook_outbox.h"

#include "core/diagnostics/diag_log.h"
#include "core/network/api_error.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/util/errors.h"
#include "core/util/ordered_json.h"
#include "features/playback/application/outbox_sender.h"
#include "features/playback/data/playback_data_store.h"

#include <algorithm>

namespace velorune {

namespace {

const QString kModule = QStringLiteral("audiobooks");

// A session that the scope refuses with an ArgumentError is treated like no session, so callers
// have one case to handle: no scope means no store and no source.
std::optional<ListeningOutboxScope> scopeOf(const std::optional<PlaybackServerSession>& session)
{
    if (!session)
        return std::nullopt;
    try {
        return ListeningOutboxScope(session->accountBaseUrl, session->username);
    } catch (const ArgumentError&) {
        return std::nullopt;
    }
}

HttpRequest entryRequest(const PlaybackServerSession& session, const AudiobookOutboxEntry& entry)
{
    if (entry.kind == AudiobookOutboxEntry::Kind::listening) {
        HttpRequest request = pinnedSessionRequest(session, "POST", AudiobookApiPaths::listeningEvents);
        OrderedJsonArray events;
        events.append(entry.event.toJson());
        request.body = HttpRawBody{OrderedJsonObject{{QStringLiteral("events"), events}}.toCompactJson(),
                                   QByteArrayLiteral("application/json")};
        return request;
    }
    HttpRequest request = pinnedSessionRequest(session, "PUT", AudiobookApiPaths::progress(entry.bookId));
    request.body = HttpRawBody{audiobookProgressBody(entry.trackId, entry.positionMs, entry.durationMs).toCompactJson(),
                               QByteArrayLiteral("application/json")};
    return request;
}

using OutboxStores = QHash<QString, std::shared_ptr<AudiobookOutboxStore>>;

// One list serves both the sender's policy and isPermanentRejection. They have to agree: sendEntry
// settles a report on just these statuses before passing the refusal on, and the sender drops an
// entry on the same ones.
const QList<int> kPermanentStatuses{400, 403, 404, 409, 422};

// Makes the store on first use and gives the same object for that key from then on. With a second
// object the player's additions and the sender's marks would no longer go through one place, and
// outbox() would no longer identify the account.
std::shared_ptr<AudiobookOutboxStore> outboxStoreFor(OutboxStores& stores,
                                                     const std::shared_ptr<SharedPreferences>& preferences,
                                                     const ListeningOutboxScope& scope)
{
    const QString key = scope.storageKey(AudiobookOutboxStore::keyPrefix);
    auto found = stores.constFind(key);
    if (found != stores.constEnd())
        return *found;
    auto store = std::make_shared<AudiobookOutboxStore>(preferences, scope);
    stores.insert(key, store);
    return store;
}

using OutboxClock = std::shared_ptr<std::function<Instant()>>;

// Sends one entry. A progress report asks for the server's place first and
// is not sent over a newer one of another device (it then counts as sent and
// leaves the outbox); this device's own earlier report is never newer, however
// late it reached the server;
// nor once a newer place of this device has taken its slot meanwhile: sent
// late, it would reach the server after the newer one was made and outrank it.
// A report is marked sent before it leaves, and the server's answer is noted
// in the newer report of its book that replaced it meanwhile.
QCoro::Task<void> sendEntry(std::shared_ptr<HttpClient> client, std::shared_ptr<AudiobookOutboxStore> store,
                            PlaybackServerSession session, AudiobookOutboxEntry entry, OutboxClock clock)
{
    const HttpRequest request = entryRequest(session, entry);
    if (entry.kind == AudiobookOutboxEntry::Kind::listening) {
        auto sending = client->fetch(request);
        co_await sending;
        co_return;
    }
    const auto deviceNow = [clock] { return (*clock) ? (*clock)() : Instant::now(); };
    // A fetch that fails here leaves by exception before the entry is marked, so the next attempt
    // finds it as it was.
    auto asking = client->fetch(pinnedSessionRequest(session, "GET", AudiobookApiPaths::progress(entry.bookId)));
    const HttpResponse answer = co_await asking;
    std::optional<AudiobookProgress> server;
    try {
        server = audiobookProgressAnswer(answer);
    } catch (const AppException&) {
        // An unreadable place is no newer one.
    }
    if (server
        && audiobookServerPlaceOutranks(*server, entry.madeAtTime(), deviceNow().toDateTime(), entry.earlierPlaces())) {
        DiagLog::diagnostic(kModule, QStringLiteral("outbox_progress_superseded"),
                            {{QStringLiteral("book_id"), entry.bookId}});
        co_return;
    }
    // Hands back the entry as it stood before the mark, or nothing when it has lost its slot. The
    // mark comes ahead of the request so that a failure in between leaves a trace: the next
    // attempt sees sentAt set and knows that an earlier request may have arrived.
    auto marking = store->markSending(entry.id, deviceNow());
    const std::optional<AudiobookOutboxEntry> before = co_await marking;
    if (!before) {
        DiagLog::diagnostic(kModule, QStringLiteral("outbox_progress_superseded"),
                            {{QStringLiteral("book_id"), entry.bookId}});
        co_return;
    }
    // Sent before without being taken: that request may still land.
    const bool answeredOnce = !before->sentAt;
    // A refusal for good is passed on (the sender logs and drops it) once noted.
    std::exception_ptr refusal;
    // A refusal is held in a variable because a coroutine cannot wait inside a catch block and the
    // store still has to be told. A 409 is kept, settled as not taken and thrown again at the end;
    // a 503 leaves from the handler, skips settle and so keeps the sent mark.
    try {
        auto sending = client->fetch(request);
        co_await sending;
    } catch (const HttpException& error) {
        if (!AudiobookOutbox::isPermanentRejection(error.status()))
            throw;
        refusal = std::current_exception();
    }
    // The third argument says whether the server took the report, the fourth whether this was its
    // first request. On a second attempt before->sentAt is already set, so answeredOnce is false.
    auto settling = store->settle(entry.id, deviceNow(), !refusal, answeredOnce);
    co_await settling;
    if (refusal)
        std::rethrow_exception(refusal);
}

// One account's outbox, its requests pinned to that account's session.
class AudiobookOutboxSource final : public OutboxSource {
public:
    AudiobookOutboxSource(std::shared_ptr<AudiobookOutboxStore> store, PlaybackServerSession session,
                          std::shared_ptr<HttpClient> client, OutboxClock clock)
        : m_store(std::move(store)), m_session(std::move(session)), m_client(std::move(client)), m_clock(std::move(clock))
    {
    }

    QCoro::Task<std::optional<Batch>> next() override
    {
        // The members are copied into the coroutine's frame before the first wait, so the work
        // stays with the same store and session even when the source is released meanwhile. The
        // send function captures these copies as well.
        const auto store = m_store;
        const PlaybackServerSession session = m_session;
        const auto client = m_client;
        const OutboxClock clock = m_clock;
        auto reading = store->entries();
        const QList<AudiobookOutboxEntry> entries = co_await reading;
        if (entries.isEmpty())
            co_return std::nullopt;
        // One entry makes one batch, so none overtakes an entry that fails. The reference points
        // into the list in this frame; the lambda below copies the entry because it runs after the
        // frame has gone.
        const AudiobookOutboxEntry& entry = entries.first();
        Batch batch;
        batch.ids = {entry.id};
        batch.fields = {{QStringLiteral("book_id"), entry.bookId}};
        try {
            entryRequest(session, entry); // an id that no path can take throws here
            batch.send = [client, store, session, entry, clock]() -> QCoro::Task<void> {
                auto sending = sendEntry(client, store, session, entry, clock);
                co_await sending;
            };
        } catch (const ApiError&) {
            // An id that no path can take: it never will (dropped as refused).
        }
        co_return batch;
    }

    QCoro::Task<void> remove(QStringList ids) override
    {
        const auto store = m_store;
        for (const QString& id : ids) {
            auto removing = store->remove(id);
            co_await removing;
        }
    }

    // The address stands for the account: sources made for one account return equal pointers,
    // because outboxStoreFor gives them the same store.
    const void* outbox() const override { return m_store.get(); }

private:
    std::shared_ptr<AudiobookOutboxStore> m_store;
    PlaybackServerSession m_session;
    std::shared_ptr<HttpClient> m_client;
    OutboxClock m_clock;
};

} // namespace

AudiobookOutbox::AudiobookOutbox(std::shared_ptr<SharedPreferences> preferences, std::shared_ptr<HttpClient> client,
                                 PlaybackServerSessionSource session)
    : m_preferences(std::move(preferences))
    , m_session(std::move(session))
    , m_stores(std::make_shared<OutboxStores>())
    , m_clock(std::make_shared<std::function<Instant()>>())
{
    // The factory captures the shared parts and not the outbox, so the sender holds no reference
    // back to its owner. The session is read anew on each call: after a change of account the next
    // source belongs to the new one, and a null source means there is nobody to send for.
    m_sender = std::make_shared<OutboxSender>(
        [stores = m_stores, preferences = m_preferences, session = m_session, client = std::move(client),
         clock = m_clock]() -> std::shared_ptr<OutboxSource> {
            const std::optional<PlaybackServerSession> now = session ? session() : std::nullopt;
            const std::optional<ListeningOutboxScope> scope = scopeOf(now);
            if (!scope)
                return nullptr;
            return std::make_shared<AudiobookOutboxSource>(outboxStoreFor(*stores, preferences, *scope), *now, client,
                                                           clock);
        },
        OutboxSender::Policy{.module = kModule,
                             .rejectedAction = QStringLiteral("outbox_entry_rejected"),
                             .permanentStatuses = kPermanentStatuses});
    connect(m_sender.get(), &OutboxSender::drained, this, &AudiobookOutbox::drained);
}

bool AudiobookOutbox::isPermanentRejection(std::optional<int> status)
{
    // No status at all, as when no HTTP answer came, counts as temporary, so the entry stays. 404
    // gives true, 500 gives false.
    return status && kPermanentStatuses.contains(*status);
}

std::shared_ptr<AudiobookOutboxStore> AudiobookOutbox::storeFor(const ListeningOutboxScope& scope)
{
    return outboxStoreFor(*m_stores, m_preferences, scope);
}

std::shared_ptr<AudiobookOutboxStore> AudiobookOutbox::currentStore()
{
    const std::optional<ListeningOutboxScope> scope = scopeOf(m_session ? m_session() : std::nullopt);
    return scope ? storeFor(*scope) : nullptr;
}

QCoro::Task<void> AudiobookOutbox::reportProgress(QString bookId, QString trackId, qint64 positionMs,
                                                  qint64 durationMs)
{
    const Instant now = *m_clock ? (*m_clock)() : Instant::now();
    return add(AudiobookOutboxEntry::progress(std::move(bookId), std::move(trackId), positionMs, durationMs, now));
}

// Replaces the function inside the shared pointer and not the pointer, so sends already holding it
// follow the new clock. An empty function brings back the system time.
void AudiobookOutbox::setClock(std::function<Instant()> clock)
{
    *m_clock = std::move(clock);
}

QCoro::Task<void> AudiobookOutbox::recordListening(AudiobookListeningEvent event)
{
    return add(AudiobookOutboxEntry::listening(std::move(event)));
}

QCoro::Task<void> AudiobookOutbox::add(AudiobookOutboxEntry entry)
{
    // The store is picked on the call, before anything waits, so an entry stays with the account
    // that was signed in when it was made.
    return addTo(currentStore(), std::move(entry));
}

QCoro::Task<void> AudiobookOutbox::addTo(std::shared_ptr<AudiobookOutboxStore> store, AudiobookOutboxEntry entry)
{
    // Keeps the outbox alive across the store write, since the sender is needed afterwards; this
    // requires an outbox owned by a shared_ptr. The sender starts after the write, so that it
    // finds the entry in the store.
    const auto self = shared_from_this();
    if (!store)
        co_return; // nobody to report for
    auto adding = store->add(std::move(entry));
    co_await adding;
    self->m_sender->start();
}

QCoro::Task<std::optional<AudiobookOutboxEntry>> AudiobookOutbox::unsentProgress(QString bookId)
{
    return unsentProgressIn(currentStore(), std::move(bookId));
}

QCoro::Task<std::optional<AudiobookOutboxEntry>> AudiobookOutbox::unsentProgressIn(
    std::shared_ptr<AudiobookOutboxStore> store, QString bookId)
{
    auto reading = unsentPlacesIn(std::move(store));
    const QList<AudiobookOutboxEntry> entries = co_await reading;
    for (const AudiobookOutboxEntry& entry : entries) {
        if (entry.bookId == bookId)
            co_return entry;
    }
    co_return std::nullopt;
}

QCoro::Task<QList<AudiobookOutboxEntry>> AudiobookOutbox::unsentPlacesIn(std::shared_ptr<AudiobookOutboxStore> store)
{
    QList<AudiobookOutboxEntry> places;
    if (!store)
        co_return places;
    auto reading = store->entries();
    const QList<AudiobookOutboxEntry> entries = co_await reading;
    for (const AudiobookOutboxEntry& entry : entries) {
        if (entry.kind == AudiobookOutboxEntry::Kind::progress)
            places.append(entry);
    }
    co_return places;
}

void AudiobookOutbox::kick()
{
    m_sender->kick();
}

QCoro::Task<void> AudiobookOutbox::settled()
{
    const auto self = shared_from_this();
    // values() gives a copy, so a store added for another account during a wait does not disturb
    // the loop; such a later store is not waited for.
    const QList<std::shared_ptr<AudiobookOutboxStore>> stores = m_stores->values();
    for (const std::shared_ptr<AudiobookOutboxStore>& store : stores) {
        auto settling = store->settled();
        co_await settling;
    }
}

void AudiobookOutbox::dispose()
{
    m_sender->dispose();
}

const Provider<std::shared_ptr<AudiobookOutbox>> audiobookOutboxProvider(
    QStringLiteral("audiobookOutboxProvider"), [](Ref& ref) {
        const auto outbox = std::make_shared<AudiobookOutbox>(ref.read(playbackDataStoreProvider), ref.read(dioProvider),
                                                              ref.read(playbackServerSessionProvider));
        // The sign-in callback holds a weak pointer and does not prolong the outbox's life; the
        // dispose callback holds a strong one, so the sender can still be stopped.
        const std::weak_ptr<AudiobookOutbox> weak = outbox;
        whenAnotherAccountSignsIn(ref, [weak] {
            if (const auto alive = weak.lock())
                alive->kick();
        });
        ref.onDispose([outbox] { outbox->dispose(); });
        outbox->kick();
        return outbox;
    });

} // namespace velorune
