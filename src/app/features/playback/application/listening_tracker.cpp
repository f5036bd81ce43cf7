/*
 * Turns start, pause, stop and completion reports into listening events and uploads them per
 * account. A start opens a stretch; a pause, stop, completion or change of track closes it through
 * accumulateSegment and then finish, which stores one event and begins a flush. The outbox is
 * picked when a track becomes active, while the upload side asks for the current account's outbox
 * at each pass. For one account both get the same store object, because the factory caches stores
 * by scope key, and the send loop relies on that identity to notice a change of account.
 */
#include "features/playback/application/listening_tracker.h"

#include "core/async/detached.h"
#include "core/diagnostics/diag_log.h"
#include "core/network/api_error.h"
#include "core/util/errors.h"
#include "features/auth/application/auth_controller.h"
#include "features/playback/application/outbox_sender.h"
#include "features/playback/data/listening_api.h"
#include "features/playback/data/playback_data_store.h"

#include <QRandomGenerator>

#include <chrono>

namespace velorune {

namespace {

constexpr int kBatchSize = 50;

// Shared by the sender's policy and isPermanentRejection, so both agree on which refusals drop a
// batch.
const QList<int> kPermanentStatuses{400, 404, 409, 422};

// One account's listening outbox, sent through its scope's session.
class ListeningOutboxSource final : public OutboxSource {
public:
    ListeningOutboxSource(std::shared_ptr<ListeningOutboxStore> store, ListeningOutboxScope scope,
                          std::shared_ptr<ListeningApi> api)
        : m_store(std::move(store)), m_scope(std::move(scope)), m_api(std::move(api))
    {
    }

    QCoro::Task<std::optional<Batch>> next() override
    {
        const auto store = m_store;
        auto reading = store->read(kBatchSize);
        const QList<ListeningEvent> events = co_await reading;
        if (events.isEmpty())
            co_return std::nullopt;
        Batch batch;
        for (const ListeningEvent& event : events)
            batch.ids.append(event.eventId);
        // Captures copies and not `this`, so the request can be made after next() has returned and
        // carries exactly the events whose ids are in the batch.
        batch.send = [api = m_api, events, scope = m_scope] { return api->submitEvents(events, scope); };
        co_return batch;
    }

    QCoro::Task<void> remove(QStringList ids) override
    {
        return m_store->removeByIds(QSet<QString>(ids.begin(), ids.end()));
    }

