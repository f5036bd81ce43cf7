/*
 * Keeps the favourites and playlists of the current scope, applies edits on the device at once and
 * sends them to the server afterwards. An edit is a queued step that loads the stored cache,
 * changes the snapshot, adds an outbox item for a remote scope, saves and then publishes.
 * Synchronisation rounds run beside the queue: they send the outbox oldest first, then rebuild the
 * snapshot from the server's answer and the edits still waiting. m_scope says whose collections
 * are shown and may change during any wait, so code that resumes checks its liveness token first
 * and the scope next.
 */
#include "features/collections/application/collections_controller.h"

#include "core/async/detached.h"
#include "core/diagnostics/diag_log.h"
#include "core/network/api_error.h"
#include "core/util/errors.h"
#include "core/util/text_parse.h"
#include "l10n/app_localizations.h"
#include "features/auth/application/auth_controller.h"
#include "features/collections/data/collections_api.h"
#include "features/collections/data/collections_repository.h"
#include "features/collections/domain/collections_replay.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>

namespace velorune {

namespace {

const QString kModule = QStringLiteral("collections");

// The outbox and the id mappings stay behind in the cache; the published state carries what is
// shown.
CollectionsState stateFor(const CollectionsCache& cache)
{
    return CollectionsState{cache.snapshot.favoriteTrackIds, cache.snapshot.playlists};
}

StateError disposedError()
{
    return StateError(QStringLiteral("The collections controller was disposed."));
}

} // namespace

// Trims the wanted id but compares it with the stored ids as they are; the first match wins.
std::optional<Playlist> CollectionsState::playlistById(const QString& id) const
{
    const QString wanted = trimText(id);
    for (const Playlist& playlist : playlists) {
        if (playlist.id == wanted)
            return playlist;
    }
    return std::nullopt;
}

// Gives the id to use in requests for a playlist known here by its local id.
QString CollectionsPlaylistIds::serverId(const QString& localId) const
{
    return remotePlaylistId(serverIdByLocalId, localId);
}

// An id without a mapping comes back unchanged, so an id the server and the device share needs no
// entry.
QString CollectionsPlaylistIds::localId(const QString& serverId) const
{
    return localIdByServerId.value(serverId, serverId);
}

// One edit as the queue runs it: the action and its trimmed arguments (a new
// playlist's id is made when the edit runs).
struct CollectionsController::Edit {
    CollectionsOutboxAction action;
    QString trackId;
    // Empty for a creation until runEdit fills it in. The edit is held by shared_ptr so that
    // createPlaylist can read the id from the same object afterwards.
    QString playlistId;
    QString playlistName;
};

namespace {

// The snapshot with the edit made; none when the edit changes nothing.
std::optional<CollectionsSnapshot> editedSnapshot(const CollectionsSnapshot& snapshot,
                                                  CollectionsOutboxAction action, const QString& trackId,
                                                  const QString& playlistId, const QString& playlistName)
{
    // A working copy: the snapshot passed in stays as it was, and the changes below go to this
    // list.
    QList<Playlist> playlists = snapshot.playlists;
    // Points into the working copy and is the end iterator when no playlist has the id. Appending
    // or removing entries invalidates it, so the cases that do so no longer use it afterwards.
    const auto first = std::find_if(playlists.begin(), playlists.end(),
                                    [&](const Playlist& playlist) { return playlist.id == playlistId; });
    switch (action) {
    case CollectionsOutboxAction::addFavorite:
        // Adding what is already there counts as no change, which keeps favourites free of
        // duplicates and spares the server a request.
        if (snapshot.favoriteTrackIds.contains(trackId))
            return std::nullopt;
        return snapshot.copyWith({.favoriteTrackIds = snapshot.favoriteTrackIds + QStringList{trackId}});
    case CollectionsOutboxAction::removeFavorite: {
        QStringList favorites = snapshot.favoriteTrackIds;
        // removeAll reports how many entries went; 0 means the track was not a favourite and the
        // edit changes nothing.
        if (favorites.removeAll(trackId) == 0)
            return std::nullopt;
        return snapshot.copyWith({.favoriteTrackIds = favorites});
    }
    case CollectionsOutboxAction::createPlaylist:
        // Names are not compared: two playlists may carry the same name, which is why
        // playlistMadeBefore needs more than the name to tell them apart.
        playlists.append(Playlist{playlistId, playlistName, {}, {}, {}});
        return snapshot.copyWith({.playlists = playlists});
    case CollectionsOutboxAction::addTrackToPlaylist:
        // An unknown playlist and a track already in it are treated alike: nothing to do, rather
        // than an error.
        if (first == playlists.end() || first->trackIds.contains(trackId))
            return std::nullopt;
        *first = first->copyWith({.trackIds = first->trackIds + QStringList{trackId}});
        return snapshot.copyWith({.playlists = playlists});
    case CollectionsOutboxAction::removeTrackFromPlaylist: {
        if (first == playlists.end() || !first->trackIds.contains(trackId))
            return std::nullopt;
        QStringList trackIds = first->trackIds;
        trackIds.removeAll(trackId);
        *first = first->copyWith({.trackIds = trackIds});
        return snapshot.copyWith({.playlists = playlists});
    }
    case CollectionsOutboxAction::deletePlaylist:
        if (first == playlists.end())
            return std::nullopt;
        // Removes by id instead of erasing `first`, so a repeated id would go as well.
        playlists.removeIf([&](const Playlist& playlist) { return playlist.id == playlistId; });
        return snapshot.copyWith({.playlists = playlists});
    case CollectionsOutboxAction::renamePlaylist:
        break; // no edit renames
    }
    return std::nullopt;
}

// Edit uses empty strings for arguments it does not have; outbox items use absent values, which
// later lookups such as the playlist name in reportRefusal depend on.
std::optional<QString> presentOrNone(const QString& value)
{
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}

// Refused for good: a client error other than time-out, conflict and rate limit.
bool isPermanentRefusal(const ApiError& error)
{
    // So 403 and 404 are final, while 409, 429 and 500 are worth another round. An error without a
    // status, where no answer tells what the server thinks, is not final either.
    const std::optional<int> status = error.statusCode();
    return status && *status >= 400 && *status <= 499 && *status != 408 && *status != 409 && *status != 429;
}

// Ends a synchronisation quietly: its scope is no longer the current one.
class ScopeNoLongerCurrent final : public std::exception {
public:
    // syncScope catches this type ahead of its general handler, so an account change is noted as a
    // diagnostic and not logged as a warning.
    const char* what() const noexcept override { return "The collections scope is no longer current."; }
};

// Sends a request whose 404 answer means that what it removes is gone already.
template<class T>
QCoro::Task<void> ignoreMissing(QCoro::Task<T> request)
{
    try {
        co_await request;
    } catch (const ApiError& error) {
        // An error without a status differs from 404 too and is thrown on, so a lost connection is
        // not mistaken for a finished removal.
        if (error.statusCode() != 404)
            throw;
    }
}

} // namespace

CollectionsController::CollectionsController() = default;

CollectionsController::~CollectionsController() = default;

std::shared_ptr<CollectionsRepository> CollectionsController::repository() const
{
    // Read at each use and not watched: a rebuilt repository is picked up by the next call without
    // rebuilding the controller.
    return ref().read(collectionsRepositoryProvider);
}

std::shared_ptr<CollectionsApi> CollectionsController::api() const
{
    return ref().read(collectionsApiProvider);
}

// Build and scopes -----------------------------------------------------------

QCoro::Task<CollectionsState> CollectionsController::build()
{
    // The listeners are in place before the session is read below, so a sign-in or sign-out during
    // the first load is noticed. Auth is listened to, not watched: a change runs switchToSession
    // instead of building the controller anew.
    followApplicationState();
    ref().listen(authControllerProvider, [this](const AsyncValue<AuthState>*, const AsyncValue<AuthState>& next) {
        switchToSession(next.value() ? next.value()->session : std::nullopt);
    });

    // Taken before the first wait. After a wait the controller may be gone, and this token can be
    // asked without touching it.
    const LivenessToken alive = liveness();
    // A copy that shares its result with m_built, so the outcome can still be set when the
    // controller no longer exists.
    SharedOutcome<void> built = m_built;
    // Edits waiting for the first load run only once its state is published.
    const auto settle = [built] {
        // The queued call runs on a later turn of the event loop, after co_return has handed over
        // the state. Setting the outcome directly here would let a waiting edit look at a state
        // not yet published.
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, [built]() mutable { built.setValue(); }, Qt::QueuedConnection);
        } else {
            // Without an application object there is no event loop to post to, so the outcome is
            // set at once. The captured copy is const inside this lambda, hence one more copy.
            SharedOutcome<void> open = built;
            open.setValue();
        }
    };
    try {
        const AsyncValue<AuthState> auth = ref().read(authControllerProvider);
        const std::optional<AuthSession> session = auth.value() ? auth.value()->session : std::nullopt;
        // No auth value yet counts as signed out; the listener above moves to the account once the
        // session arrives.
        m_scope = session ? CollectionsScope::fromSession(*session) : CollectionsScope::signedOut();
        // Kept apart from m_scope, which switchToSession may replace while the cache is loading.
        const CollectionsScope scope = m_scope;
        auto loading = repository()->load(scope);
        const CollectionsCache cache = co_await loading;
        if (!alive)
            throw disposedError();
        // An account switch meanwhile publishes its own state once this one is out.
        const bool current = scope == m_scope;
        // After a switch these mappings belong to the former account, and m_mappings was already
        // cleared for the new one.
        if (current)
            m_mappings = cache.playlistIdMappings;
        // Uses m_scope and not the loaded scope, so a switch made meanwhile leads to a round for
        // the new account. The round itself waits for this build to settle.
        if (m_scope.isRemote)
            scheduleSync(m_scope);
        settle();
        // The cache of a scope left meanwhile is not shown: the empty state goes out, and the step
        // queued by switchToSession publishes the right one next.
        co_return current ? stateFor(cache) : CollectionsState{};
    } catch (...) {
        // Needed on failure too: edits, switches and rounds wait for this outcome and would
        // otherwise hang. It uses nothing but its own copy, so it also works after the controller
        // is gone.
        settle();
        throw;
    }
}

