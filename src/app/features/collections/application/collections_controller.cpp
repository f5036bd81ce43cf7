#include "features/collections/application/collections_controller.h"

#include "core/async/detached.h"
#include "core/diagnostics/diag_log.h"
#include "core/network/api_error.h"
#include "core/util/errors.h"
#include "core/util/text_parse.h"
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

CollectionsState stateFor(const CollectionsCache& cache)
{
    return CollectionsState{cache.snapshot.favoriteTrackIds, cache.snapshot.playlists};
}

StateError disposedError()
{
    return StateError(QStringLiteral("The collections controller was disposed."));
}

} // namespace

std::optional<Playlist> CollectionsState::playlistById(const QString& id) const
{
    const QString wanted = trimText(id);
    for (const Playlist& playlist : playlists) {
        if (playlist.id == wanted)
            return playlist;
    }
    return std::nullopt;
}

QString CollectionsPlaylistIds::serverId(const QString& localId) const
{
    return remotePlaylistId(serverIdByLocalId, localId);
}

QString CollectionsPlaylistIds::localId(const QString& serverId) const
{
    return localIdByServerId.value(serverId, serverId);
}

// One edit as the queue runs it: the action and its trimmed arguments (a new
// playlist's id is made when the edit runs).
struct CollectionsController::Edit {
    CollectionsOutboxAction action;
    QString trackId;
    QString playlistId;
    QString playlistName;
};

namespace {

// The snapshot with the edit made; none when the edit changes nothing.
std::optional<CollectionsSnapshot> editedSnapshot(const CollectionsSnapshot& snapshot,
                                                  CollectionsOutboxAction action, const QString& trackId,
                                                  const QString& playlistId, const QString& playlistName)
{
    QList<Playlist> playlists = snapshot.playlists;
    const auto first = std::find_if(playlists.begin(), playlists.end(),
                                    [&](const Playlist& playlist) { return playlist.id == playlistId; });
    switch (action) {
    case CollectionsOutboxAction::addFavorite:
        if (snapshot.favoriteTrackIds.contains(trackId))
            return std::nullopt;
        return snapshot.copyWith({.favoriteTrackIds = snapshot.favoriteTrackIds + QStringList{trackId}});
    case CollectionsOutboxAction::removeFavorite: {
        QStringList favorites = snapshot.favoriteTrackIds;
        if (favorites.removeAll(trackId) == 0)
            return std::nullopt;
        return snapshot.copyWith({.favoriteTrackIds = favorites});
    }
    case CollectionsOutboxAction::createPlaylist:
        playlists.append(Playlist{playlistId, playlistName, {}, {}, {}});
        return snapshot.copyWith({.playlists = playlists});
    case CollectionsOutboxAction::addTrackToPlaylist:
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
        playlists.removeIf([&](const Playlist& playlist) { return playlist.id == playlistId; });
        return snapshot.copyWith({.playlists = playlists});
    case CollectionsOutboxAction::renamePlaylist:
        break; // no edit renames
    }
    return std::nullopt;
}

std::optional<QString> presentOrNone(const QString& value)
{
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}

// Refused for good: a client error other than time-out, conflict and rate limit.
bool isPermanentRefusal(const ApiError& error)
{
    const std::optional<int> status = error.statusCode();
    return status && *status >= 400 && *status <= 499 && *status != 408 && *status != 409 && *status != 429;
}

// Ends a synchronisation quietly: its scope is no longer the current one.
class ScopeNoLongerCurrent final : public std::exception {
public:
    const char* what() const noexcept override { return "The collections scope is no longer current."; }
};

// Sends a request whose 404 answer means that what it removes is gone already.
template<class T>
QCoro::Task<void> ignoreMissing(QCoro::Task<T> request)
{
    try {
        co_await request;
    } catch (const ApiError& error) {
        if (error.statusCode() != 404)
            throw;
    }
}

} // namespace

CollectionsController::CollectionsController() = default;

CollectionsController::~CollectionsController() = default;

std::shared_ptr<CollectionsRepository> CollectionsController::repository() const
{
    return ref().read(collectionsRepositoryProvider);
}

