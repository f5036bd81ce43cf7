#pragma once

// The permanent downloads of the signed-in account: one task per track,
// restored from the downloads store (finished ones completed, unfinished
// ones paused), a run of the downloads manager per task, pause, resume and
// delete, the download quota, the choice of the download directory and the
// transfer of earlier downloads into it. A change of account, server or
// directory pauses every run and restores the state from the new store;
// nothing resumes on its own.

#include "core/state/async_notifier.h"
#include "core/state/provider.h"
#include "features/offline/application/offline_quota_preference.h"
#include "features/offline/application/offline_run_table.h"
#include "features/offline/domain/offline_download_task.h"
#include "features/offline/domain/offline_store_results.h"
#include "features/tracks/domain/track.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace velorune {

class OfflineCacheRepository;
class SharedPreferences;

// What the downloads page shows besides the tasks themselves: progress of
// single tasks leaves it equal.
struct OfflineDownloadsOverview {
    qint64 quotaBytes = OfflineDownloadsState::kDefaultQuotaBytes;
    qint64 usedBytes = 0;
    bool isReady = false;
    QString directoryPath;
    // The task map's keys in ascending code-unit order.
    QStringList trackIds;

    static OfflineDownloadsOverview fromState(const OfflineDownloadsState& state);
    bool operator==(const OfflineDownloadsOverview&) const = default;
};

// The completed tasks in the order of the task map.
struct OfflineCompletedDownloadTasks {
    QList<OfflineDownloadTask> tasks;

    bool operator==(const OfflineCompletedDownloadTasks&) const = default;
};

// The download quota: "offline_cache_quota_bytes.v1", 5 GiB when absent or negative.
class OfflineQuotaStore : public OfflineQuotaPreference {
public:
    static inline const QString kKey = QStringLiteral("offline_cache_quota_bytes.v1");

    explicit OfflineQuotaStore(std::shared_ptr<SharedPreferences> preferences)
        : OfflineQuotaPreference(std::move(preferences), kKey, OfflineDownloadsState::kDefaultQuotaBytes)
    {
    }
};

// "{base}/api/v1/tracks/{id}/offline?embed=tags" under the server a store belongs to.
QUrl offlinePermanentSourceUri(const QString& serverBaseUrl, const QString& trackId);

class OfflineDownloadsController : public AsyncNotifier<OfflineDownloadsState> {
public:
    using TransferProgress = std::function<void(const OfflineCacheTransferProgress&)>;

    static inline const QString kSignedOutMessage = QStringLiteral("Sign in before managing offline downloads.");

    OfflineDownloadsController();
    ~OfflineDownloadsController() override;

    QCoro::Task<OfflineDownloadsState> build() override;

    // Queues the track and starts its run (returns without waiting for it);
    // nothing for a track that is downloading.
    virtual QCoro::Task<void> downloadTrack(Track track);
    // A downloading task stops where it is.
    virtual QCoro::Task<void> pause(QString trackId);
    // A queued, paused or failed task runs again.
    virtual QCoro::Task<void> resume(QString trackId);
    // Stops the track's run, then removes its files, its partial and its task.
    virtual QCoro::Task<void> deleteDownload(QString trackId);
    // Stops a queued run: a finished file the store still holds stays (its
    // task completed); anything else goes as deleteDownload removes it.
    virtual QCoro::Task<void> cancel(QString trackId);
    // Lowering it removes nothing: downloads that no longer fit are refused.
    virtual QCoro::Task<void> setQuotaBytes(qint64 bytes);
    // True when the download directory is (now) the folder the user chose.
    virtual QCoro::Task<bool> selectDownloadDirectory();
    // Moves the downloads of the earlier folder into the current one.
    virtual QCoro::Task<OfflineCacheTransferResult> transferDownloadsToCurrentDirectory(TransferProgress progress = {});

    // Runs in progress (for tests).
    int runningCount() const { return m_runs->size(); }

protected:
    // Puts the task under its track id (a new track at the end) when the
    // state has a value.
    void publishTask(const OfflineDownloadTask& task);
    void removeTask(const QString& trackId);

private:
    // The store a run writes into: its root and scope.
    struct StoreKey {
        QString rootPath;
        QString cacheKey;
        bool operator==(const StoreKey&) const = default;
    };
    static StoreKey keyOf(const OfflineCacheRepository& store);

    QCoro::Task<std::shared_ptr<OfflineCacheRepository>> requireStore();
    void startRun(OfflineDownloadTask task, StoreKey key);
    QCoro::Task<void> run(OfflineDownloadTask task, std::shared_ptr<OfflineDownloadControl> control, StoreKey key);
    QCoro::Task<void> refreshUsage(StoreKey key);
    // A request that failed before any byte came has no partial: an empty
    // one keeps it over a restart or another sign-in (listed as paused).
    QCoro::Task<void> keepRequest(OfflineDownloadTask task, StoreKey key);
    QCoro::Task<void> restorePartials(std::shared_ptr<OfflineCacheRepository> store);
    QCoro::Task<void> pauseAllAndWait();
    // Stops the track's run and waits for its end; false when the controller went meanwhile.
    QCoro::Task<bool> stopRun(QString trackId);
    // Removes the track's files, partial and task.
    QCoro::Task<void> removeStored(QString trackId);
    // The folder a move takes the downloads from: the one left by the last
    // change of folder, else the default one.
    QString moveSourceDirectory();
    // Removes the track from that folder too.
    QCoro::Task<void> forgetInMoveSource(std::shared_ptr<OfflineCacheRepository> store, QString trackId);
    void forgetStoredResources(const QString& trackId);

    std::shared_ptr<OfflineRunTable> m_runs;
    // Continued while their previous run was still ending: started once it has.
    QHash<QString, std::pair<OfflineDownloadTask, StoreKey>> m_restartWanted;
    // Runs that failed and wait to try again, by track.
    QHash<QString, std::shared_ptr<OfflineDownloadControl>> m_waitingRetry;
    // The store the published state belongs to; none while (re)building.
    std::optional<StoreKey> m_served;
    int m_buildGeneration = 0;
};

extern const AsyncNotifierProvider<OfflineDownloadsController> offlineDownloadsProvider;
extern const Provider<std::shared_ptr<OfflineQuotaStore>> offlineQuotaStoreProvider;
// One track's task; none while there is no value (the value kept during a
// reload counts). Follows only that entry.
extern const ProviderFamily<Provider<std::optional<OfflineDownloadTask>>, QString> offlineDownloadTaskProvider;
// Empty while loading, failed or without tasks.
extern const Provider<OfflineCompletedDownloadTasks> offlineCompletedDownloadTasksProvider;
extern const Provider<AsyncValue<OfflineDownloadsOverview>> offlineDownloadsOverviewProvider;

} // namespace velorune