// Ends once the first build has settled, whether it succeeded or failed, so a caller that needs a
// loaded state must look at state() itself. The local copy lets the wait outlive the controller;
// callers check their token afterwards.
QCoro::Task<void> CollectionsController::waitForBuild()
{
    const SharedOutcome<void> built = m_built;
    co_await built.wait();
}

void CollectionsController::switchToSession(std::optional<AuthSession> session)
{
    // Keeps its default value when fromSession throws, and the switch goes on with that.
    CollectionsScope scope;
    try {
        scope = session ? CollectionsScope::fromSession(*session) : CollectionsScope::signedOut();
    } catch (...) {
        // Nobody's collections rather than another account's.
        DiagLog::warn(kModule, QStringLiteral("fallback_after_error"),
                      {.error = DiagLog::errorText(std::current_exception())});
    }
    // An auth change that leads to an equal scope leaves the shown state and the mappings alone.
    if (scope == m_scope)
        return;
    // Done at once and outside the queue: a round running for the former account meets the new
    // scope at its next check before a request, and the former account's lists leave the screen
    // before the new ones are loaded.
    m_scope = scope;
    m_mappings.clear();
    setData(CollectionsState{});

    const LivenessToken alive = liveness();
    // Queued behind the edits already accepted, so the load sees what they saved instead of racing
    // with them.
    auto switching = m_queue.enqueue([this, alive, scope]() -> QCoro::Task<void> {
        // A step may start after the controller is gone: nothing of it is touched then.
        if (!alive)
            co_return;
        auto waiting = waitForBuild();
        co_await waiting;
        if (!alive)
            co_return;
        try {
            auto loading = repository()->load(scope);
            const CollectionsCache cache = co_await loading;
            if (!alive)
                co_return;
            // The scope may have moved on during the load, for instance on two quick switches;
            // then the later switch's own step publishes.
            if (scope == m_scope)
                publish(cache);
        } catch (...) {
            DiagLog::warn(kModule, QStringLiteral("fallback_after_error"),
                          {.error = DiagLog::errorText(std::current_exception())});
            // After a failed load the state stays empty and this switch requests no
            // synchronisation.
            co_return;
        }
        // The synchronisation waits for the server outside the queue.
        if (scope == m_scope)
            scheduleSync(scope);
    });
    runDetached(std::move(switching), QStringLiteral("collections account switch"));
}

