// The music player's queue editing, and its queue and resume point per
// account scope.

#include "features/playback/application/player_controller_impl.h"

#include "core/async/await_all.h"
#include "core/async/detached.h"
#include "core/async/thread_pool_work.h"
#include "core/async/timeout.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "features/playback/application/listening_tracker.h"
#include "features/playback/data/audio_player_backend.h"
#include "features/playback/data/playback_resume_repository.h"
#include "features/playback/data/queue_repository.h"
#include "features/playback/data/shared_preferences_playback_resume_repository.h"

#include <QCoro/QCoroFuture>

namespace velorune {

using namespace std::chrono;
using namespace player_detail;

// ---- queue editing --------------------------------------------------------

QCoro::Task<void> PlayerController::setQueue(QList<Track> tracks, int startIndex)
{
    // An empty list has no entry that startIndex could name, so it counts as a clear and the index
    // is not checked: an empty list with startIndex 5 clears the queue instead of failing.
    if (tracks.isEmpty()) {
        auto clearing = clearQueue();
        co_await clearing;
        co_return;
    }
    // Has to come before tracks.at(startIndex), which requires an index inside the list.
    Impl::checkQueueIndex(startIndex, int(tracks.size()));
    // A repeated track keeps its first place; the start follows it into the
    // shortened list.
    const QString startId = tracks.at(startIndex).id.trimmed();
    // The start is handed on as an id because dropping repeats shifts the places: for A, A, B with
    // startIndex 2, B stands at 1 in the shortened list. The index of 0 does not carry the
    // caller's choice.
    auto selecting = d->selectQueueTrack(
        {.autoplay = true, .index = 0, .resetShuffle = true, .queue = tracks, .startTrackId = startId});
    co_await selecting;
}

// Starts a queue given as ids, with whatever records the caller already has. The records go into
// the cache before anything is checked, so a call that throws for an unknown initial id leaves the
// queue alone but still adds those records.
QCoro::Task<void> PlayerController::setQueueTrackIds(QStringList ids, QString initialTrackId, QList<Track> tracks,
                                                     bool autoplay)
{
    d->rememberTracks(tracks);
    const QStringList normalized = Impl::normalizedTrackIds(ids);
    // Looked up in the normalized list, the same one that is passed on below, so index and list
    // agree. The initial id itself is compared exactly as given.
    const int index = int(normalized.indexOf(initialTrackId));
    if (index < 0)
        throw ArgumentError(QStringLiteral("Invalid argument (initialTrackId): Not in the queue: \"%1\"").arg(initialTrackId));
    auto selecting = d->selectQueueTrack(
        {.autoplay = autoplay, .index = index, .resetShuffle = true, .queueTrackIds = normalized});
    co_await selecting;
}

// Jumps to an entry by selecting the present ids again as a whole queue, with playback on and the
// shuffle reset. The index counts in the effective id list, so it is checked against that list and
// not against the loaded records.
QCoro::Task<void> PlayerController::selectQueueIndex(int index)
{
    const QStringList ids = d->lastState.effectiveQueueTrackIds();
    Impl::checkQueueIndex(index, int(ids.size()));
    auto selecting = d->selectQueueTrack({.autoplay = true, .index = index, .resetShuffle = true, .queueTrackIds = ids});
    co_await selecting;
}

// Appends the track and returns true, or returns false when its id is already queued. A queued
// track keeps its place but gets the newer record; if it is also the current one, currentTrack is
// replaced too, so that the state does not show two versions of it.
QCoro::Task<bool> PlayerController::addToQueue(Track track)
{
    d->rememberTracks({track});
    QStringList ids = d->lastState.effectiveQueueTrackIds();
    const int found = int(ids.indexOf(track.id));
    PlaybackStatePatch change;
    if (found < 0)
        ids.append(track.id);
    else if (found == d->lastState.currentIndex)
        change.currentTrack = track;
    // Records, ids and cache snapshot go into one patch, so no listener sees the new ids with the
    // old records.
    change.queue = d->resolvedQueue(ids);
    change.queueTrackIds = ids;
    change.queueTrackCache = d->trackCache.snapshot();
    d->patch(change);
    d->markQueueChanged();
    // The state already shows the edit here; the caller only waits for the store. A failed save is
    // swallowed in persistQueue, so the result tells whether the track was new and not whether it
    // was stored.
    auto writing = d->persistQueue(ids);
    co_await writing;
    co_return found < 0;
}

// Puts the track directly behind the current one, moving it there if it is already queued. Returns
// false only when it is the current track itself, which cannot follow itself: then just its record
// is refreshed and the order stays.
QCoro::Task<bool> PlayerController::playNext(Track track)
{
    d->rememberTracks({track});
    QStringList ids = d->lastState.effectiveQueueTrackIds();
    // Without a current track this is -1, and the insertion below goes to the front of the list.
    int current = d->lastState.currentTrack ? d->resolvedCurrentIndex() : -1;
    const int found = int(ids.indexOf(track.id));
    if (found >= 0 && found == current) {
        d->patch({.currentTrack = track,
                  .queue = d->resolvedQueue(ids),
                  .queueTrackIds = ids,
                  .queueTrackCache = d->trackCache.snapshot()});
        d->markQueueChanged();
        auto writing = d->persistQueue(ids);
        co_await writing;
        co_return false;
    }
    if (found >= 0) {
        ids.removeAt(found);
        // Taking out an entry ahead of the current one moves the current one up by a place. With
        // A, B, C, D and C current (2), playing A next leaves B, C, D with current 1, and A goes
        // in at 2: B, C, A, D.
        if (found < current)
            --current;
    }
    // With the last entry current, current + 1 equals the size and the insertion becomes an
    // append.
    const int at = current >= 0 ? std::min(current + 1, int(ids.size())) : 0;
    ids.insert(at, track.id);
    // The index is written along with the ids because the removal above may have changed it, while
    // the current track itself stays the same.
    d->patch({.queue = d->resolvedQueue(ids),
              .queueTrackIds = ids,
              .queueTrackCache = d->trackCache.snapshot(),
              .currentIndex = current});
    d->markQueueChanged();
    auto writing = d->persistQueue(ids);
    co_await writing;
    co_return true;
}

// Moves one entry; newIndex is its place in the finished list. The length itself is accepted too
// and means the end: in A, B, C moving 0 to 3 gives target 2 and the order B, C, A. Returns false,
// without a save, when the entry would stay where it is.
QCoro::Task<bool> PlayerController::moveQueueItem(int oldIndex, int newIndex)
{
    // The records shown now are put into the cache first, since persistQueue resolves the
    // reordered ids from a snapshot of that cache.
    d->rememberTracks(d->lastState.queue);
    QStringList ids = d->lastState.effectiveQueueTrackIds();
    const int n = int(ids.size());
    Impl::checkQueueIndex(oldIndex, n);
    if (newIndex < 0 || newIndex > n) {
        throw RangeError(QStringLiteral("RangeError (newIndex): Invalid value: Not in inclusive range 0..%1: %2")
                             .arg(n)
                             .arg(newIndex));
    }
    const int target = std::min(newIndex, n - 1);
    if (oldIndex == target)
        co_return false;
    const QString moved = ids.takeAt(oldIndex);
    ids.insert(target, moved);
    // Searched by id after the move, which covers the current entry being moved as well as being
    // passed by another one, with no index arithmetic.
    const int current = d->lastState.currentTrack ? int(ids.indexOf(d->lastState.currentTrack->id)) : -1;
    PlaybackStatePatch change{.queue = d->resolvedQueue(ids),
                              .queueTrackIds = ids,
                              .queueTrackCache = d->trackCache.snapshot(),
                              .currentIndex = current};
    // A current track whose id is not in the queue is cleared together with the index -1. When the
    // id is there but the cache has no record for it, currentTrack is left untouched.
    if (current < 0)
        change.clearTrack = true;
    else if (const auto record = d->trackCache.value(ids.at(current)))
        change.currentTrack = *record;
    d->patch(change);
    d->markQueueChanged();
    auto writing = d->persistQueue(ids);
    co_await writing;
    co_return true;
}

// Empties the queue in the state first and only then waits for the backend and the stores, so the
// listener sees the result at once. A failure in any of the waits is not passed on to the caller.
QCoro::Task<void> PlayerController::clearQueue()
{
    const auto alive = d->alive.token();
    d->cancelTranscodedSeekRequests();
    d->cancelPendingEofPauseConfirmation();
    const quint64 generation = ++d->operationGeneration;
    d->deps.listeningTracker->onPlaybackStopped();
    d->publish(d->emptyState());
    d->markQueueChanged();
    bool failed = false;
    try {
        auto stopping = d->runBackendOperation([this, generation]() -> QCoro::Task<void> {
            Q_UNUSED(generation);
            auto stopping = d->stopBackend();
            co_await stopping;
        });
        // A QCoro task starts running when it is called, so the stop and both clears are already
        // under way side by side before awaitAll collects them.
        auto clearingQueue = d->clearPersistedQueue();
        auto clearingResume = d->clearPersistedResume();
        std::vector<QCoro::Task<void>> all;
        all.push_back(std::move(stopping));
        all.push_back(std::move(clearingQueue));
        all.push_back(std::move(clearingResume));
        auto waiting = awaitAll(std::move(all));
        co_await waiting;
    } catch (...) {
        failed = true;
    }
    // The alive token is a local copy and can be read after the controller is gone; it has to be
    // tested before d is touched. After a failure the empty state is published once more.
    if (failed && alive && !d->disposed)
        d->publish(d->emptyState());
}

// Loads the missing records around a visible entry, up to 8 on each side of it. For index 3 in a
// queue of 50 the window runs from 0 to 11; an index outside the queue is ignored instead of
// reported.
QCoro::Task<void> PlayerController::hydrateQueueRange(int index)
{
    const auto alive = d->alive.token();
    const QStringList ids = d->lastState.effectiveQueueTrackIds();
    if (index < 0 || index >= ids.size())
        co_return;
    QStringList missing;
    for (int i = std::max(0, index - 8); i <= std::min(int(ids.size()) - 1, index + 8); ++i) {
        if (!d->trackCache.contains(ids.at(i)))
            missing.append(ids.at(i));
    }
    if (missing.isEmpty())
        co_return;
    try {
        auto fetching = d->fetchTracks(missing);
        const QList<Track> fetched = co_await fetching;
        if (!alive || d->disposed)
            co_return;
        d->rememberTracks(fetched);
        // The queue may have changed during the fetch. The result is not shown if the length or
        // the entry at index differs, though the fetched records stay in the cache. Comparing the
        // sizes first keeps now.at(index) inside the list.
        const QStringList now = d->lastState.effectiveQueueTrackIds();
        if (now.size() != ids.size() || now.at(index) != ids.at(index))
            co_return;
        d->patch({.queue = d->resolvedQueue(ids), .queueTrackCache = d->trackCache.snapshot()});
    } catch (...) {
    }
}

// ---- persistence ----------------------------------------------------------

void PlayerController::Impl::bindDefaultStores()
{
    // Without the application's stores: kept for this run only.
    const std::shared_ptr<SharedPreferences> preferences = InMemorySharedPreferences::create();
    // Only an empty slot is filled, so a store set earlier stays. Both fallbacks share one
    // preferences object.
    if (!deps.queueRepository)
        deps.queueRepository = std::make_shared<SharedPreferencesQueueRepository>(preferences);
    if (!deps.playbackResumeRepository)
        deps.playbackResumeRepository = std::make_shared<SharedPreferencesPlaybackResumeRepository>(preferences);
}

// Queues a save behind the earlier saves and clears, and completes when its turn is over. With
// serials 5, 6 and 7 queued for one key, 6 finds 7 as the newest when its turn comes and writes
// nothing; the last one stores the final order.
QCoro::Task<void> PlayerController::Impl::persistQueue(QStringList ids)
{
    const std::shared_ptr<QueueRepository> repository = deps.queueRepository;
    // Key and repository are taken now and not inside the step: the account may change before the
    // step runs, and this queue belongs to the one that was current at the call.
    const std::optional<QString> key = persistenceScopeKey;
    const quint64 serial = markQueuePersist(key);
    // The records as the cache holds them now (it may change before the step
    // runs); a copy that shares them until then.
    auto step = queuePersistChain.enqueue([this, alive = alive.token(), serial, repository, ids,
                                           records = trackCache.snapshot(), key]() -> QCoro::Task<void> {
        // A newer save or clear of the same queue decides what is stored.
        if (alive && newestQueuePersist.value(key.value_or(QString()).trimmed()) != serial)
            co_return;
        QList<Track> tracks;
        // A long queue is resolved on the thread pool so that the calling thread is not held up;
        // both branches give the same list. The worker gets its own copies of ids and records.
        if (ids.size() > kLongQueue) {
            const QFuture<QList<Track>> resolving =
                runOnThreadPool([ids, records] { return resolvedFrom(ids, records); });
            tracks = co_await resolving;
        } else {
            tracks = resolvedFrom(ids, records);
        }
        // A failed save ends here, so the edit waiting on this step is not reported as failed.
        try {
            auto saving = repository->saveQueue(tracks, key);
            co_await saving;
        } catch (...) {
        }
    });
    co_await step;
}

// Builds the resume point so that its list contains the track and its index points at it, even if
// the state disagrees. With current track A and ids B, C the result is A, B, C at 0; with ids A,
// B, current track B and a stale index 0, the index becomes 1. Without a current track there is no
// point to save.
std::optional<PlaybackResumeSnapshot> PlayerController::Impl::makeResumeSnapshot() const
{
    if (!lastState.currentTrack)
        return std::nullopt;
    const QString id = lastState.currentTrack->id;
    QStringList ids = lastState.effectiveQueueTrackIds();
    int index = lastState.currentIndex;
    if (!ids.contains(id)) {
        ids.prepend(id);
        index = 0;
    } else if (index < 0 || index >= ids.size() || ids.at(index) != id) {
        index = int(ids.indexOf(id));
    }
    return PlaybackResumeSnapshot{
        .trackId = id, .position = lastState.position, .queueTrackIds = ids, .currentIndex = std::max(0, index)};
}

QCoro::Task<void> PlayerController::Impl::persistResumeSnapshot()
{
    auto snapshot = makeResumeSnapshot();
    if (!snapshot)
        co_return;
    // One slot holds the newest point together with its key. A point that has not been picked up
    // yet is overwritten, and the key stays right if the account changes before the save.
    pendingResumeSnapshot = PendingResumeSnapshot{std::move(*snapshot), persistenceScopeKey};
    if (!drainingResumeSnapshots) {
        drainingResumeSnapshots = true;
        const SharedOutcome<void> previous = resumeDrain;
        const SharedOutcome<void> done;
        // The new outcome has to be in place before the drain starts, so that a later clear or
        // drain waits behind it. Nothing suspends between the flag test and this point, so two
        // callers cannot both start a drain.
        resumeDrain = done;
        runDetached(drainResumeSnapshots(previous, done, resumeDrainEpoch), QStringLiteral("player resume drain"));
    }
    // A copy, because a clear may replace resumeDrain during the wait. It completes when the whole
    // drain ends, which may include points handed in after this one.
    const SharedOutcome<void> drain = resumeDrain;
    auto waiting = drain.wait();
    co_await waiting;
}

// Saves run after the clears queued before them, and a clear queued after a
// save is never overtaken by it: a clear closes the running drain (its epoch),
// so later snapshots start a new drain behind the clear.
QCoro::Task<void> PlayerController::Impl::drainResumeSnapshots(SharedOutcome<void> previous, SharedOutcome<void> done,
                                                               quint64 epoch)
{
    const auto alive = this->alive.token();
    const std::shared_ptr<PlaybackResumeRepository> repository = deps.playbackResumeRepository;
    {
        auto waiting = previous.wait();
        co_await waiting;
    }
    while (alive && epoch == resumeDrainEpoch && pendingResumeSnapshot) {
        // Copied and taken out of the slot before the save suspends. A point arriving meanwhile
        // refills the slot and is found by the next round; resetting it after the save would lose
        // that point. If points 2 and 3 arrive while 1 is being saved, only 3 follows.
        const PendingResumeSnapshot next = *pendingResumeSnapshot;
        pendingResumeSnapshot.reset();
        try {
            auto saving = repository->save(next.snapshot, next.scopeKey);
            co_await saving;
        } catch (...) {
        }
    }
    // A drain closed by a clear must leave the flag alone: the clear has already lowered it, and a
    // newer drain may have raised it again.
    if (alive && epoch == resumeDrainEpoch)
        drainingResumeSnapshots = false;
    // Reached also when the controller is gone or the epoch has moved on, since whoever comes next
    // in the line waits for this outcome.
    done.setValue();
}

// Hands out the number that makes older queued saves for this key give way. The counter is shared
// by the scopes, while the newest number is kept per key; no key and an empty key share one entry.
quint64 PlayerController::Impl::markQueuePersist(const std::optional<QString>& key)
{
    newestQueuePersist.insert(key.value_or(QString()).trimmed(), ++queuePersistSerial);
    return queuePersistSerial;
}

QCoro::Task<void> PlayerController::Impl::clearPersistedQueue()
{
    const std::shared_ptr<QueueRepository> repository = deps.queueRepository;
    const std::optional<QString> key = persistenceScopeKey;
    // Makes saves of this key that are still waiting in the chain skip their write. The clear
    // itself has no such test: it runs in its turn, and a save made later comes after it.
    markQueuePersist(key);
    auto step = queuePersistChain.enqueue([repository, key]() -> QCoro::Task<void> {
        try {
            auto clearing = repository->clearQueue(key);
            co_await clearing;
        } catch (...) {
        }
    });
    co_await step;
}

// Drops the waiting point, closes the running drain and takes the next place in the line, all
// before the first suspension. A save that is already running is finished first and then cleared;
// a later point starts its own drain behind this clear.
QCoro::Task<void> PlayerController::Impl::clearPersistedResume()
{
    pendingResumeSnapshot.reset();
    ++resumeDrainEpoch;
    drainingResumeSnapshots = false;
    const std::shared_ptr<PlaybackResumeRepository> repository = deps.playbackResumeRepository;
    const std::optional<QString> key = persistenceScopeKey;
    const SharedOutcome<void> previous = resumeDrain;
    const SharedOutcome<void> done;
    resumeDrain = done;
    // The coroutine takes its values as parameters, which are copied into its frame. Captures
    // would live in the temporary lambda object, which is gone at the end of this statement while
    // the coroutine is still waiting. It uses no member, so it can also finish after the
    // controller.
    runDetached(
        [](SharedOutcome<void> previous, SharedOutcome<void> done, std::shared_ptr<PlaybackResumeRepository> repository,
           std::optional<QString> key) -> QCoro::Task<void> {
            {
                auto waiting = previous.wait();
                co_await waiting;
            }
            try {
                auto clearing = repository->clear(key);
                co_await clearing;
            } catch (...) {
            }
            done.setValue();
        }(previous, done, repository, key),
        QStringLiteral("player resume clear"));
    auto waiting = done.wait();
    co_await waiting;
}

QCoro::Task<void> PlayerController::restoreQueue()
{
    auto restoring = d->restoreQueueInScope(d->scopeEpoch);
    co_await restoring;
}

// Every answer of a store is taken in only while the scope it was read for
// is still the current one.
QCoro::Task<void> PlayerController::Impl::restoreQueueInScope(quint64 epoch)
{
    const auto alive = this->alive.token();
    // Remembered to notice a queue change made while the stores are being read.
    const quint64 revision = queueRevision;
    const std::optional<QString> key = persistenceScopeKey;
    const auto stillHere = [&] { return alive && !disposed && scopeEpoch == epoch; };
    QStringList ids;
    QList<Track> tracks;
    try {
        auto loadingIds = deps.queueRepository->loadQueueTrackIds(key);
        ids = co_await loadingIds;
        if (!stillHere())
            co_return;
        // The full records are loaded only when the store has no id list; the ids are then taken
        // from those records.
        if (ids.isEmpty()) {
            auto loading = deps.queueRepository->loadQueue(key);
            tracks = co_await loading;
            if (!stillHere())
                co_return;
            for (const Track& track : std::as_const(tracks))
                ids.append(track.id);
        }
    } catch (...) {
        co_return;
    }
    // A queue set, changed or cleared during the read wins over the stored one, and a queue that
    // already has entries is not replaced.
    if (!stillHere() || queueRevision != revision || !lastState.effectiveQueueTrackIds().isEmpty())
        co_return;
    if (!ids.isEmpty()) {
        rememberTracks(tracks);
        PlaybackState restored = emptyState();
        restored.queue = resolvedQueue(ids);
        restored.queueTrackIds = ids;
        restored.queueTrackCache = trackCache.snapshot();
        publish(restored);
        // The restored queue has no current entry yet, hence -1; the resume point below may select
        // one.
        resetShuffleHistory(-1, int(ids.size()));
    }
    // Runs even when no queue was stored, because the resume point can bring its own list of ids.
    auto restoring = restorePlaybackProgressForQueue(lastState.effectiveQueueTrackIds(), key, epoch);
    co_await restoring;
}

QCoro::Task<void> PlayerController::restorePlaybackProgress()
{
    if (d->disposed || d->lastState.status == PlaybackStatus::playing)
        co_return;
    auto restoring = d->restorePlaybackProgressForQueue(d->lastState.effectiveQueueTrackIds(), d->persistenceScopeKey,
                                                        d->scopeEpoch);
    co_await restoring;
}

QCoro::Task<void> PlayerController::Impl::restorePlaybackProgressForQueue(QStringList ids, std::optional<QString> key,
                                                                          quint64 epoch)
{
    const auto alive = this->alive.token();
    // The point is read from the server, which may take a while: a queue
    // cleared or a track picked meanwhile is the listener's and stands.
    const quint64 revision = queueRevision;
    std::optional<PlaybackResumeSnapshot> snapshot;
    try {
        auto loading = deps.playbackResumeRepository->load(key);
        snapshot = co_await loading;
    } catch (...) {
        co_return;
    }
    // The alive test comes first because the ones after it read members.
    if (!alive || !snapshot || scopeEpoch != epoch || queueRevision != revision)
        co_return;
    // The list saved with the point takes precedence over the one passed in. If it lacks the
    // track, the track goes to the front: ids B, C with track A become A, B, C, so the lookup
    // below finds an index.
    if (!snapshot->queueTrackIds.isEmpty())
        ids = normalizedTrackIds(snapshot->queueTrackIds);
    if (!ids.contains(snapshot->trackId))
        ids.prepend(snapshot->trackId);
    // Tested again after the read, since playback may have started in the meantime and must not be
    // replaced by an old position.
    if (disposed || lastState.status == PlaybackStatus::playing)
        co_return;
    auto selecting = selectQueueTrack({.autoplay = false,
                                       .index = int(ids.indexOf(snapshot->trackId)),
                                       .resetShuffle = true,
                                       .queueTrackIds = ids,
                                       .resumePosition = snapshot->position,
                                       .scopeEpoch = epoch});
    co_await selecting;
}

// Waits for the task no longer than kFlushBound and swallows both a timeout and a failure. The
// caller goes on either way and cannot tell which of them happened.
QCoro::Task<void> PlayerController::Impl::waitBounded(QCoro::Task<void> task)
{
    try {
        auto bounded = withTimeout(std::move(task), kFlushBound);
        co_await bounded;
    } catch (...) {
    }
}

QCoro::Task<void> PlayerController::Impl::waitQueuePersistChain()
{
    // An empty step at the end of the chain completes only after the steps queued before it.
    auto step = queuePersistChain.enqueue([]() -> QCoro::Task<void> { co_return; });
    co_await step;
}

// Gives the old account's data a chance to be written before the scope changes. Each of the three
// waits has its own limit, so together they can take up to three times kFlushBound.
QCoro::Task<void> PlayerController::Impl::flushForScopeChange()
{
    const auto alive = this->alive.token();
    {
        auto saving = waitBounded(persistResumeSnapshot());
        co_await saving;
        if (!alive)
            co_return;
    }
    {
        // Needed besides the save above, which returns at once when no track is current: an
        // earlier save or clear may still be running.
        const SharedOutcome<void> drain = resumeDrain;
        auto draining = waitBounded([](SharedOutcome<void> drain) -> QCoro::Task<void> {
            auto waiting = drain.wait();
            co_await waiting;
        }(drain));
        co_await draining;
        if (!alive)
            co_return;
    }
    auto chained = waitBounded(waitQueuePersistChain());
    co_await chained;
}

// Switches and detaches run one after another: two quick changes of the
// account never interleave their flush and reset. The restore of the new
// scope runs after its step has left the chain, so a slow store holds no
// later change up: that change leaves the scope, and the restore ends.
QCoro::Task<void> PlayerController::switchPersistenceScope(std::optional<QString> scopeKey)
{
    const auto alive = d->alive.token();
    auto step = d->scopeChain.enqueue([this, alive, scopeKey]() -> QCoro::Task<std::optional<quint64>> {
        if (!alive)
            co_return std::nullopt;
        auto switching = d->switchScopeStep(scopeKey);
        co_return co_await switching;
    });
    const std::optional<quint64> entered = co_await step;
    // If a later change has already entered another scope, its own call does the restore and this
    // one ends.
    if (!entered || !alive || d->disposed || d->scopeEpoch != *entered)
        co_return;
    auto restoring = d->restoreQueueInScope(*entered);
    co_await restoring;
}

QCoro::Task<std::optional<quint64>> PlayerController::Impl::switchScopeStep(std::optional<QString> scopeKey)
{
    const auto alive = this->alive.token();
    // Tested inside the step, after earlier changes have finished, so the comparison uses the key
    // they left behind. The same key again ends here and does not interrupt playback.
    if (disposed || scopeKey == persistenceScopeKey)
        co_return std::nullopt;
    cancelTranscodedSeekRequests();
    {
        // Has to run before the key is replaced: persistResumeSnapshot files the point under the
        // key that is current when it is called.
        auto flushing = flushForScopeChange();
        co_await flushing;
        if (!alive || disposed)
            co_return std::nullopt;
    }
    persistenceScopeKey = scopeKey;
    const quint64 epoch = ++scopeEpoch;
    ++operationGeneration;
    deps.listeningTracker->onPlaybackStopped();
    publish(emptyState());
    markQueueChanged();
    // The wait is bounded, so a backend that does not stop cannot block the change of account.
    auto stopping = waitBounded(runBackendOperation([this]() -> QCoro::Task<void> {
        auto stopping = stopBackend();
        co_await stopping;
    }));
    co_await stopping;
    co_return epoch;
}

// Uses the same chain as switchPersistenceScope, so a detach never overlaps a switch.
QCoro::Task<void> PlayerController::detachSessionRuntime()
{
    const auto alive = d->alive.token();
    auto step = d->scopeChain.enqueue([this, alive]() -> QCoro::Task<void> {
        if (!alive)
            co_return;
        auto detaching = d->detachStep();
        co_await detaching;
    });
    co_await step;
}

// Goes further than a switch: it ends with no key, drops the cached records and the waiting resume
// point, and starts no restore afterwards.
QCoro::Task<void> PlayerController::Impl::detachStep()
{
    const auto alive = this->alive.token();
    if (disposed)
        co_return;
    cancelTranscodedSeekRequests();
    {
        auto flushing = flushForScopeChange();
        co_await flushing;
        if (!alive || disposed)
            co_return;
    }
    persistenceScopeKey.reset();
    ++scopeEpoch;
    // The flush may have timed out and left a point in the slot; it must not be carried past the
    // detach.
    pendingResumeSnapshot.reset();
    ++operationGeneration;
    deps.listeningTracker->onPlaybackStopped();
    trackCache.clear();
    lastResumeBucket = -1;
    publish(emptyState());
    markQueueChanged();
    // Backend work queued for the old account is not waited for.
    backendChain = std::make_unique<AsyncSerialQueue>();
    // Queued only after the chain was replaced, so the stop does not line up behind the old work.
    auto stopping = waitBounded(runBackendOperation([this]() -> QCoro::Task<void> {
        auto stopping = stopBackend();
        co_await stopping;
    }));
    co_await stopping;
}

} // namespace velorune
