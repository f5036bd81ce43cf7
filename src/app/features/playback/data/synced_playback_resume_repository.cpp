/*
 * Combines two repositories behind one interface, with the local one called first in every
 * operation. The upload mark links save and load: save sets it before contacting the server and
 * removes it after success, and load uses it to decide whose point to return. Exceptions from the
 * server are caught here.
 */
#include "features/playback/data/synced_playback_resume_repository.h"

#include "core/network/dio_provider.h"
#include "features/playback/data/dio_playback_resume_repository.h"
#include "core/network/playback_server_session.h"
#include "features/playback/data/shared_preferences_playback_resume_repository.h"
#include "features/playback/data/playback_data_store.h"

#include <QDateTime>

namespace velorune {

SyncedPlaybackResumeRepository::SyncedPlaybackResumeRepository(
    std::shared_ptr<SharedPreferencesPlaybackResumeRepository> local,
                                                               std::shared_ptr<PlaybackResumeRepository> remote)
    : m_local(std::move(local))
    , m_remote(std::move(remote))
{
}

QCoro::Task<void> SyncedPlaybackResumeRepository::save(PlaybackResumeSnapshot snapshot, std::optional<QString> scope)
{
    // The coroutine keeps its own shares of both repositories, so they stay alive across the
    // suspensions below even if this object is destroyed meanwhile.
    const auto local = m_local;
    const auto remote = m_remote;
    // Stamped once here so that both copies carry the same time; the local repository would
    // otherwise fill in a time for its own copy alone.
    if (!snapshot.updatedAt)
        snapshot.updatedAt = QDateTime::currentDateTimeUtc();
    auto savingLocally = local->save(snapshot, scope);
    co_await savingLocally;
    // Set before the upload starts, so the mark is already stored if the program ends halfway. A
    // failure here or in the local save reaches the caller, and nothing is sent.
    auto marking = local->setUploadPending(scope, true);
    co_await marking;
    try {
        auto savingRemotely = remote->save(snapshot, scope);
        co_await savingRemotely;
        // Reached only when the upload did not throw; after a failure the mark stays for the next
        // load to find.
        auto unmarking = local->setUploadPending(scope, false);
        co_await unmarking;
    } catch (...) {
        // The server (or a late local copy) never fails the caller.
    }
}

QCoro::Task<std::optional<PlaybackResumeSnapshot>> SyncedPlaybackResumeRepository::load(std::optional<QString> scope)
{
    const auto local = m_local;
    const auto remote = m_remote;
    std::optional<PlaybackResumeSnapshot> localPoint;
    try {
        auto loading = local->load(scope);
        localPoint = co_await loading;
    } catch (...) {
        // Counts as no local point.
    }
    // The server never got this point: it is newer than the server's.
    if (localPoint && local->isUploadPending(scope)) {
        try {
            auto sending = remote->save(*localPoint, scope);
            co_await sending;
            auto unmarking = local->setUploadPending(scope, false);
            co_await unmarking;
        } catch (...) {
        }
        const PlaybackResumeSnapshot answer = *localPoint;
        co_return answer;
    }
    std::optional<PlaybackResumeSnapshot> remotePoint;
    try {
        auto loading = remote->load(scope);
        remotePoint = co_await loading;
    } catch (...) {
        // Counts as no server point.
    }
    if (!remotePoint)
        co_return localPoint;
    try {
        // Goes to the local repository rather than through this class's own save, which would mark
        // the point and send it back to the server it just came from.
        auto keeping = local->save(*remotePoint, scope);
        co_await keeping;
    } catch (...) {
        // The server (or a late local copy) never fails the caller.
    }
    const PlaybackResumeSnapshot answer = *remotePoint;
    co_return answer;
}

QCoro::Task<void> SyncedPlaybackResumeRepository::clear(std::optional<QString> scope)
{
    const auto local = m_local;
    const auto remote = m_remote;
    // The local clear also removes the upload mark, so the next load has nothing to send again.
    auto clearingLocally = local->clear(scope);
    co_await clearingLocally;
    try {
        auto clearingRemotely = remote->clear(scope);
        co_await clearingRemotely;
    } catch (...) {
        // The server (or a late local copy) never fails the caller.
    }
}

// The session source is a function that looks up the account on each call, so reading it once here
// is enough.
const Provider<std::shared_ptr<PlaybackResumeRepository>> playbackResumeRepositoryProvider(
    QStringLiteral("playbackResumeRepositoryProvider"), [](Ref& ref) -> std::shared_ptr<PlaybackResumeRepository> {
        return std::make_shared<SyncedPlaybackResumeRepository>(
            std::make_shared<SharedPreferencesPlaybackResumeRepository>(ref.read(playbackDataStoreProvider)),
            std::make_shared<DioPlaybackResumeRepository>(ref.watch(dioProvider),
                                                          ref.read(playbackServerSessionProvider)));
    });

} // namespace velorune