// Replaces mappings and state together, so playlistIds() matches the playlists on show.
void CollectionsController::publish(const CollectionsCache& cache)
{
    m_mappings = cache.playlistIdMappings;
    setData(stateFor(cache));
}

// Called from queued steps, between a load and the end of the step, so no other step can change
// the stored cache in between. The arguments are taken by value because the coroutine outlives the
// call expression.
QCoro::Task<void> CollectionsController::commit(CollectionsScope scope, CollectionsCache cache)
{
    const LivenessToken alive = liveness();
    if (!alive)
        throw disposedError();
    // Saved first, shown second: if saving throws, the published state is still the stored one.
    auto saving = repository()->save(scope, cache);
    co_await saving;
    // The save counts for `scope` even after an account switch; showing it would put one account's
    // lists in front of another.
    if (alive && scope == m_scope)
        publish(cache);
}

CollectionsPlaylistIds CollectionsController::playlistIds() const
{
    // Both directions come from the same map, so they cannot disagree.
    return CollectionsPlaylistIds{m_mappings, localPlaylistIdsByRemoteId(m_mappings)};
}

// Application state ------------------------------------------------------------

void CollectionsController::followApplicationState()
{
    // Null in a program without a GUI application; then there is no activation to follow and
    // synchronisation is requested by the other paths alone.
    auto* const application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // m_lifecycle doubles as the mark that the connection exists, so a repeated call does not
    // connect twice.
    if (m_lifecycle || !application)
        return;
    // Serves as the context of the connection: destroying it disconnects the lambda, which holds a
    // bare `this`.
    m_lifecycle = std::make_unique<QObject>();
    m_applicationState = application->applicationState();
    // A controller built while the application is active has seen its start already. Built before
    // that, it sees inactive to active as the start, then active to inactive is ignored, and the
    // next change to active is the first that synchronises.
    m_hasBeenActive = m_applicationState == Qt::ApplicationActive;
    QObject::connect(application, &QGuiApplication::applicationStateChanged, m_lifecycle.get(),
                     [this](Qt::ApplicationState state) {
                         // Remembered on each change, before the early returns, or the next
                         // comparison would use an outdated state.
                         const Qt::ApplicationState previous = m_applicationState;
                         m_applicationState = state;
                         if (state != Qt::ApplicationActive || previous == Qt::ApplicationActive)
                             return;
                         // Becoming active the first time is the start, not a return.
                         if (!m_hasBeenActive) {
                             m_hasBeenActive = true;
                             return;
                         }
                         didChangeAppLifecycleState(state);
                     });
    // Runs when the provider's build is disposed, which ends the connection; the next build makes
    // a new one.
    ref().onDispose([this] { m_lifecycle.reset(); });
}

// Coming back to the application is the moment to fetch what other devices changed; a scope that
// is not remote has no server to ask.
void CollectionsController::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive && m_scope.isRemote)
        scheduleSync(m_scope);
}

// Edits ----------------------------------------------------------------------

QCoro::Task<bool> CollectionsController::addFavoriteTrack(const QString& trackId)
{
    // Not a coroutine itself, so the argument is checked during the call, before anything enters
    // the queue. The task gives false when the track was a favourite already.
    return enqueueEdit(std::make_shared<Edit>(Edit{CollectionsOutboxAction::addFavorite,
                                                   requireCollectionsValue(trackId, QStringLiteral("trackId")),
                                                   {}, {}}));
}

QCoro::Task<bool> CollectionsController::removeFavoriteTrack(const QString& trackId)
{
    // Gives false when the track was no favourite; no request is then queued either.
    return enqueueEdit(std::make_shared<Edit>(Edit{CollectionsOutboxAction::removeFavorite,
                                                   requireCollectionsValue(trackId, QStringLiteral("trackId")),
                                                   {}, {}}));
}

QCoro::Task<Playlist> CollectionsController::createPlaylist(const QString& name)
{
    const auto edit = std::make_shared<Edit>(
        Edit{CollectionsOutboxAction::createPlaylist, {}, {}, requireCollectionsValue(name, QStringLiteral("name"))});
    // A lambda without captures: its parameters are copied into the coroutine's frame, while
    // captures would vanish with the temporary lambda at the first wait. After the edit has run,
    // `created` holds the id runEdit gave it, which is why the result is built this late.
    return [](std::shared_ptr<Edit> created, QCoro::Task<bool> editing) -> QCoro::Task<Playlist> {
        co_await editing;
        co_return Playlist{created->playlistId, created->playlistName, {}, {}, {}};
    }(edit, enqueueEdit(edit));
}

QCoro::Task<bool> CollectionsController::addTrackToPlaylist(const QString& playlistId, const QString& trackId)
{
    // Both values are checked before queueing, the playlist's first.
    const QString playlist = requireCollectionsValue(playlistId, QStringLiteral("playlistId"));
    const QString track = requireCollectionsValue(trackId, QStringLiteral("trackId"));
    return enqueueEdit(
        std::make_shared<Edit>(Edit{CollectionsOutboxAction::addTrackToPlaylist, track, playlist, {}}));
}