std::shared_ptr<CollectionsApi> CollectionsController::api() const
{
    return ref().read(collectionsApiProvider);
}

// Build and scopes -----------------------------------------------------------

QCoro::Task<CollectionsState> CollectionsController::build()
{
    followApplicationState();
    ref().listen(authControllerProvider, [this](const AsyncValue<AuthState>*, const AsyncValue<AuthState>& next) {
        switchToSession(next.value() ? next.value()->session : std::nullopt);
    });

    const LivenessToken alive = liveness();
    SharedOutcome<void> built = m_built;
    // Edits waiting for the first load run only once its state is published.
    const auto settle = [built] {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, [built]() mutable { built.setValue(); }, Qt::QueuedConnection);
        } else {
            SharedOutcome<void> open = built;
            open.setValue();
        }
    };
    try {
        const AsyncValue<AuthState> auth = ref().read(authControllerProvider);
        const std::optional<AuthSession> session = auth.value() ? auth.value()->session : std::nullopt;
        m_scope = session ? CollectionsScope::fromSession(*session) : CollectionsScope::signedOut();
        const CollectionsScope scope = m_scope;
        auto loading = repository()->load(scope);
        const CollectionsCache cache = co_await loading;
        if (!alive)
            throw disposedError();
        // An account switch meanwhile publishes its own state once this one is out.
        const bool current = scope == m_scope;
        if (current)
            m_mappings = cache.playlistIdMappings;
        if (m_scope.isRemote)
            scheduleSync(m_scope);
        settle();
        co_return current ? stateFor(cache) : CollectionsState{};
    } catch (...) {
        settle();
        throw;
    }
}

QCoro::Task<void> CollectionsController::waitForBuild()
{
    const SharedOutcome<void> built = m_built;
    co_await built.wait();
}

void CollectionsController::switchToSession(std::optional<AuthSession> session)
{
    CollectionsScope scope;
    try {
        scope = session ? CollectionsScope::fromSession(*session) : CollectionsScope::signedOut();
    } catch (...) {
        // Nobody's collections rather than another account's.
        DiagLog::warn(kModule, QStringLiteral("fallback_after_error"),
                      {.error = DiagLog::errorText(std::current_exception())});
    }
    if (scope == m_scope)
        return;
    m_scope = scope;
    m_mappings.clear();
    setData(CollectionsState{});

    const LivenessToken alive = liveness();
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
            if (scope == m_scope)
                publish(cache);
        } catch (...) {
            DiagLog::warn(kModule, QStringLiteral("fallback_after_error"),
                          {.error = DiagLog::errorText(std::current_exception())});
            co_return;
        }
        auto syncing = syncScope(scope);
        co_await syncing;
    });
    runDetached(std::move(switching), QStringLiteral("collections account switch"));
}

void CollectionsController::publish(const CollectionsCache& cache)
{
    m_mappings = cache.playlistIdMappings;
    setData(stateFor(cache));
}

QCoro::Task<void> CollectionsController::commit(CollectionsScope scope, CollectionsCache cache)
{
    const LivenessToken alive = liveness();
    if (!alive)
        throw disposedError();
    auto saving = repository()->save(scope, cache);
    co_await saving;
    if (alive && scope == m_scope)
        publish(cache);
}

CollectionsPlaylistIds CollectionsController::playlistIds() const
{
    return CollectionsPlaylistIds{m_mappings, localPlaylistIdsByRemoteId(m_mappings)};
}

// Application state ------------------------------------------------------------

void CollectionsController::followApplicationState()
{
    auto* const application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (m_lifecycle || !application)
        return;
    m_lifecycle = std::make_unique<QObject>();
    m_applicationState = application->applicationState();
    m_hasBeenActive = m_applicationState == Qt::ApplicationActive;
    QObject::connect(application, &QGuiApplication::applicationStateChanged, m_lifecycle.get(),
                     [this](Qt::ApplicationState state) {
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
    ref().onDispose([this] { m_lifecycle.reset(); });
}

void CollectionsController::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive && m_scope.isRemote)
        scheduleSync(m_scope);
}