    // The store's address serves as the outbox's identity: each pass builds a new source object,
    // so comparing the sources themselves would report a change every time.
    const void* outbox() const override { return m_store.get(); }

private:
    std::shared_ptr<ListeningOutboxStore> m_store;
    ListeningOutboxScope m_scope;
    std::shared_ptr<ListeningApi> m_api;
};

// The current account's store wins, and `own` is the fallback without one. As wired below, `own`
// has no scope, so signed out there is nothing to upload.
std::shared_ptr<ListeningOutboxStore> currentListeningOutbox(const std::shared_ptr<ListeningOutboxStoreFactory>& factory,
                                                             const std::shared_ptr<ListeningOutboxStore>& own)
{
    auto current = factory ? factory->current() : nullptr;
    return current ? current : own;
}

} // namespace

ListeningOutboxStoreFactory::ListeningOutboxStoreFactory(std::shared_ptr<SharedPreferences> preferences,
                                                         ListeningAccountSource account)
    : m_preferences(std::move(preferences))
    , m_account(std::move(account))
{
}

std::shared_ptr<ListeningOutboxStore> ListeningOutboxStoreFactory::current()
{
    const std::optional<ListeningAccount> account = m_account ? m_account() : std::nullopt;
    if (!account)
        return nullptr;
    std::optional<ListeningOutboxScope> scope;
    try {
        // An account from which no scope can be built throws ArgumentError here and is treated
        // like no account at all.
        scope.emplace(account->baseUrl, account->username);
    } catch (const ArgumentError&) {
        return nullptr;
    }
    const QString key = scope->storageKey();
    auto found = m_stores.constFind(key);
    if (found != m_stores.constEnd())
        return *found;
    auto store = std::make_shared<SharedPreferencesListeningOutboxStore>(m_preferences, account->baseUrl,
                                                                         account->username);
    // Entries stay for the factory's lifetime. Creating a second store for the same key would give
    // one account two addresses, and a running pass would take that for a change of account.
    m_stores.insert(key, store);
    return store;
}

CurrentSessionListeningOutboxStore::CurrentSessionListeningOutboxStore(
    std::shared_ptr<ListeningOutboxStoreFactory> factory)
    : m_factory(std::move(factory))
{
}

QCoro::Task<void> CurrentSessionListeningOutboxStore::enqueue(ListeningEvent event)
{
    // The store is looked up once and held across the await, so a sign-out while the write is
    // under way does not redirect it.
    if (const auto store = m_factory->current()) {
        auto enqueueing = store->enqueue(std::move(event));
        co_await enqueueing;
    }
}

QCoro::Task<QList<ListeningEvent>> CurrentSessionListeningOutboxStore::read(int)
{
    if (const auto store = m_factory->current()) {
        auto reading = store->read(kBatchSize);
        const QList<ListeningEvent> events = co_await reading;
        co_return events;
    }
    co_return QList<ListeningEvent>{};
}

QCoro::Task<void> CurrentSessionListeningOutboxStore::removeByIds(QSet<QString> eventIds)
{
    if (const auto store = m_factory->current()) {
        auto removing = store->removeByIds(std::move(eventIds));
        co_await removing;
    }
}

QString newListeningEventId()
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Tells apart ids made within the same microsecond. The padding keeps the part at 8 digits:
    // 255 becomes "000000ff".
    const quint32 random = QRandomGenerator::system()->generate();
    return QStringLiteral("listen-%1-%2").arg(micros).arg(random, 8, 16, QChar('0'));
}

ListeningTracker::ListeningTracker(std::shared_ptr<ListeningOutboxStore> ownOutbox, std::shared_ptr<ListeningApi> api,
                                   std::shared_ptr<ListeningOutboxStoreFactory> factory, EventIdSource eventIds,
                                   Clock clock)
    : m_ownOutbox(std::move(ownOutbox))
    , m_api(std::move(api))
    , m_factory(std::move(factory))
    , m_eventIds(eventIds ? std::move(eventIds) : EventIdSource(newListeningEventId))
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
{
    // Runs anew for each lookup, so the sender follows the signed-in account. It captures the
    // members and not `this`, since the tracker owns the sender and a shared pointer back would
    // keep both alive. An outbox without a scope gives no source, which ends the pass.
    m_sender = std::make_shared<OutboxSender>(
        [factory = m_factory, own = m_ownOutbox, api = m_api]() -> std::shared_ptr<OutboxSource> {
            const auto outbox = currentListeningOutbox(factory, own);
            const std::optional<ListeningOutboxScope> scope = outbox ? outbox->scope() : std::nullopt;
            if (!scope)
                return nullptr;
            return std::make_shared<ListeningOutboxSource>(outbox, *scope, api);
        },
        OutboxSender::Policy{.module = QStringLiteral("player"),
                             .rejectedAction = QStringLiteral("listening_batch_rejected"),
                             .permanentStatuses = kPermanentStatuses,
                             // Another account's outbox is not touched; a later upload
                             // sends the batch again (the server counts an id once).
                             .keepWhenAccountChanged = true});
}

std::shared_ptr<ListeningOutboxStore> ListeningTracker::outboxForCurrentSession()
{
    return currentListeningOutbox(m_factory, m_ownOutbox);
}