QCoro::Task<bool> CollectionsController::removeTrackFromPlaylist(const QString& playlistId, const QString& trackId)
{
    const QString playlist = requireCollectionsValue(playlistId, QStringLiteral("playlistId"));
    const QString track = requireCollectionsValue(trackId, QStringLiteral("trackId"));
    return enqueueEdit(
        std::make_shared<Edit>(Edit{CollectionsOutboxAction::removeTrackFromPlaylist, track, playlist, {}}));
}

QCoro::Task<bool> CollectionsController::deletePlaylist(const QString& playlistId)
{
    // Callers name a playlist by its local id; the server's id is looked up when the deletion is
    // sent.
    return enqueueEdit(std::make_shared<Edit>(Edit{CollectionsOutboxAction::deletePlaylist, {},
                                                   requireCollectionsValue(playlistId, QStringLiteral("playlistId")),
                                                   {}}));
}

QCoro::Task<bool> CollectionsController::enqueueEdit(std::shared_ptr<Edit> edit)
{
    // Taken when the edit is accepted. The step may start much later, and it must test the token
    // before it uses `this`.
    const LivenessToken alive = liveness();
    return m_queue.enqueue([this, alive, edit]() -> QCoro::Task<bool> {
        // Throws instead of returning false, which would tell the caller that the edit was done
        // and changed nothing.
        if (!alive)
            throw disposedError();
        auto running = runEdit(edit);
        co_return co_await running;
    });
}

QCoro::Task<bool> CollectionsController::runEdit(std::shared_ptr<Edit> edit)
{
    const LivenessToken alive = liveness();
    // An edit accepted during the first load waits here, and with it the steps queued behind it.
    auto waiting = waitForBuild();
    co_await waiting;
    if (!alive)
        throw disposedError();
    const AsyncValue<CollectionsState> current = state();
    // If the first load failed, the edit fails with the same error and nothing is written.
    if (current.kind() == AsyncValue<CollectionsState>::Kind::Error)
        std::rethrow_exception(current.error());

    // The account is the one current when the edit runs, not when it was accepted. From here on
    // the copy is used, so a switch during a wait does not redirect the edit.
    const CollectionsScope scope = m_scope;
    const std::shared_ptr<CollectionsRepository> store = repository();
    auto loading = store->load(scope);
    // Starts from the stored cache because the published state has neither the outbox nor the
    // mappings, and both must survive the save.
    const CollectionsCache cache = co_await loading;
    if (!alive)
        throw disposedError();
    // Written into the shared edit, where createPlaylist picks it up once the task ends.
    if (edit->action == CollectionsOutboxAction::createPlaylist)
        edit->playlistId = store->createPlaylistId();
    const std::optional<CollectionsSnapshot> snapshot =
        editedSnapshot(cache.snapshot, edit->action, edit->trackId, edit->playlistId, edit->playlistName);
    // An edit without effect ends here: no save, no outbox item and no synchronisation.
    if (!snapshot)
        co_return false;

    CollectionsCache next = cache.copyWith({.snapshot = *snapshot});
    // In a scope that is not remote the snapshot itself is the final record, so no item is kept
    // for sending.
    if (scope.isRemote) {
        const Instant now = Instant::now();
        // Marking and removal find an item by this id, so it has to differ between items; the
        // generated part separates edits made in the same microsecond.
        next.outbox.append(CollectionsOutboxItem{
            QStringLiteral("outbox_%1_%2").arg(now.microsecondsSinceEpoch).arg(store->createPlaylistId()),
            edit->action, now, presentOrNone(edit->trackId), presentOrNone(edit->playlistId),
            presentOrNone(edit->playlistName)});
    }
    // The changed snapshot and its outbox item are in one cache and saved together, so a visible
    // edit does not lose its pending request.
    auto committing = commit(scope, next);
    co_await committing;
    if (alive)
        scheduleSync(scope);
    // True means stored on the device. The server's answer comes later, and a refusal is reported
    // through collectionsRefusedEditProvider.
    co_return true;
}

// Synchronisation --------------------------------------------------------------

void CollectionsController::scheduleSync(const CollectionsScope& scope)
{
    if (scope.isRemote)
        requestSync();
}

// Joins the round that has not begun yet, or opens one. A request made during a running round gets
// the following round, because the running one may have read the outbox before the caller's edit.
// Three requests during one round therefore cause one more round, not three.
SharedOutcome<void> CollectionsController::requestSync()
{
    if (!m_nextSyncRound)
        m_nextSyncRound = SharedOutcome<void>();
    // Copied before the runner starts: a QCoro task runs at once up to its first suspension, and
    // the runner empties m_nextSyncRound in that stretch.
    const SharedOutcome<void> round = *m_nextSyncRound;
    if (!m_syncRunning) {
        // Set before the start for the same reason, so a request made from within the runner does
        // not start a second one.
        m_syncRunning = true;
        runDetached(runSyncRounds(), QStringLiteral("collections sync"));
    }
    return round;
}

QCoro::Task<void> CollectionsController::runSyncRounds()
{
    const LivenessToken alive = liveness();
    // Started from inside a queued step or a caller: begin from the event loop.
    std::optional<SharedOutcome<void>> round;
    while (alive && m_nextSyncRound) {
        round = *m_nextSyncRound;
        // From here on a new request opens a new round instead of joining this one.
        m_nextSyncRound.reset();
        auto running = syncScope(m_scope);
        co_await running;
        // Waiters are released even when the round failed, since syncScope logs errors and does
        // not pass them on.
        round->setValue();
        round.reset();
    }
    if (!alive) {
        // The waiters must not hang on a controller that is gone.
        if (round)
            round->setValue();
        co_return;
    }
    // Nothing suspends between the loop's last test and this line, so no request can slip in and
    // be left without a runner.
    m_syncRunning = false;
}