// Edits ----------------------------------------------------------------------

QCoro::Task<bool> CollectionsController::addFavoriteTrack(const QString& trackId)
{
    return enqueueEdit(std::make_shared<Edit>(Edit{CollectionsOutboxAction::addFavorite,
                                                   requireCollectionsValue(trackId, QStringLiteral("trackId")),
                                                   {}, {}}));
}

QCoro::Task<bool> CollectionsController::removeFavoriteTrack(const QString& trackId)
{
    return enqueueEdit(std::make_shared<Edit>(Edit{CollectionsOutboxAction::removeFavorite,
                                                   requireCollectionsValue(trackId, QStringLiteral("trackId")),
                                                   {}, {}}));
}

QCoro::Task<Playlist> CollectionsController::createPlaylist(const QString& name)
{
    const auto edit = std::make_shared<Edit>(
        Edit{CollectionsOutboxAction::createPlaylist, {}, {}, requireCollectionsValue(name, QStringLiteral("name"))});
    return [](std::shared_ptr<Edit> created, QCoro::Task<bool> editing) -> QCoro::Task<Playlist> {
        co_await editing;
        co_return Playlist{created->playlistId, created->playlistName, {}, {}, {}};
    }(edit, enqueueEdit(edit));
}

QCoro::Task<bool> CollectionsController::addTrackToPlaylist(const QString& playlistId, const QString& trackId)
{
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
    return enqueueEdit(std::make_shared<Edit>(Edit{CollectionsOutboxAction::deletePlaylist, {},
                                                   requireCollectionsValue(playlistId, QStringLiteral("playlistId")),
                                                   {}}));
}

QCoro::Task<bool> CollectionsController::enqueueEdit(std::shared_ptr<Edit> edit)
{
    const LivenessToken alive = liveness();
    return m_queue.enqueue([this, alive, edit]() -> QCoro::Task<bool> {
        if (!alive)
            throw disposedError();
        auto running = runEdit(edit);
        co_return co_await running;
    });
}

QCoro::Task<bool> CollectionsController::runEdit(std::shared_ptr<Edit> edit)
{
    const LivenessToken alive = liveness();
    auto waiting = waitForBuild();
    co_await waiting;
    if (!alive)
        throw disposedError();
    const AsyncValue<CollectionsState> current = state();
    if (current.kind() == AsyncValue<CollectionsState>::Kind::Error)
        std::rethrow_exception(current.error());

    const CollectionsScope scope = m_scope;
    const std::shared_ptr<CollectionsRepository> store = repository();
    auto loading = store->load(scope);
    const CollectionsCache cache = co_await loading;
    if (!alive)
        throw disposedError();
    if (edit->action == CollectionsOutboxAction::createPlaylist)
        edit->playlistId = store->createPlaylistId();
    const std::optional<CollectionsSnapshot> snapshot =
        editedSnapshot(cache.snapshot, edit->action, edit->trackId, edit->playlistId, edit->playlistName);
    if (!snapshot)
        co_return false;

    CollectionsCache next = cache.copyWith({.snapshot = *snapshot});
    if (scope.isRemote) {
        const Instant now = Instant::now();
        next.outbox.append(CollectionsOutboxItem{
            QStringLiteral("outbox_%1_%2").arg(now.microsecondsSinceEpoch).arg(store->createPlaylistId()),
            edit->action, now, presentOrNone(edit->trackId), presentOrNone(edit->playlistId),
            presentOrNone(edit->playlistName)});
    }
    auto committing = commit(scope, next);
    co_await committing;
    if (alive)
        scheduleSync(scope);
    co_return true;
}

// Synchronisation --------------------------------------------------------------

void CollectionsController::scheduleSync(const CollectionsScope& scope)
{
    if (!scope.isRemote)
        return;
    const LivenessToken alive = liveness();
    auto syncing = m_queue.enqueue([this, alive, scope]() -> QCoro::Task<void> {
        if (!alive)
            co_return;
        auto running = syncScope(scope);
        co_await running;
    });
    runDetached(std::move(syncing), QStringLiteral("collections sync"));
}

