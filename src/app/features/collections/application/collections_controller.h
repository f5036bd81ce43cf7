#pragma once

// The signed-in user's favourites and playlists for the whole application.
//
// Every edit is applied to the local store at once and published; a
// signed-in user's edits are also recorded in the scope's outbox and sent to
// the server by a synchronisation started behind the edit. Edits, loads of a
// new account and each read-change-commit of a synchronisation run one at a
// time through one serial queue, each on the scope that was current when it
// started: its saves go to that scope, and it publishes only while that scope
// is still current. A synchronisation waits for the server outside the queue,
// so an edit never waits for the network; one synchronisation runs at a
// time, and those asked for meanwhile make one more round after it.

#include "core/async/serial_queue.h"
#include "core/async/shared_outcome.h"
#include "core/state/async_notifier.h"
#include "core/state/provider.h"
#include "core/state/state_provider.h"
#include "features/collections/domain/collections_cache.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace velorune {

class CollectionsApi;
class CollectionsRepository;
struct AuthSession;

// What the screens see. No value equality: every publication is a change.
struct CollectionsState {
    QStringList favoriteTrackIds; // a set in the order the ids were added
    QList<Playlist> playlists;    // display order

    // The first playlist whose id is the trimmed argument.
    std::optional<Playlist> playlistById(const QString& id) const;
};

// An edit the server refused for good: dropped, and the user is told.
struct CollectionsRefusedEdit {
    int sequence = 0; // grows with each refusal; 0 before the first
    CollectionsOutboxAction action = CollectionsOutboxAction::addFavorite;
    QString playlistName; // the playlist concerned, when known
    int status = 0;

    bool operator==(const CollectionsRefusedEdit&) const = default;

    // "Could not save ..." naming the edit, in the current language.
    QString text() const;
};

// The current scope's local <-> server playlist ids (for playlists made on
// this device and confirmed by the server).
struct CollectionsPlaylistIds {
    PlaylistIdMappings serverIdByLocalId;
    QHash<QString, QString> localIdByServerId;

    // The server's id of a playlist the state shows: its mapped id, else the id itself.
    QString serverId(const QString& localId) const;
    // The id the state shows for a server playlist: its local id, else the id itself.
    QString localId(const QString& serverId) const;
};

class CollectionsController final : public AsyncNotifier<CollectionsState> {
public:
    CollectionsController();
    ~CollectionsController() override;

    QCoro::Task<CollectionsState> build() override;

    // Each edit trims its arguments and throws ArgumentError "Must not be
    // empty." (naming the argument) at once for a blank one, before anything
    // is queued. A failing store fails the edit; nothing is published then.

    // True when the track became a favourite; false when it already was one.
    QCoro::Task<bool> addFavoriteTrack(const QString& trackId);
    // True when removed; false when it was no favourite.
    QCoro::Task<bool> removeFavoriteTrack(const QString& trackId);
    // The new playlist under its local id, appended after the others.
    QCoro::Task<Playlist> createPlaylist(const QString& name);
    // True when appended; false without such a playlist or when it holds the track.
    QCoro::Task<bool> addTrackToPlaylist(const QString& playlistId, const QString& trackId);
    // True when removed; false without such a playlist or when it lacks the track.
    QCoro::Task<bool> removeTrackFromPlaylist(const QString& playlistId, const QString& trackId);
    // True when deleted; false without such a playlist.
    QCoro::Task<bool> deletePlaylist(const QString& playlistId);

    // Completes when a synchronisation of the scope current now has run
    // (nothing for the signed-out scope). Never fails.
    QCoro::Task<void> sync();

    // Resumed (active again): synchronise a signed-in scope; others are ignored.
    void didChangeAppLifecycleState(Qt::ApplicationState state);

    // The current scope's playlist id mappings, as last loaded or committed.
    CollectionsPlaylistIds playlistIds() const;
    CollectionsScope currentScope() const { return m_scope; }
    // A synchronisation is running or asked for.
    bool isSynchronising() const { return m_syncRunning; }

private:
    struct Edit;

    void switchToSession(std::optional<AuthSession> session);
    QCoro::Task<bool> enqueueEdit(std::shared_ptr<Edit> edit);
    QCoro::Task<bool> runEdit(std::shared_ptr<Edit> edit);
    void scheduleSync(const CollectionsScope& scope);
    // Settles once a synchronisation that started after the call has ended.
    SharedOutcome<void> requestSync();
    QCoro::Task<void> runSyncRounds();
    QCoro::Task<void> syncScope(CollectionsScope scope);
    QCoro::Task<void> runSync(CollectionsScope scope);
    // Sends the item; the cache's mappings as the answer changes them.
    QCoro::Task<PlaylistIdMappings> pushOutboxItem(CollectionsScope scope, CollectionsCache cache,
                                                   CollectionsOutboxItem item, CollectionsSnapshot remote);
    // One read-change-commit of the stored cache, in the queue.
    QCoro::Task<CollectionsCache> changeCache(CollectionsScope scope,
                                              std::function<CollectionsCache(CollectionsCache)> change);
    // Fetches the server's collections (outside the queue) and shows them
    // with the stored outbox replayed on them; the fetched snapshot.
    QCoro::Task<CollectionsSnapshot> rebase(CollectionsScope scope, CollectionsCache* cache);
    void reportRefusal(const CollectionsOutboxItem& item, const CollectionsCache& cache,
                       const CollectionsSnapshot& remote, int status);
    QCoro::Task<void> commit(CollectionsScope scope, CollectionsCache cache);
    QCoro::Task<void> waitForBuild();
    // Throws the scope-changed stop when the controller is gone or the scope
    // is no longer current: a synchronisation sends nothing more then.
    void requireCurrent(const LivenessToken& alive, const CollectionsScope& scope) const;
    void publish(const CollectionsCache& cache);
    void followApplicationState();

    std::shared_ptr<CollectionsRepository> repository() const;
    std::shared_ptr<CollectionsApi> api() const;

    CollectionsScope m_scope;
    PlaylistIdMappings m_mappings;
    AsyncSerialQueue m_queue;
    bool m_syncRunning = false;
    // The waiters of the round that starts when the running one ends.
    std::optional<SharedOutcome<void>> m_nextSyncRound;
    // Settled when the first load has ended, successfully or not.
    SharedOutcome<void> m_built;
    std::unique_ptr<QObject> m_lifecycle;
    Qt::ApplicationState m_applicationState = Qt::ApplicationInactive;
    bool m_hasBeenActive = false;
};

// Kept alive for the application's life; loading until the first load ends.
extern const AsyncNotifierProvider<CollectionsController> collectionsControllerProvider;

// The latest edit the server refused for good (sequence 0: none yet).
extern const StateProvider<CollectionsRefusedEdit> collectionsRefusedEditProvider;

// The favourite ids; empty while the state has no value.
extern const Provider<QSet<QString>> favoriteTrackIdsProvider;
// Whether the trimmed id is a favourite.
extern const ProviderFamily<Provider<bool>, QString> isFavoriteTrackProvider;
// The playlists in display order; empty while the state has no value.
extern const Provider<QList<Playlist>> playlistsProvider;
// The first playlist whose id is the trimmed argument.
extern const ProviderFamily<Provider<std::optional<Playlist>>, QString> playlistByIdProvider;

} // namespace velorune