void ListeningTracker::onPlaybackStarted(const QString& trackId)
{
    const QString id = trackId.trimmed();
    if (id.isEmpty())
        return;
    if (m_activeTrackId && *m_activeTrackId != id) {
        // The player reports a stop first; a segment still running here
        // belongs to the previous track.
        if (m_isSegmentRunning) {
            // Must come before finish, which takes the accumulated time and resets the segment's
            // start; the running time would otherwise be missing from the old track's event.
            accumulateSegment();
            m_isSegmentRunning = false;
        }
        finish(false);
        clearActiveTrack();
    }
    // Resuming the same track after a pause skips this block and so keeps its outbox. Completion
    // leaves m_activeCompleted set when it clears the track, which is why the flag is reset here.
    if (!m_activeTrackId || m_activeCompleted) {
        m_activeTrackId = id;
        m_activeCompleted = false;
        m_activeOutbox = outboxForCurrentSession();
    }
    // A repeated start for a track that is already running changes nothing, so the time since its
    // first start still counts.
    if (m_isSegmentRunning)
        return;
    // One clock reading serves both, so playedAt and the counted time begin at the same instant.
    const QDateTime now = m_clock();
    if (!m_stretchStartedAt)
        m_stretchStartedAt = now;
    m_segmentStartedAt = now;
    m_isSegmentRunning = true;
}

// Closes the stretch but keeps the track active. Played from 10:00:00 to 10:00:30, resumed at
// 10:01:00 and stopped at 10:01:20, a track gives two events: 30000 ms played at 10:00:00 and
// 20000 ms played at 10:01:00.
void ListeningTracker::onPlaybackPaused()
{
    if (!m_isSegmentRunning)
        return;
    accumulateSegment();
    m_isSegmentRunning = false;
    finish(false);
}

// After a pause no stretch is open, so finish records nothing more and the call just clears the
// track.
void ListeningTracker::onPlaybackStopped()
{
    if (!m_activeTrackId)
        return;
    accumulateSegment();
    m_isSegmentRunning = false;
    finish(false);
    clearActiveTrack();
}

void ListeningTracker::onPlaybackCompleted()
{
    if (!m_activeTrackId || m_activeCompleted)
        return;
    accumulateSegment();
    m_isSegmentRunning = false;
    // A stop reported after the completion finds no active track and returns, so the stretch is
    // not recorded twice.
    m_activeCompleted = true;
    finish(true);
    clearActiveTrack();
}

void ListeningTracker::accumulateSegment()
{
    if (!m_segmentStartedAt)
        return;
    const qint64 elapsed = m_segmentStartedAt->msecsTo(m_clock());
    // A clock set back during the segment gives a negative span, which is left out so that the
    // total cannot shrink.
    if (elapsed > 0)
        m_accumulatedMs += elapsed;
    m_segmentStartedAt.reset();
}

// Needs the segment added beforehand. The open stretch is what permits an event, so a second call
// without a new start does nothing.
void ListeningTracker::finish(bool completed)
{
    if (!m_activeTrackId || !m_stretchStartedAt)
        return;
    ListeningEvent event;
    event.eventId = m_eventIds();
    event.trackId = *m_activeTrackId;
    event.listenedMs = m_accumulatedMs;
    event.completed = completed;
    event.playedAt = m_stretchStartedAt->toUTC();
    // The state is reset before the detached work begins, so a new stretch can start while this
    // event is still being stored.
    m_stretchStartedAt.reset();
    m_segmentStartedAt.reset();
    m_accumulatedMs = 0;
    if (!m_activeOutbox)
        return;
    // Stored at once, not behind an upload that waits on the network (at
    // quit the event would be lost with it); its upload follows on the chain.
    runDetached(
        [](std::shared_ptr<ListeningTracker> self, std::shared_ptr<ListeningOutboxStore> outbox,
           ListeningEvent finished) -> QCoro::Task<void> {
            // Tracker, outbox and event are parameters, not captures: they live in the coroutine's
            // frame, whereas the lambda object is gone once the call has returned. The write is
            // awaited before the flush so that the upload's read can find the event.
            auto enqueueing = outbox->enqueue(finished);
            co_await enqueueing;
            auto flushing = self->flushOutbox();
            co_await flushing;
        }(shared_from_this(), m_activeOutbox, event),
        QStringLiteral("listening event"));
}