QCoro::Task<void> CollectionsController::sync()
{
    const LivenessToken alive = liveness();
    const CollectionsScope scope = m_scope;
    return m_queue.enqueue([this, alive, scope]() -> QCoro::Task<void> {
        if (!alive)
            co_return;
        auto running = syncScope(scope);
        co_await running;
    });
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
    if (!alive || !scope.isRemote || scope != m_scope)
        co_return;
    try {
        auto running = runSync(scope);
        co_await running;
    } catch (const ScopeNoLongerCurrent&) {
        // Another account is signed in now: its own synchronisation sends what it has.
        DiagLog::diagnostic(kModule, QStringLiteral("sync_stopped_after_account_change"));
    } catch (...) {
        DiagLog::warn(kModule, QStringLiteral("fallback_after_error"),
                      {.error = DiagLog::errorText(std::current_exception())});
    }
}

QCoro::Task<CollectionsCache> CollectionsController::rebase(CollectionsScope scope, CollectionsCache cache)
{
    const LivenessToken alive = liveness();
    requireCurrent(alive, scope);
    auto fetching = api()->fetchCollections(scope);
    const CollectionsSnapshot remote = co_await fetching;
    if (!alive)
        throw ScopeNoLongerCurrent();
    const CollectionsSnapshot shown = applyOutbox(mapRemotePlaylistIds(remote, cache.playlistIdMappings), cache.outbox);
    CollectionsCache next = cache.copyWith({.snapshot = shown});
    auto committing = commit(scope, next);
    co_await committing;
    co_return next;
}

QCoro::Task<void> CollectionsController::runSync(CollectionsScope scope)
{
    // After every wait: stop unless this controller is still there (commits
    // are stored for `scope` whatever is current); before every request: stop
    // unless `scope` is still the current one.
    const LivenessToken alive = liveness();
    const auto ensureAlive = [&alive] {
        if (!alive)
            throw ScopeNoLongerCurrent();
    };
    auto loading = repository()->load(scope);
    CollectionsCache cache = co_await loading;
    ensureAlive();

    if (!cache.legacyImported) {
        if (cache.legacyImportSnapshot && !cache.legacyImportSnapshot->isEmpty()) {
            requireCurrent(alive, scope);
            auto importing = api()->importCollections(scope, *cache.legacyImportSnapshot);
            co_await importing;
            ensureAlive();
        }
        cache = cache.copyWith({.legacyImported = true, .clearLegacyImportSnapshot = true});
        auto committing = commit(scope, cache);
        co_await committing;
        ensureAlive();
    }

    auto rebasing = rebase(scope, cache);
    cache = co_await rebasing;
    ensureAlive();

    while (!cache.outbox.isEmpty()) {
        const CollectionsOutboxItem item = cache.outbox.first();
        requireCurrent(alive, scope);
        std::optional<CollectionsCache> sent;
        try {
            auto pushing = pushOutboxItem(scope, cache, item);
            sent = co_await pushing;
        } catch (const ApiError& error) {
            if (!isPermanentRefusal(error))
                throw;
        }
        ensureAlive();
        if (sent) {
            CollectionsCache next = *sent;
            next.outbox.removeFirst();
            auto committing = commit(scope, next);
            co_await committing;
            ensureAlive();
            cache = next;
            continue;
        }
        // Refused for good: the edit is dropped and the view goes back to the server's.
        cache.outbox.removeFirst();
        auto committing = commit(scope, cache);
        co_await committing;
        ensureAlive();
        auto refetching = rebase(scope, cache);
        cache = co_await refetching;
        ensureAlive();
    }

    requireCurrent(alive, scope);
    auto fetching = api()->fetchCollections(scope);
    const CollectionsSnapshot remote = co_await fetching;
    ensureAlive();
    const CollectionsSnapshot mapped = mapRemotePlaylistIds(remote, cache.playlistIdMappings);
    auto reloading = repository()->load(scope);
    const CollectionsCache stored = co_await reloading;
    ensureAlive();
    auto committing = commit(scope, stored.copyWith({.snapshot = applyOutbox(mapped, stored.outbox)}));
    co_await committing;
}