QCoro::Task<void> CollectionsController::sync()
{
    // Outside a remote scope there is nothing to wait for, and an outcome that is already set
    // stands in for the round.
    const SharedOutcome<void> round = m_scope.isRemote ? requestSync() : [] {
        SharedOutcome<void> done;
        done.setValue();
        return done;
    }();
    // Ends with the round; the caller learns that the attempt is over, not whether it succeeded.
    co_await round.wait();
}

void CollectionsController::requireCurrent(const LivenessToken& alive, const CollectionsScope& scope) const
{
    // Nothing of the controller is touched once it is gone.
    if (!alive || scope != m_scope)
        throw ScopeNoLongerCurrent();
}

QCoro::Task<void> CollectionsController::syncScope(CollectionsScope scope)
{
    const LivenessToken alive = liveness();
    auto waiting = waitForBuild();
    co_await waiting;
    // Checked after the wait, because the account may have changed while the first build was
    // loading.
    if (!alive || !scope.isRemote || scope != m_scope)
        co_return;
    try {
        auto running = runSync(scope);
        co_await running;
    } catch (const ScopeNoLongerCurrent&) {
        // Another account is signed in now: its own synchronisation sends what it has.
        DiagLog::diagnostic(kModule, QStringLiteral("sync_stopped_after_account_change"));
    } catch (...) {
        // The round ends, but items not confirmed are still in the stored outbox, and the next
        // round begins with them.
        DiagLog::warn(kModule, QStringLiteral("fallback_after_error"),
                      {.error = DiagLog::errorText(std::current_exception())});
    }
}

// Gives `change` the cache as stored at that moment and returns what was committed. It must be
// awaited from outside the queue: a queued step that waited for it would wait for a step that
// cannot start before its own end.
QCoro::Task<CollectionsCache> CollectionsController::changeCache(
    CollectionsScope scope, std::function<CollectionsCache(CollectionsCache)> change)
{
    const LivenessToken alive = liveness();
    return m_queue.enqueue([this, alive, scope, change = std::move(change)]() -> QCoro::Task<CollectionsCache> {
        // Not the disposed error that edits get: callers here are synchronisation code, which ends
        // quietly on this type.
        if (!alive)
            throw ScopeNoLongerCurrent();
        auto loading = repository()->load(scope);
        const CollectionsCache stored = co_await loading;
        if (!alive)
            throw ScopeNoLongerCurrent();
        // Runs without a wait inside the step and works on the value passed in, so it should not
        // rely on a copy read earlier by the round.
        CollectionsCache next = change(stored);
        auto committing = commit(scope, next);
        co_await committing;
        co_return next;
    });
}

// Fetches the server's collections and makes them, with the waiting edits replayed on top, the
// stored and shown snapshot. The result is the server's own snapshot under its own ids; the
// updated cache goes out through the pointer, which must stay valid until the task ends.
QCoro::Task<CollectionsSnapshot> CollectionsController::rebase(CollectionsScope scope, CollectionsCache* cache)
{
    const LivenessToken alive = liveness();
    requireCurrent(alive, scope);
    auto fetching = api()->fetchCollections(scope);
    const CollectionsSnapshot remote = co_await fetching;
    if (!alive)
        throw ScopeNoLongerCurrent();
    // Edits made while the answer travelled are in the stored outbox.
    auto changing = changeCache(scope, [remote](CollectionsCache stored) {
        // The ids are translated before the replay, because outbox items name playlists by their
        // local ids. Mappings and outbox come from the stored cache, not from the round's older
        // copy.
        const CollectionsSnapshot shown =
            applyOutbox(mapRemotePlaylistIds(remote, stored.playlistIdMappings), stored.outbox);
        return stored.copyWith({.snapshot = shown});
    });
    *cache = co_await changing;
    co_return remote;
}

namespace {

// The outbox without the item of that id.
QList<CollectionsOutboxItem> withoutItem(QList<CollectionsOutboxItem> outbox, const QString& id)
{
    // An id that is not there leaves the list as it was.
    outbox.removeIf([&](const CollectionsOutboxItem& item) { return item.id == id; });
    return outbox;
}

// A playlist the server made for an earlier sending of this creation whose
// answer was lost: the one under the local id when the server kept it, else
// the unmapped one of that name made closest to the first sending that was
// not there before it. Nothing for a creation never sent: a new playlist of
// a name already in use (one this device deleted, another device's) is
// another playlist.
std::optional<QString> playlistMadeBefore(const CollectionsSnapshot& remote, const CollectionsOutboxItem& item,
                                          const PlaylistIdMappings& mappings)
{
    if (!item.sentAt)
        return std::nullopt;
    const QString localId = item.playlistId.value_or(QString());
    // Server ids that already belong to a local playlist; giving one of them out again would tie
    // two local playlists to the same server playlist.
    QSet<QString> mapped;
    for (auto it = mappings.cbegin(); it != mappings.cend(); ++it)
        mapped.insert(it.value());
    // The exact id is tried first, as it needs no guess by name or time.
    for (const Playlist& playlist : remote.playlists) {
        if (playlist.id == localId && !mapped.contains(playlist.id))
            return playlist.id;
    }
    // Clocks of the device and the server may differ by a few minutes.
    constexpr qint64 kSkew = qint64(10) * 60 * 1000 * 1000;
    std::optional<QString> best;
    qint64 bestDistance = 0;
    for (const Playlist& playlist : remote.playlists) {
        if (playlist.name != item.playlistName || mapped.contains(playlist.id)
            || item.namesakesBefore.contains(playlist.id))
            continue;
        // Without a creation time the playlist is taken as made at the moment of sending: it
        // passes the time test with distance 0.
        const qint64 made = playlist.createdAt ? playlist.createdAt->microsecondsSinceEpoch
                                               : item.sentAt->microsecondsSinceEpoch;
        // Sent at 12:00, a playlist made at 11:45 is too old for the ten minutes of skew, while
        // 11:55 still counts. There is no upper limit: one made at 12:30 is a candidate too, but
        // at 30 minutes it loses to the one 5 minutes away.
        if (made < item.sentAt->microsecondsSinceEpoch - kSkew)
            continue;
        const qint64 distance = std::abs(made - item.sentAt->microsecondsSinceEpoch);
        // Strictly smaller, so among equal distances the first in the server's order is kept.
        if (!best || distance < bestDistance) {
            best = playlist.id;
            bestDistance = distance;
        }
    }
    return best;
}

// The ids of the server's playlists of that name.
QStringList playlistsNamed(const CollectionsSnapshot& remote, const std::optional<QString>& name)
{
    // Stays empty for an item without a name; names must match exactly.
    QStringList ids;
    for (const Playlist& playlist : remote.playlists) {
        if (name && playlist.name == *name)
            ids.append(playlist.id);
    }
    return ids;
}

// The server's snapshot once it has taken an item: the item replayed under
// the server's ids (a deletion's from before it was sent, a creation's from
// its answer). A creation marked later in the round then sees the names as
// the server holds them, a playlist just renamed to its name included.
CollectionsSnapshot withItemTaken(const CollectionsSnapshot& remote, CollectionsOutboxItem item,
                                  const PlaylistIdMappings& before, const PlaylistIdMappings& after)
{
    // Favourite edits carry no playlist id and are replayed as they are.
    if (item.playlistId)
        item.playlistId = after.value(*item.playlistId, remotePlaylistId(before, *item.playlistId));
    return applyOutbox(remote, {item});
}

} // namespace

