#pragma once

// The resumable download engine of one offline store: brings one track's
// media into the store (resuming by byte range, falling back from the
// offline export to the stream, keeping the quota, checkpointing, verifying
// the SHA-256), then its lyrics and artwork. Every change of the task is
// reported through a callback; a run ends completed, paused or failed.

#include "core/util/errors.h"
#include "features/offline/domain/offline_download_task.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace velorune {

class OfflineCacheRepository;
class OfflineDownloadTransport;
class OfflineSupplementalResourceFetcher;

// The pause handle of one run: a one-shot signal. A paused task is started
// again with a new control.
class OfflineDownloadControl : public QObject {
    Q_OBJECT
public:
    void pause();
    bool isPaused() const { return m_paused; }

Q_SIGNALS:
    void paused();

private:
    bool m_paused = false;
};

// Lets `maxConcurrent` actions run at a time, the others in arrival order.
class OfflineDownloadConcurrencyLimiter {
public:
    explicit OfflineDownloadConcurrencyLimiter(int maxConcurrent = 1);
    ~OfflineDownloadConcurrencyLimiter();

    // Runs the action once a slot is free; the slot is given back however
    // the action ends, and its failure reaches the caller.
    QCoro::Task<void> run(std::function<QCoro::Task<void>()> action);
    // As run, but a pause of the control while the action still waits for
    // its slot ends the wait: false, and the action never ran.
    QCoro::Task<bool> runUnlessPaused(std::function<QCoro::Task<void>()> action,
                                      std::shared_ptr<OfflineDownloadControl> control);
    int active() const;
    // Actions waiting for a slot.
    int waiting() const;

    // The one limiter of the process, for stores on storage-access trees.
    static std::shared_ptr<OfflineDownloadConcurrencyLimiter> shared();

private:
    struct State;
    std::shared_ptr<State> d;
};

// "OfflineDownloadException: " and the message.
class OfflineDownloadException : public AppException {
public:
    explicit OfflineDownloadException(const QString& detail);
    const QString& detail() const { return m_detail; }

private:
    QString m_detail;
};

// Never shown: a run turns it into a paused task.
class OfflineDownloadPausedException : public AppException {
public:
    OfflineDownloadPausedException() : AppException(QStringLiteral("Download paused.")) {}
};

// "OfflineIntegrityException: Downloaded media SHA-256 does not match server metadata."
class OfflineIntegrityException : public AppException {
public:
    OfflineIntegrityException();
};

// A parsed Content-Range: "bytes <start>-<end>/<total or *>".
struct OfflineContentRange {
    qint64 start = 0;
    std::optional<qint64> total;

    static std::optional<OfflineContentRange> tryParse(const std::optional<QString>& text);
};

// The URI without its "access_token": what a stored record holds.
QUrl offlineSourceWithoutToken(const QUrl& uri);
// Whether a stored source names the same media as the task's URL: the same
// path from "/api/" on and the same query, the media token and the server
// part aside.
bool isSameOfflineSource(const QUrl& stored, const QUrl& requested);

class OfflineDownloadManager {
public:
    using TaskCallback = std::function<void(const OfflineDownloadTask&)>;
    // Microseconds of a monotonic clock: what the checkpoint and progress
    // thresholds measure.
    using MonotonicClock = std::function<qint64()>;

    static constexpr qint64 kCheckpointIntervalMicros = 5'000'000;
    static constexpr qint64 kCheckpointBytes = 4 * 1024 * 1024;
    static constexpr qint64 kProgressIntervalMicros = 250'000;

    OfflineDownloadManager(std::shared_ptr<OfflineCacheRepository> repository,
                           std::shared_ptr<OfflineSupplementalResourceFetcher> supplementalFetcher,
                           std::shared_ptr<OfflineDownloadTransport> transport, bool evictForQuota = true);

    const std::shared_ptr<OfflineCacheRepository>& repository() const { return m_repository; }
    bool evictForQuota() const { return m_evictForQuota; }

    // For tests.
    void setMonotonicClock(MonotonicClock clock) { m_monotonic = std::move(clock); }
    void setLimiter(std::shared_ptr<OfflineDownloadConcurrencyLimiter> limiter) { m_limiter = std::move(limiter); }
    // The transfers of every store a run may hold at once: a run waits,
    // still queued, until one of its slots is free. None: unlimited.
    void setTransferLimiter(std::shared_ptr<OfflineDownloadConcurrencyLimiter> limiter)
    {
        m_transfers = std::move(limiter);
    }

    // The last task value of the run (completed or paused). A run that fails
    // reports a failed task and then throws the error it met. A task of
    // another scope or a negative limit throws ArgumentError, reporting
    // nothing.
    QCoro::Task<OfflineDownloadTask> download(OfflineDownloadTask task, std::shared_ptr<OfflineDownloadControl> control,
                                              qint64 maxCacheBytes, TaskCallback onTaskChanged = {});

private:
    std::shared_ptr<OfflineCacheRepository> m_repository;
    std::shared_ptr<OfflineSupplementalResourceFetcher> m_fetcher;
    std::shared_ptr<OfflineDownloadTransport> m_transport;
    bool m_evictForQuota;
    MonotonicClock m_monotonic;
    std::shared_ptr<OfflineDownloadConcurrencyLimiter> m_limiter;
    std::shared_ptr<OfflineDownloadConcurrencyLimiter> m_transfers;
};

} // namespace velorune