QCoro::Task<CollectionsCache> CollectionsController::pushOutboxItem(CollectionsScope scope, CollectionsCache cache,
                                                                    CollectionsOutboxItem item)
{
    const std::shared_ptr<CollectionsApi> client = api();
    const PlaylistIdMappings& mappings = cache.playlistIdMappings;
    switch (item.action) {
    case CollectionsOutboxAction::addFavorite: {
        auto sending = client->addFavoriteTrack(scope, requireOutboxField(item.trackId));
        co_await sending;
        break;
    }
    case CollectionsOutboxAction::removeFavorite: {
        auto sending = ignoreMissing(client->removeFavoriteTrack(scope, requireOutboxField(item.trackId)));
        co_await sending;
        break;
    }
    case CollectionsOutboxAction::createPlaylist: {
        const QString playlistId = requireOutboxField(item.playlistId);
        auto sending = client->createPlaylist(scope, playlistId, requireOutboxField(item.playlistName));
        const Playlist created = co_await sending;
        PlaylistIdMappings next = mappings;
        next.insert(playlistId, created.id);
        co_return cache.copyWith({.playlistIdMappings = next});
    }
    case CollectionsOutboxAction::renamePlaylist: {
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
        PlaylistIdMappings next = mappings;
        next.remove(playlistId);
        co_return cache.copyWith({.playlistIdMappings = next});
    }
    case CollectionsOutboxAction::addTrackToPlaylist: {
        const QString playlistId = requireOutboxField(item.playlistId);
        auto sending = client->addTrackToPlaylist(scope, remotePlaylistId(mappings, playlistId),
                                                  requireOutboxField(item.trackId));
        co_await sending;
        break;
    }
    case CollectionsOutboxAction::removeTrackFromPlaylist: {
        const QString playlistId = requireOutboxField(item.playlistId);
        auto sending = ignoreMissing(client->removeTrackFromPlaylist(scope, remotePlaylistId(mappings, playlistId),
                                                                     requireOutboxField(item.trackId)));
        co_await sending;
        break;
    }
    }
    co_return cache;
}

// Providers ------------------------------------------------------------------

const AsyncNotifierProvider<CollectionsController> collectionsControllerProvider(
    QStringLiteral("collectionsControllerProvider"));

namespace {

const CollectionsState* loadedState(const AsyncValue<CollectionsState>& state)
{
    return state.hasError() ? nullptr : state.value();
}

} // namespace

const Provider<QSet<QString>> favoriteTrackIdsProvider(QStringLiteral("favoriteTrackIdsProvider"), [](Ref& ref) {
    const AsyncValue<CollectionsState> state = ref.watch(collectionsControllerProvider);
    const CollectionsState* loaded = loadedState(state);
    return loaded ? QSet<QString>(loaded->favoriteTrackIds.cbegin(), loaded->favoriteTrackIds.cend())
                  : QSet<QString>();
});

const ProviderFamily<Provider<bool>, QString> isFavoriteTrackProvider = Provider<bool>::autoDisposeFamily<QString>(
    QStringLiteral("isFavoriteTrackProvider"),
    [](Ref& ref, const QString& id) { return ref.watch(favoriteTrackIdsProvider).contains(trimText(id)); });

const Provider<QList<Playlist>> playlistsProvider(QStringLiteral("playlistsProvider"), [](Ref& ref) {
    const AsyncValue<CollectionsState> state = ref.watch(collectionsControllerProvider);
    const CollectionsState* loaded = loadedState(state);
    return loaded ? loaded->playlists : QList<Playlist>();
});

const ProviderFamily<Provider<std::optional<Playlist>>, QString> playlistByIdProvider =
    Provider<std::optional<Playlist>>::autoDisposeFamily<QString>(
        QStringLiteral("playlistByIdProvider"), [](Ref& ref, const QString& id) -> std::optional<Playlist> {
            const QString wanted = trimText(id);
            for (const Playlist& playlist : ref.watch(playlistsProvider)) {
                if (playlist.id == wanted)
                    return playlist;
            }
            return std::nullopt;
        });

} // namespace velorune