QCoro::Task<void> CollectionsController::runSync(CollectionsScope scope)
{
    // Requests run outside the queue; each change of the stored cache is one
    // queued read-change-commit, so edits made meanwhile are kept. After every
    // wait: stop unless this controller is still there (commits are stored for
    // `scope` whatever is current); before every request: stop unless `scope`
    // is still the current one.
    const LivenessToken alive = liveness();
    // Weaker than requireCurrent on purpose. Once a request has been answered, its result must be
    // stored for `scope` even if the account has changed; otherwise a playlist just created would
    // lose its mapping. The next requireCurrent then ends the round.
    const auto ensureAlive = [&alive] {
        if (!alive)
            throw ScopeNoLongerCurrent();
    };
    // Read through the queue, so edits accepted before this point are already in the outbox.
    auto loading = m_queue.enqueue([this, scope]() -> QCoro::Task<CollectionsCache> {
        auto reading = repository()->load(scope);
        co_return co_await reading;
    });
    CollectionsCache cache = co_await loading;
    ensureAlive();

    // Done ahead of the first rebase, so the server's answer can already contain what was
    // imported.
    if (!cache.legacyImported) {
        if (cache.legacyImportSnapshot && !cache.legacyImportSnapshot->isEmpty()) {
            requireCurrent(alive, scope);
            auto importing = api()->importCollections(scope, *cache.legacyImportSnapshot);
            co_await importing;
            ensureAlive();
        }
        // Marked after the import has been answered: a failed import throws before this line and
        // is tried again in the next round. With nothing to import, the mark is set all the same
        // and this block is skipped from then on.
        auto marking = changeCache(scope, [](CollectionsCache stored) {
            return stored.copyWith({.legacyImported = true, .clearLegacyImportSnapshot = true});
        });
        cache = co_await marking;
        ensureAlive();
    }

    // `remote` is needed before anything is sent, since creations compare their name with the
    // playlists on the server.
    auto rebasing = rebase(scope, &cache);
    CollectionsSnapshot remote = co_await rebasing;
    ensureAlive();

    // Takes the oldest item each time, as later ones may build on it: a playlist must be created,
    // and its mapping known, before tracks go into it. Edits made during the round are sent as
    // well, because each cache change returns the outbox as stored.
    while (!cache.outbox.isEmpty()) {
        // As it was before this attempt: only a creation sent before looks
        // for what an earlier sending made.
        const CollectionsOutboxItem item = cache.outbox.first();
        requireCurrent(alive, scope);
        if (item.action == CollectionsOutboxAction::createPlaylist && !item.sentAt) {
            // Marked before it leaves, with the playlists of its name already
            // there: a lost answer is then looked for among the others, not
            // sent again.
            CollectionsOutboxItem marked = item;
            // `item` itself stays without a time, so pushOutboxItem sends this first attempt
            // without searching for an earlier result.
            marked.sentAt = Instant::now();
            marked.namesakesBefore = playlistsNamed(remote, item.playlistName);
            // Looked up by id in the stored outbox, because edits may have been appended since
            // `cache` was read.
            auto marking = changeCache(scope, [marked](CollectionsCache stored) {
                for (CollectionsOutboxItem& kept : stored.outbox) {
                    if (kept.id == marked.id) {
                        kept.sentAt = marked.sentAt;
                        kept.namesakesBefore = marked.namesakesBefore;
                    }
                }
                return stored;
            });
            cache = co_await marking;
            ensureAlive();
            // Saving the mark was another wait, so the account is checked again right before the
            // request.
            requireCurrent(alive, scope);
        }
        // After the try block exactly one of the two is set; other failures have left the
        // function.
        std::optional<PlaylistIdMappings> sent;
        std::optional<int> refusal;
        try {
            auto pushing = pushOutboxItem(scope, cache, item, remote);
            sent = co_await pushing;
        } catch (const ApiError& error) {
            // A time-out, a conflict or a server error ends the round with the item still first in
            // the outbox, so the order of edits is kept for the next attempt.
            if (!isPermanentRefusal(error))
                throw;
            // The test above requires a status, so the fallback value is not reached.
            refusal = error.statusCode().value_or(0);
        }
        ensureAlive();
        if (sent) {
            const PlaylistIdMappings mappings = *sent;
            // Must come before `cache` is replaced below: a deletion finds its server id in the
            // mappings from before the sending.
            remote = withItemTaken(remote, item, cache.playlistIdMappings, mappings);
            // The item goes and the mappings arrive in one commit, so a creation is not stored as
            // done without its server id. Replacing the mappings whole is possible because edits
            // leave them alone and rounds run one after another.
            auto removing = changeCache(scope, [mappings, id = item.id](CollectionsCache stored) {
                return stored.copyWith({.outbox = withoutItem(stored.outbox, id), .playlistIdMappings = mappings});
            });
            cache = co_await removing;
            ensureAlive();
            continue;
        }
        // Refused for good: the edit is dropped, the user told, and the view
        // goes back to the server's.
        reportRefusal(item, cache, remote, *refusal);
        // Dropped before the refetch, or the rebase would replay the refused edit onto the new
        // snapshot. The report comes earlier still, while `cache` shows the playlist as the user
        // saw it.
        auto dropping = changeCache(scope, [id = item.id](CollectionsCache stored) {
            return stored.copyWith({.outbox = withoutItem(stored.outbox, id)});
        });
        cache = co_await dropping;
        ensureAlive();
        auto refetching = rebase(scope, &cache);
        // Also refreshes the list of names that later creations in this round are compared with.
        remote = co_await refetching;
        ensureAlive();
    }

    // Sending alone does not renew the stored snapshot; this last fetch brings in the server's
    // view, changes from other devices included.
    auto finishing = rebase(scope, &cache);
    co_await finishing;
}