// Call it after finish, which still needs the track id, the outbox and the accumulated time.
void ListeningTracker::clearActiveTrack()
{
    m_activeTrackId.reset();
    m_stretchStartedAt.reset();
    m_segmentStartedAt.reset();
    m_activeOutbox.reset();
    m_accumulatedMs = 0;
    m_isSegmentRunning = false;
}

QCoro::Task<void> ListeningTracker::flushOutbox()
{
    return m_sender->send();
}

void ListeningTracker::dispose()
{
    // Comes first so that the last event is handed to its outbox before sending ends. finish calls
    // shared_from_this, so a shared pointer must still own the tracker; a destructor would be too
    // late for this.
    onPlaybackStopped();
    m_sender->dispose();
}

bool ListeningTracker::isPermanentRejection(std::optional<int> status)
{
    // Without a status, as when no answer came, the failure counts as passing. 409 gives true; 403
    // and 500 give false.
    return status && kPermanentStatuses.contains(*status);
}

const Provider<std::shared_ptr<ListeningOutboxStoreFactory>> listeningOutboxStoreFactoryProvider(
    QStringLiteral("listeningOutboxStoreFactoryProvider"), [](Ref& ref) {
        // Copied because the lambda outlives the `ref` parameter; through it the account is asked
        // for at each call.
        const Ref reader = ref;
        return std::make_shared<ListeningOutboxStoreFactory>(
            ref.read(playbackDataStoreProvider), [reader]() -> std::optional<ListeningAccount> {
                // While the container goes away (an upload ending as its
                // client closes) there is no account left to ask for.
                std::optional<AsyncValue<AuthState>> auth;
                try {
                    auth = reader.read(authControllerProvider);
                } catch (const StateError&) {
                    return std::nullopt;
                }
                // An authentication state without a value counts as signed out, just like one
                // without a session.
                if (!auth->value() || !auth->value()->session)
                    return std::nullopt;
                const AuthSession& session = *auth->value()->session;
                return ListeningAccount{session.baseUrl, session.username};
            });
    });

const Provider<std::shared_ptr<ListeningOutboxStore>> listeningOutboxStoreProvider(
    QStringLiteral("listeningOutboxStoreProvider"), [](Ref& ref) -> std::shared_ptr<ListeningOutboxStore> {
        return std::make_shared<CurrentSessionListeningOutboxStore>(ref.watch(listeningOutboxStoreFactoryProvider));
    });

const Provider<std::shared_ptr<ListeningPlaybackTracker>> listeningTrackerProvider(
    QStringLiteral("listeningTrackerProvider"), [](Ref& ref) -> std::shared_ptr<ListeningPlaybackTracker> {
        const auto tracker = std::make_shared<ListeningTracker>(ref.watch(listeningOutboxStoreProvider),
                                                                ref.watch(listeningApiProvider),
                                                                ref.watch(listeningOutboxStoreFactoryProvider));
        // No timer: a failed upload is tried again by the send loop, and what
        // waits for another account goes out when that account signs in.
        whenAnotherAccountSignsIn(ref, [weak = std::weak_ptr<ListeningTracker>(tracker)] {
            // The weak pointer keeps this callback from prolonging the tracker's life.
            if (const auto alive = weak.lock())
                runDetached(alive->flushOutbox(), QStringLiteral("listening upload"));
        });
        // Sends what an earlier run left in the current account's outbox.
        runDetached(tracker->flushOutbox(), QStringLiteral("listening upload"));
        // The captured shared pointer keeps the tracker owned during dispose, as shared_from_this
        // requires.
        ref.onDispose([tracker] { tracker->dispose(); });
        return tracker;
    });

} // namespace velorune