// Sends one item and returns the mappings as they are after it, without storing them; runSync
// commits them together with the item's removal.
QCoro::Task<PlaylistIdMappings> CollectionsController::pushOutboxItem(CollectionsScope scope, CollectionsCache cache,
                                                                      CollectionsOutboxItem item,
                                                                      CollectionsSnapshot remote)
{
    // Held in a local so the client lives through the request, whatever happens to the controller
    // during the wait.
    const std::shared_ptr<CollectionsApi> client = api();
    PlaylistIdMappings mappings = cache.playlistIdMappings;
    switch (item.action) {
    case CollectionsOutboxAction::addFavorite: {
        auto sending = client->addFavoriteTrack(scope, requireOutboxField(item.trackId));
        co_await sending;
        break;
    }
    case CollectionsOutboxAction::removeFavorite: {
        // A track that is no longer a favourite on the server is the wanted result, so 404 counts
        // as success.
        auto sending = ignoreMissing(client->removeFavoriteTrack(scope, requireOutboxField(item.trackId)));
        co_await sending;
        break;
    }
    case CollectionsOutboxAction::createPlaylist: {
        const QString playlistId = requireOutboxField(item.playlistId);
        const QString name = requireOutboxField(item.playlistName);
        if (const std::optional<QString> made = playlistMadeBefore(remote, item, mappings)) {
            DiagLog::diagnostic(kModule, QStringLiteral("created_playlist_found"),
                                {{QStringLiteral("playlistId"), *made}});
            // The earlier request did its work and only its answer was lost, so recording the
            // mapping finishes the item without a second request.
            mappings.insert(playlistId, *made);
            break;
        }
        auto sending = client->createPlaylist(scope, playlistId, name);
        const Playlist created = co_await sending;
        // The server may answer with an id of its own. If the local id is L and the answer S,
        // later items for L are sent to S.
        mappings.insert(playlistId, created.id);
        break;
    }
    case CollectionsOutboxAction::renamePlaylist: {
        // Edits queue no renames; an item of this kind is sent when the stored outbox holds one.
        const QString playlistId = requireOutboxField(item.playlistId);
        auto sending = client->renamePlaylist(scope, remotePlaylistId(mappings, playlistId),
                                              requireOutboxField(item.playlistName));
        co_await sending;
        break;
    }
    case CollectionsOutboxAction::deletePlaylist: {
        const QString playlistId = requireOutboxField(item.playlistId);
        auto sending = ignoreMissing(client->deletePlaylist(scope, remotePlaylistId(mappings, playlistId)));
        co_await sending;
        // Removed after a 404 as well, since the playlist is gone either way. This is the local
        // copy; the caller's cache still has the old entry for the replay.
        mappings.remove(playlistId);
        break;
    }
    case CollectionsOutboxAction::addTrackToPlaylist: {
        const QString playlistId = requireOutboxField(item.playlistId);
        // Here a 404 is not ignored: it counts as a permanent refusal, so the edit is dropped and
        // the user is told.
        auto sending = client->addTrackToPlaylist(scope, remotePlaylistId(mappings, playlistId),
                                                  requireOutboxField(item.trackId));
        co_await sending;
        break;
    }
    case CollectionsOutboxAction::removeTrackFromPlaylist: {
        const QString playlistId = requireOutboxField(item.playlistId);
        // A 404 is accepted, as a missing playlist or track leaves nothing to remove.
        auto sending = ignoreMissing(client->removeTrackFromPlaylist(scope, remotePlaylistId(mappings, playlistId),
                                                                     requireOutboxField(item.trackId)));
        co_await sending;
        break;
    }
    }
    co_return mappings;
}

void CollectionsController::reportRefusal(const CollectionsOutboxItem& item, const CollectionsCache& cache,
                                          const CollectionsSnapshot& remote, int status)
{
    // The playlist's name as the item, the server or this device knows it.
    QString playlistName = item.playlistName.value_or(QString());
    // Track edits and deletions are stored without a name, so it is looked up, first in the
    // server's snapshot under the server's id and then on the device under the local one. It stays
    // empty when neither has the playlist.
    if (playlistName.isEmpty() && item.playlistId) {
        const QString serverId = remotePlaylistId(cache.playlistIdMappings, *item.playlistId);
        for (const Playlist& playlist : remote.playlists) {
            if (playlist.id == serverId && playlistName.isEmpty())
                playlistName = playlist.name;
        }
        // The cache passed in still has the refused item's effects, so a playlist whose deletion
        // was refused is not found here, only on the server.
        const std::optional<Playlist> shown = stateFor(cache).playlistById(*item.playlistId);
        if (playlistName.isEmpty() && shown)
            playlistName = shown->name;
    }
    DiagLog::warn(kModule, QStringLiteral("edit_refused"),
                  {.fields = {{QStringLiteral("action"), collectionsOutboxActionName(item.action)},
                              {QStringLiteral("status"), status},
                              {QStringLiteral("trackId"), item.trackId.value_or(QString())},
                              {QStringLiteral("playlistId"), item.playlistId.value_or(QString())}}});
    const std::shared_ptr<StateController<CollectionsRefusedEdit>> refusals =
        ref().read(collectionsRefusedEditProvider.notifier());
    // Read for its sequence number. Counting up makes a report differ from the one before, even
    // when the same edit is refused twice with the same status.
    const CollectionsRefusedEdit previous = refusals->state();
    refusals->setState(CollectionsRefusedEdit{previous.sequence + 1, item.action, playlistName, status});
}

// Providers ------------------------------------------------------------------

const AsyncNotifierProvider<CollectionsController> collectionsControllerProvider(
    QStringLiteral("collectionsControllerProvider"));

// Starts with a default value, which stands for no refusal so far; a listener should react to
// changes and not to this first value.
const StateProvider<CollectionsRefusedEdit> collectionsRefusedEditProvider(
    QStringLiteral("collectionsRefusedEditProvider"), [](Ref&) { return CollectionsRefusedEdit{}; });

QString CollectionsRefusedEdit::text() const
{
    // The wording is looked up when the text is asked for, so the stored refusal carries data and
    // no finished sentence.
    const AppLocalizations& l10n = AppLocalizations::of();
    QString what;
    // The favourite cases have no name to insert; the others put in the playlist's name, which can
    // be empty.
    switch (action) {
    case CollectionsOutboxAction::addFavorite:
        what = l10n.text(u"collections.refused.addFavorite");
        break;
    case CollectionsOutboxAction::removeFavorite:
        what = l10n.text(u"collections.refused.removeFavorite");
        break;
    case CollectionsOutboxAction::createPlaylist:
        what = l10n.text(u"collections.refused.createPlaylist").arg(playlistName);
        break;
    case CollectionsOutboxAction::renamePlaylist:
        what = l10n.text(u"collections.refused.renamePlaylist").arg(playlistName);
        break;
    case CollectionsOutboxAction::deletePlaylist:
        what = l10n.text(u"collections.refused.deletePlaylist").arg(playlistName);
        break;
    case CollectionsOutboxAction::addTrackToPlaylist:
        what = l10n.text(u"collections.refused.addTrackToPlaylist").arg(playlistName);
        break;
    case CollectionsOutboxAction::removeTrackFromPlaylist:
        what = l10n.text(u"collections.refused.removeTrackFromPlaylist").arg(playlistName);
        break;
    }
    return l10n.text(u"collections.refused").arg(what).arg(status);
}

namespace {

// Null while nothing is loaded and also in an error state that still holds an earlier value. The
// pointer leads into the argument, so the caller must keep that object alive while using it.
const CollectionsState* loadedState(const AsyncValue<CollectionsState>& state)
{
    return state.hasError() ? nullptr : state.value();
}

} // namespace

const Provider<QSet<QString>> favoriteTrackIdsProvider(QStringLiteral("favoriteTrackIdsProvider"), [](Ref& ref) {
    // Kept in a named local because `loaded` points into it.
    const AsyncValue<CollectionsState> state = ref.watch(collectionsControllerProvider);
    const CollectionsState* loaded = loadedState(state);
    // Built as a set because isFavoriteTrackProvider asks it once per watched track; the order of
    // the favourites is lost here and must be taken from the state.
    return loaded ? QSet<QString>(loaded->favoriteTrackIds.cbegin(), loaded->favoriteTrackIds.cend())
                  : QSet<QString>();
});

// Narrows the set to one yes or no per track, so a widget can watch its own track. The id is
// trimmed as edits trim theirs.
const ProviderFamily<Provider<bool>, QString> isFavoriteTrackProvider = Provider<bool>::autoDisposeFamily<QString>(
    QStringLiteral("isFavoriteTrackProvider"),
    [](Ref& ref, const QString& id) { return ref.watch(favoriteTrackIdsProvider).contains(trimText(id)); });

const Provider<QList<Playlist>> playlistsProvider(QStringLiteral("playlistsProvider"), [](Ref& ref) {
    const AsyncValue<CollectionsState> state = ref.watch(collectionsControllerProvider);
    const CollectionsState* loaded = loadedState(state);
    // Loading and failure both look like no playlists here; a page that must tell them apart
    // watches the controller's provider.
    return loaded ? loaded->playlists : QList<Playlist>();
});

const ProviderFamily<Provider<std::optional<Playlist>>, QString> playlistByIdProvider =
    Provider<std::optional<Playlist>>::autoDisposeFamily<QString>(
        QStringLiteral("playlistByIdProvider"), [](Ref& ref, const QString& id) -> std::optional<Playlist> {
            // The same rule as CollectionsState::playlistById, applied to the published list, so a
            // failed state gives none for any id.
            const QString wanted = trimText(id);
            for (const Playlist& playlist : ref.watch(playlistsProvider)) {
                if (playlist.id == wanted)
                    return playlist;
            }
            return std::nullopt;
        });

} // namespace velorune
