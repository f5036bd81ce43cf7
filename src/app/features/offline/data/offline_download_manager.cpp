#include "features/offline/data/offline_download_manager.h"

#include "core/async/next_signal.h"
#include "core/async/serial_queue.h"
#include "core/diagnostics/diag_log.h"
#include "core/network/http/http_exception.h"
#include "core/network/http/http_stream_channel.h"
#include "features/offline/data/offline_cache_repository.h"
#include "features/offline/data/offline_download_transport.h"
#include "features/offline/data/offline_file_system.h"
#include "features/offline/data/offline_sha256.h"
#include "features/offline/data/offline_work.h"
#include "features/offline/domain/offline_errors.h"
#include "features/offline/domain/offline_partial_download.h"
#include "features/offline/domain/offline_store_results.h"

#include <QElapsedTimer>
#include <QHash>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>

#include <deque>

namespace velorune {

namespace {

// Where a run spends its time, step by step (off unless enabled).
Q_LOGGING_CATEGORY(lcDownloadSteps, "velorune.offline.steps", QtInfoMsg)

const QString kModule = QStringLiteral("offline");
const QString kAccessToken = QStringLiteral("access_token");

qint64 steadyMicros()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return timer.nsecsElapsed() / 1000;
}

// The text a failed task shows.
QString failureText(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AppException& error) {
        return error.message();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

bool isPausedFailure(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const OfflineDownloadPausedException&) {
        return true;
    } catch (...) {
        return false;
    }
}

QString apiTail(const QUrl& uri)
{
    const QString path = uri.path(QUrl::FullyEncoded);
    const qsizetype at = path.indexOf(QLatin1String("/api/"));
    return at < 0 ? QString() : path.mid(at);
}

QList<std::pair<QString, QString>> queryWithoutToken(const QUrl& uri)
{
    QList<std::pair<QString, QString>> items;
    for (const auto& [key, value] : QUrlQuery(uri).queryItems(QUrl::FullyEncoded)) {
        if (key != kAccessToken)
            items.append({key, value});
    }
    return items;
}

// The metadata of an answer, what it lacks taken from the base.
OfflineMediaMetadata mergedMetadata(const OfflineHttpResponse& response, const OfflineMediaMetadata& base)
{
    OfflineMediaMetadata merged = OfflineMediaMetadata::fromHeaders(response.headers());
    if (!merged.eTag)
        merged.eTag = base.eTag;
    if (!merged.digest)
        merged.digest = base.digest;
    if (!merged.mediaVersion)
        merged.mediaVersion = base.mediaVersion;
    if (!merged.contentType)
        merged.contentType = base.contentType;
    merged.sha256 = base.sha256;
    return merged;
}

// Bytes on disk are resumed only when the server can tell whether they are
// still its file: an ETag it checks (If-Range) or a digest to verify the
// whole against. Without either, a changed file would be spliced unnoticed.
bool canResumeFrom(const OfflinePartialDownload& partial)
{
    if (partial.downloadedBytes() <= 0)
        return true;
    const std::optional<QString>& eTag = partial.metadata().eTag;
    return (eTag && !eTag->isEmpty()) || partial.metadata().expectedSha256();
}

OfflineHttpHeaders resumeHeaders(const std::optional<OfflinePartialDownload>& partial)
{
    OfflineHttpHeaders headers;
    if (!partial || partial->downloadedBytes() <= 0)
        return headers;
    headers.append({QStringLiteral("Range"), QStringLiteral("bytes=%1-").arg(partial->downloadedBytes())});
    const std::optional<QString>& eTag = partial->metadata().eTag;
    if (eTag && !eTag->isEmpty())
        headers.append({QStringLiteral("If-Range"), *eTag});
    return headers;
}

// The URL with its last path segment replaced (the query and all else kept).
std::optional<QUrl> streamFallback(const QUrl& uri)
{
    const QString path = uri.path(QUrl::FullyEncoded);
    QStringList segments = path.split(QLatin1Char('/'));
    if (!segments.isEmpty() && segments.first().isEmpty())
        segments.removeFirst();
    if (segments.size() < 2 || segments.last() != QLatin1String("offline"))
        return std::nullopt;
    segments.last() = QStringLiteral("stream");
    QUrl fallback = uri;
    fallback.setPath(QLatin1Char('/') + segments.join(QLatin1Char('/')), QUrl::TolerantMode);
    return fallback;
}

// Both answers of a track's side resources; none where the fetch failed.
struct SideAnswers {
    std::optional<std::optional<OfflineCachedLyrics>> lyrics;
    std::optional<std::optional<OfflineArtwork>> artwork;
};

} // namespace

struct OfflineDownloadManager::QuotaReservations {
    struct Held {
        QString trackId;
        qint64 bytes = 0;
    };
    // Per run under way: its track and its total less what is on disk.
    QHash<const void*, Held> remaining;
    // The quota checks of the folder's runs, one at a time.
    AsyncSerialQueue checks;

    void reserve(const void* run, const QString& trackId, qint64 bytes) { remaining.insert(run, Held{trackId, bytes}); }
    void update(const void* run, qint64 bytes)
    {
        if (const auto held = remaining.find(run); held != remaining.end())
            held->bytes = bytes;
    }
    void release(const void* run) { remaining.remove(run); }

    // A run of the same track writes the same part file: not counted twice.
    qint64 othersThan(const QString& trackId) const
    {
        qint64 sum = 0;
        for (const Held& held : remaining) {
            if (held.trackId != trackId)
                sum += held.bytes;
        }
        return sum;
    }

    // One per store folder (by its identity, however it is reached),
    // whichever manager runs into it: a manager built anew while the old
    // one's runs still end counts what they hold.
    static std::shared_ptr<QuotaReservations> of(const QString& folder)
    {
        static QHash<QString, std::weak_ptr<QuotaReservations>> byFolder;
        for (auto it = byFolder.begin(); it != byFolder.end();) {
            if (it->expired())
                it = byFolder.erase(it);
            else
                ++it;
        }
        if (std::shared_ptr<QuotaReservations> held = byFolder.value(folder).lock())
            return held;
        auto made = std::make_shared<QuotaReservations>();
        byFolder.insert(folder, made);
        return made;
    }
};

namespace {

// One run of one task: what the steps share.
struct Run {
    std::shared_ptr<OfflineCacheRepository> store;
    std::shared_ptr<OfflineDownloadTransport> transport;
    std::shared_ptr<OfflineSupplementalResourceFetcher> fetcher;
    std::shared_ptr<OfflineDownloadControl> control;
    OfflineDownloadManager::TaskCallback onChanged;
    OfflineDownloadManager::MonotonicClock monotonic;
    bool evict = true;
    qint64 maxCacheBytes = 0;
    std::chrono::milliseconds stallLimit = OfflineDownloadManager::kDefaultStallLimit;
    std::shared_ptr<OfflineDownloadManager::QuotaReservations> reservations;

    OfflineDownloadTask current;
    // The partial record the next request resumes.
    std::optional<OfflinePartialDownload> partial;
    // The latest record built in this attempt, written back when the run ends.
    std::optional<OfflinePartialDownload> built;
    std::shared_ptr<HttpStreamChannel> body;
    // The lyrics and artwork, asked for while the body streams; stored once
    // the entry exists. A run that ends otherwise drops it unread.
    std::optional<QCoro::Task<SideAnswers>> sideAnswers;

    QElapsedTimer started;

    bool paused() const { return control->isPaused(); }

    void step(const char* name) const
    {
        if (lcDownloadSteps().isDebugEnabled())
            qCDebug(lcDownloadSteps, "%8.2f ms %s", started.nsecsElapsed() / 1e6, name);
    }

    void emitTask(OfflineDownloadTask task)
    {
        current = std::move(task);
        if (onChanged)
            onChanged(current);
    }

    void dropBody()
    {
        if (body)
            body->cancel();
        body.reset();
    }

    Instant now() const;
};

Instant Run::now() const
{
    return Instant::now();
}

void logSideFailure(const std::exception_ptr& failure)
{
    DiagLog::warn(kModule, QStringLiteral("fallback_after_error"), {.error = DiagLog::errorText(failure)});
}

// One side resource's answer; none when the fetch failed (logged and passed over).
template<class T>
QCoro::Task<std::optional<T>> sideAnswer(QCoro::Task<T> fetching)
{
    std::exception_ptr failure;
    try {
        T answer = co_await fetching;
        co_return std::optional<T>(std::move(answer));
    } catch (...) {
        failure = std::current_exception();
    }
    logSideFailure(failure);
    co_return std::nullopt;
}

// Holds no run: a run that ends without completing drops this task, and it
// finishes by itself.
QCoro::Task<SideAnswers> fetchSideAnswers(std::shared_ptr<OfflineSupplementalResourceFetcher> fetcher, QString trackId)
{
    auto lyricsFetch = sideAnswer(fetcher->fetchLyrics(trackId));
    auto artworkFetch = sideAnswer(fetcher->fetchArtwork(trackId));
    SideAnswers answers;
    answers.lyrics = co_await lyricsFetch;
    answers.artwork = co_await artworkFetch;
    co_return answers;
}

// Both requests go out together, once per run. After a pause nothing more
// goes out: the session may be another's by now.
void askForSideResources(Run& run)
{
    if (!run.sideAnswers && !run.paused())
        run.sideAnswers = fetchSideAnswers(run.fetcher, run.current.trackId());
}

// What the store keeps of the side answers; none when neither fetch answered.
std::optional<OfflineSupplementalWrite> sideWriteOf(const SideAnswers& answers)
{
    const std::optional<std::optional<OfflineCachedLyrics>>& lyrics = answers.lyrics;
    const std::optional<std::optional<OfflineArtwork>>& artwork = answers.artwork;
    if (!lyrics && !artwork)
        return std::nullopt;
    OfflineSupplementalWrite write;
    if (lyrics) {
        write.lyrics = *lyrics;
        write.replaceLyrics = true;
    }
    if (artwork) {
        if (*artwork) {
            write.artworkBytes = (*artwork)->bytes;
            write.artworkContentType = (*artwork)->contentType;
        }
        write.replaceArtwork = true;
    }
    return write;
}

// The side resources of a stored track, stored in one write of the index.
QCoro::Task<void> fetchSupplementalResources(std::shared_ptr<Run> run)
{
    const QString trackId = run->current.trackId();
    auto reading = run->store->readEntry(trackId);
    const std::optional<OfflineCacheEntry> entry = co_await reading;
    if (!entry)
        co_return;
    askForSideResources(*run);
    if (!run->sideAnswers)
        co_return;
    const SideAnswers answers = co_await *run->sideAnswers;
    run->step("side answers in");
    run->sideAnswers.reset();
    std::optional<OfflineSupplementalWrite> write = sideWriteOf(answers);
    if (!write)
        co_return;
    std::exception_ptr failure;
    try {
        auto writing = run->store->writeSupplementalResources(trackId, std::move(*write));
        co_await writing;
    } catch (...) {
        failure = std::current_exception();
    }
    run->step("side files written");
    if (failure)
        logSideFailure(failure);
}

// `sideStored`: the promotion stored the side answers already.
QCoro::Task<OfflineDownloadTask> completedFromStore(std::shared_ptr<Run> run, bool sideStored = false)
{
    if (!sideStored) {
        auto fetching = fetchSupplementalResources(run);
        co_await fetching;
    }
    auto reading = run->store->readEntry(run->current.trackId());
    const std::optional<OfflineCacheEntry> entry = co_await reading;
    OfflineDownloadTask::Changes changes;
    changes.status = OfflineDownloadStatus::completed;
    if (entry) {
        changes.downloadedBytes = entry->bytes();
        changes.totalBytes = entry->bytes();
        changes.metadata = entry->metadata();
        changes.trackSnapshot = entry->trackSnapshot();
    }
    changes.clearError = true;
    run->step("completed");
    run->emitTask(run->current.copyWith(changes));
    OfflineDownloadTask result = run->current;
    co_return result;
}

QCoro::Task<void> writeBack(std::shared_ptr<Run> run)
{
    if (!run->built)
        co_return;
    std::exception_ptr failure;
    try {
        auto writing = run->store->writePartial(*run->built);
        co_await writing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        DiagLog::warn(kModule, QStringLiteral("fallback_after_error"), {.error = DiagLog::errorText(failure)});
}

QCoro::Task<void> discard(std::shared_ptr<Run> run)
{
    run->dropBody();
    run->partial.reset();
    run->built.reset();
    auto discarding = run->store->discardPartial(run->current.trackId());
    co_await discarding;
}

// What a streamed body left in the part file.
struct StreamedPart {
    qint64 bytes = 0;
    // The file's SHA-256 when the whole of it went through the stream.
    std::optional<QString> sha256;
};

// Tells the stream that one of its writes has ended.
class WriteSignals : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void settled();
};

// No track is larger; a length beyond it is a broken or hostile answer (and
// sums of lengths stay far from overflowing).
constexpr qint64 kMaxMediaBytes = qint64(1) << 40;

OfflineDownloadException implausibleLength()
{
    return OfflineDownloadException(QStringLiteral("Media server declared an implausible length."));
}

OfflineDownloadException longerThanDeclared(qint64 total)
{
    return OfflineDownloadException(QStringLiteral("Media server sent more than the %1 bytes it declared.").arg(total));
}

// One write of the stream, from the moment it is handed to the writer.
struct PendingWrite {
    struct State {
        bool settled = false;
        std::exception_ptr failure;
    };
    std::shared_ptr<State> state;
    // Never throws; ends once the write has.
    QCoro::Task<void> settling;
    qint64 bytes = 0;
};

QCoro::Task<void> settleWrite(QCoro::Task<void> writing, std::shared_ptr<PendingWrite::State> state,
                              QPointer<WriteSignals> notify)
{
    try {
        co_await writing;
    } catch (...) {
        state->failure = std::current_exception();
    }
    state->settled = true;
    if (notify)
        Q_EMIT notify->settled();
}

// Streams the body into the open part file from byte n on. The writer is
// closed however this ends. A file written from its start is hashed as it is
// written, off the event loop, so that no second pass reads it back. Bytes go
// to the writer as they arrive, in as many writes at a time as it takes in
// order, and count as written (for the record, the checkpoints and the
// progress) once their write has ended. While the writer has no room the
// next bytes gather in the read buffer, which bounds the memory. A
// checkpoint is written beside the stream, one at a time, and none is left
// running when this ends. A body that arrived whole is on the disk before
// the writer closes.
QCoro::Task<StreamedPart> streamBody(std::shared_ptr<Run> run, std::unique_ptr<OfflineFileWriter> writer, qint64 n,
                                     OfflinePartialDownload record, QCoro::Task<void> firstCheckpoint)
{
    const std::shared_ptr<HttpStreamChannel> body = run->body;
    const std::shared_ptr<OfflineSha256> hash = n == 0 ? std::make_shared<OfflineSha256>() : nullptr;
    const std::optional<qint64> total = record.totalBytes();
    const std::size_t pipelined = std::size_t(std::max(1, writer->pipelinedWrites()));
    WriteSignals writeSignals;
    // Oldest first.
    std::deque<PendingWrite> writes;
    std::optional<QCoro::Task<void>> checkpointing(std::move(firstCheckpoint));
    qint64 lastCheckpointAt = run->monotonic();
    qint64 lastProgressAt = lastCheckpointAt;
    qint64 sinceCheckpoint = 0;
    // For the step log: how many chunks, how long the stream waited with no
    // write under way, and with writes under way.
    int chunks = 0;
    qint64 waitedForBytes = 0;
    qint64 waitedForDisk = 0;
    // A write failed: the later ones wrote nothing.
    bool gap = false;
    std::exception_ptr failure;
    try {
        while (true) {
            if (run->paused())
                throw OfflineDownloadPausedException();
            while (writes.size() < pipelined && body->hasData()) {
                const QByteArray chunk = body->take();
                // Not a byte past the declared length reaches the disk.
                qint64 queued = n + chunk.size();
                for (const PendingWrite& write : writes)
                    queued += write.bytes;
                if (total && queued > *total)
                    throw longerThanDeclared(*total);
                if (chunks == 0)
                    run->step("first bytes");
                ++chunks;
                auto state = std::make_shared<PendingWrite::State>();
                auto writing = hash ? writer->writeHashed(chunk, hash) : writer->write(chunk);
                writes.push_back({state, settleWrite(std::move(writing), state, &writeSignals), chunk.size()});
            }
            bool settledAny = false;
            while (!writes.empty() && writes.front().state->settled) {
                const PendingWrite oldest = std::move(writes.front());
                writes.pop_front();
                if (oldest.state->failure) {
                    gap = true;
                    std::rethrow_exception(oldest.state->failure);
                }
                settledAny = true;
                n += oldest.bytes;
                sinceCheckpoint += oldest.bytes;
            }
            if (settledAny) {
                record = record.copyWith({.downloadedBytes = n, .updatedAt = run->now()});
                run->built = record;
                if (total)
                    run->reservations->update(run.get(), std::max<qint64>(0, *total - n));
                const qint64 now = run->monotonic();
                // Once the last byte is in, the final record follows at once.
                const bool whole = total && n >= *total;
                if (!whole
                    && (now - lastCheckpointAt >= OfflineDownloadManager::kCheckpointIntervalMicros
                        || sinceCheckpoint >= OfflineDownloadManager::kCheckpointBytes)) {
                    // The stream waits only when the last one is still being written.
                    if (checkpointing)
                        co_await *checkpointing;
                    checkpointing = run->store->writePartial(record);
                    lastCheckpointAt = now;
                    sinceCheckpoint = 0;
                }
                if (now - lastProgressAt >= OfflineDownloadManager::kProgressIntervalMicros) {
                    lastProgressAt = now;
                    run->emitTask(
                        run->current.copyWith({.downloadedBytes = n, .totalBytes = total, .metadata = record.metadata()}));
                }
                continue;
            }
            if (body->overran())
                throw longerThanDeclared(*total);
            if (writes.empty() && !body->hasData() && body->isFinished())
                break; // the end, or the body broke off: the length check decides
            QElapsedTimer waited;
            waited.start();
            NextSignal next;
            next.on(&writeSignals, &WriteSignals::settled).on(run->control.get(), &OfflineDownloadControl::paused);
            // With every slot taken, arriving bytes wait for one to free.
            if (writes.size() < pipelined)
                next.on(body.get(), &HttpStreamChannel::changed);
            // Waiting for bytes alone: a connection that sends nothing for
            // the stall limit is taken for dead.
            QTimer stall;
            stall.setSingleShot(true);
            if (writes.empty()) {
                next.on(&stall, &QTimer::timeout);
                stall.start(run->stallLimit);
            }
            co_await next;
            if (writes.empty() && !stall.isActive() && !body->hasData() && !body->isFinished() && !run->paused())
                throw OfflineDownloadStalledException(
                    std::chrono::duration_cast<std::chrono::seconds>(run->stallLimit).count());
            stall.stop();
            (writes.empty() ? waitedForBytes : waitedForDisk) += waited.nsecsElapsed();
        }
        run->step("last byte written");
        qCDebug(lcDownloadSteps, "%d chunks; waited %.1f ms for bytes, %.1f ms for the disk", chunks, waitedForBytes / 1e6,
                waitedForDisk / 1e6);
    } catch (...) {
        failure = std::current_exception();
    }
    // Writes still under way end before the writer closes; those that
    // succeeded, up to the first that did not, are in the part file and in
    // the record.
    for (PendingWrite& write : writes) {
        co_await write.settling;
        if (write.state->failure)
            gap = true;
        if (!gap) {
            n += write.bytes;
            record = record.copyWith({.downloadedBytes = n, .updatedAt = run->now()});
            run->built = record;
        }
    }
    writes.clear();
    // The state file has one writer at a time: the run writes it next.
    if (checkpointing) {
        try {
            co_await *checkpointing;
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    StreamedPart part{n, std::nullopt};
    if (!failure && total && n == *total) {
        try {
            if (hash)
                part.sha256 = hash->hexResult();
            auto syncing = writer->sync();
            co_await syncing;
            run->step("part file on disk");
        } catch (...) {
            failure = std::current_exception();
        }
    }
    auto closing = writer->close();
    co_await closing;
    if (failure)
        std::rethrow_exception(failure);
    if (body->isFinished() && body->failure() && !body->isCancelled())
        DiagLog::warn(kModule, QStringLiteral("fallback_after_error"), {.error = DiagLog::errorText(body->failure())});
    co_return part;
}

QCoro::Task<OfflineDownloadTask> runBody(std::shared_ptr<Run> run)
{
    const OfflineDownloadTask task = run->current;
    const QString trackId = task.trackId();

    auto initializing = run->store->initialize();
    co_await initializing;
    run->step("initialized");

    auto evaluating = run->store->evaluateAvailability(trackId, task.metadata().mediaVersion);
    const OfflineAvailability availability = co_await evaluating;
    run->step("availability");
    if (availability.reason == OfflineAvailabilityReason::available) {
        // The file is whole: completed at once; the side files are asked for
        // again after that, and the task reported once more with them.
        auto marking = run->store->markAccessed(trackId);
        co_await marking;
        auto reporting = completedFromStore(run, true);
        co_await reporting;
        auto completing = completedFromStore(run);
        co_return co_await completing;
    }

    auto reading = run->store->readPartial(trackId);
    run->partial = co_await reading;
    run->step("partial read");
    if (!run->partial || !isSameOfflineSource(run->partial->sourceUri(), task.sourceUri())
        || !canResumeFrom(*run->partial)) {
        auto discarding = discard(run);
        co_await discarding;
        run->step("stale partial discarded");
    }

    QUrl url = task.sourceUri();
    bool fallback = false;
    bool restart = false;
    const QUrl storedSource = offlineSourceWithoutToken(task.sourceUri());

    while (!run->paused()) {
        const qint64 n = run->partial ? run->partial->downloadedBytes() : 0;
        auto getting = run->transport->get(url, resumeHeaders(run->partial));
        run->step("request sent");
        const OfflineHttpResponse response = co_await getting;
        run->step("head received");
        run->body = response.body();
        const int status = response.statusCode();

        if (status == 404 && !fallback) {
            if (const std::optional<QUrl> stream = streamFallback(url)) {
                auto discarding = discard(run);
                co_await discarding;
                url = *stream;
                fallback = true;
                restart = false;
                continue;
            }
        }
        if (status == 416 && n > 0 && !restart) {
            auto discarding = discard(run);
            co_await discarding;
            restart = true;
            continue;
        }
        if (status != 200 && status != 206)
            throw OfflineDownloadException(QStringLiteral("Media server returned HTTP %1.").arg(status));

        const OfflineMediaMetadata base = run->partial ? run->partial->metadata() : task.metadata();
        const OfflineMediaMetadata merged = mergedMetadata(response, base);
        qint64 start = n;
        std::optional<qint64> total;
        if (status == 206) {
            const std::optional<OfflineContentRange> range =
                OfflineContentRange::tryParse(response.header(QStringLiteral("content-range")));
            if (!range || range->start != n) {
                if (restart)
                    throw OfflineDownloadException(QStringLiteral("Invalid Content-Range response."));
                auto discarding = discard(run);
                co_await discarding;
                restart = true;
                continue;
            }
            if (run->partial) {
                const std::optional<QString> before = run->partial->metadata().expectedSha256();
                const std::optional<QString> after = merged.expectedSha256();
                if (before && after && *before != *after) {
                    // The bytes on disk belong to other media.
                    auto discarding = discard(run);
                    co_await discarding;
                    restart = true;
                    continue;
                }
            }
            total = range->total;
            if (!total) {
                if (const std::optional<qint64> length = response.contentLength()) {
                    if (*length > kMaxMediaBytes - n)
                        throw implausibleLength();
                    total = *length + n;
                }
            }
        } else {
            if (n > 0) {
                // The server ignored the range: the same answer from byte 0.
                auto discarding = run->store->discardPartial(trackId);
                co_await discarding;
                run->partial.reset();
            }
            total = response.contentLength();
            start = 0;
        }
        if (!total)
            throw OfflineDownloadException(QStringLiteral("Cannot enforce a cache quota without Content-Length."));
        if (*total > kMaxMediaBytes)
            throw implausibleLength();

        const qint64 incoming = *total - start;
        // The connection delivers no more than that.
        run->body->limitBody(incoming);
        // What the other runs of this store still have to write counts as
        // used. One check at a time per folder, so runs started together
        // see each other's reservations; and the reservations are read
        // before the disk: a run that ends meanwhile moves its bytes from
        // its reservation to the disk and counts twice for a moment, never
        // not at all.
        run->reservations->release(run.get());
        auto checking = run->reservations->checks.enqueue([run, trackId, incoming]() -> QCoro::Task<void> {
            const qint64 reservedBefore = run->reservations->othersThan(trackId);
            if (run->evict) {
                auto enforcing =
                    run->store->enforceQuota(incoming + reservedBefore, run->maxCacheBytes, QSet<QString>{trackId});
                co_await enforcing;
            } else {
                auto measuring = run->store->storageUsage();
                const qint64 used = co_await measuring + reservedBefore;
                if (used + incoming > run->maxCacheBytes)
                    throw OfflineQuotaExceededException(run->maxCacheBytes, incoming, used);
            }
            run->reservations->reserve(run.get(), trackId, incoming);
        });
        co_await checking;
        run->step("quota kept");

        OfflinePartialDownload record(task.scope(), trackId, storedSource, start, total, merged,
                                      task.trackSnapshot(), run->now());
        // The part file exists before a state names it: a process killed in
        // between leaves a download the store still lists and resumes.
        auto opening = run->store->openPartWriter(trackId, start > 0);
        std::unique_ptr<OfflineFileWriter> writer = co_await opening;
        run->step("part file open");
        // The first checkpoint is written while the first bytes arrive: the
        // part file's length, not the record, says how far it got, and a
        // failed write fails the stream.
        auto firstCheckpoint = run->store->writePartial(record);
        run->built = record;
        run->emitTask(run->current.copyWith({.status = OfflineDownloadStatus::downloading,
                                             .downloadedBytes = start,
                                             .totalBytes = total,
                                             .metadata = merged,
                                             .clearError = true}));
        askForSideResources(*run);

        auto streaming = streamBody(run, std::move(writer), start, record, std::move(firstCheckpoint));
        const StreamedPart streamed = co_await streaming;
        run->step("stream ended");
        const qint64 written = streamed.bytes;
        if (run->paused())
            throw OfflineDownloadPausedException();
        record = *run->built;
        if (written != *total) {
            throw OfflineDownloadException(
                QStringLiteral("Download ended at %1 bytes; expected %2.").arg(written).arg(*total));
        }

        // Completion. A file hashed as it streamed is checked at once; a
        // resumed file is checkpointed before its second pass. The record with
        // the digest goes to the promotion only: it removes the state file,
        // and a run stopped before it resumes from the part file's length
        // either way.
        QString digest;
        if (streamed.sha256) {
            digest = *streamed.sha256;
        } else {
            auto finalCheckpoint = run->store->writePartial(record);
            co_await finalCheckpoint;
            auto digesting = run->store->digestPart(trackId);
            digest = co_await digesting;
        }
        const std::optional<QString> expected = merged.expectedSha256();
        if (expected && *expected != digest) {
            auto discarding = discard(run);
            co_await discarding;
            throw OfflineIntegrityException();
        }
        record = record.copyWith({.metadata = merged.copyWithSha256(digest), .updatedAt = run->now()});
        run->built = record;
        // Side answers that are in by now go into the promotion's index
        // write; later ones are stored after it.
        std::optional<OfflineSupplementalWrite> side;
        const bool sideStored = run->sideAnswers && run->sideAnswers->isReady();
        if (sideStored) {
            const SideAnswers answers = co_await *run->sideAnswers;
            run->sideAnswers.reset();
            side = sideWriteOf(answers);
        }
        auto promoting = run->store->completePartial(record, std::move(side));
        co_await promoting;
        run->step("promoted");
        run->built.reset();
        run->body.reset();
        auto completing = completedFromStore(run, sideStored);
        co_return co_await completing;
    }
    throw OfflineDownloadPausedException();
}

QCoro::Task<OfflineDownloadTask> runWithEndings(std::shared_ptr<Run> run)
{
    std::exception_ptr failure;
    try {
        auto running = runBody(run);
        OfflineDownloadTask result = co_await running;
        run->reservations->release(run.get());
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    run->reservations->release(run.get());
    run->dropBody();
    auto writing = writeBack(run);
    if (isPausedFailure(failure)) {
        co_await writing;
        run->emitTask(run->current.copyWith({.status = OfflineDownloadStatus::paused, .clearError = true}));
        OfflineDownloadTask result = run->current;
        co_return result;
    }
    DiagLog::error(kModule, QStringLiteral("download_failed"),
                   {.error = DiagLog::errorText(failure), .fields = {{QStringLiteral("trackId"), run->current.trackId()}}});
    co_await writing;
    run->emitTask(run->current.copyWith({.status = OfflineDownloadStatus::failed, .errorMessage = failureText(failure)}));
    std::rethrow_exception(failure);
}

} // namespace

// ---- control and limiter --------------------------------------------------

void OfflineDownloadControl::pause()
{
    if (m_paused)
        return;
    m_paused = true;
    Q_EMIT paused();
}

struct OfflineDownloadConcurrencyLimiter::State {
    int maxConcurrent = 1;
    int active = 0;
    // One-shot signals, first in first out.
    std::deque<std::shared_ptr<OfflineDownloadControl>> waiters;

    void release()
    {
        if (waiters.empty()) {
            --active;
            return;
        }
        // The slot passes straight to the first waiter.
        const std::shared_ptr<OfflineDownloadControl> first = waiters.front();
        waiters.pop_front();
        first->pause();
    }
};

OfflineDownloadConcurrencyLimiter::OfflineDownloadConcurrencyLimiter(int maxConcurrent)
    : d(std::make_shared<State>())
{
    d->maxConcurrent = std::max(1, maxConcurrent);
}

OfflineDownloadConcurrencyLimiter::~OfflineDownloadConcurrencyLimiter() = default;

int OfflineDownloadConcurrencyLimiter::active() const
{
    return d->active;
}

QCoro::Task<void> OfflineDownloadConcurrencyLimiter::run(std::function<QCoro::Task<void>()> action)
{
    auto running = runUnlessPaused(std::move(action), nullptr);
    co_await running;
}

int OfflineDownloadConcurrencyLimiter::waiting() const
{
    return int(d->waiters.size());
}

QCoro::Task<bool> OfflineDownloadConcurrencyLimiter::runUnlessPaused(std::function<QCoro::Task<void>()> action,
                                                                     std::shared_ptr<OfflineDownloadControl> control)
{
    const std::shared_ptr<State> state = d;
    if (state->active < state->maxConcurrent) {
        ++state->active;
    } else {
        auto waiter = std::make_shared<OfflineDownloadControl>();
        state->waiters.push_back(waiter);
        while (!waiter->isPaused()) {
            if (control && control->isPaused()) {
                std::erase(state->waiters, waiter);
                co_return false;
            }
            NextSignal next;
            next.on(waiter.get(), &OfflineDownloadControl::paused);
            if (control)
                next.on(control.get(), &OfflineDownloadControl::paused);
            co_await next;
        }
    }
    std::exception_ptr failure;
    try {
        auto running = action();
        co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    state->release();
    if (failure)
        std::rethrow_exception(failure);
    co_return true;
}

std::shared_ptr<OfflineDownloadConcurrencyLimiter> OfflineDownloadConcurrencyLimiter::shared()
{
    static const auto instance = std::make_shared<OfflineDownloadConcurrencyLimiter>(1);
    return instance;
}

// ---- exceptions and parsing -------------------------------------------------

OfflineDownloadException::OfflineDownloadException(const QString& detail)
    : AppException(QStringLiteral("OfflineDownloadException: ") + detail), m_detail(detail)
{
}

OfflineDownloadStalledException::OfflineDownloadStalledException(qint64 seconds)
    : OfflineDownloadException(QStringLiteral("Download stalled: no data for %1 s.").arg(seconds))
{
}

bool isTransientOfflineDownloadFailure(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const OfflineDownloadStalledException&) {
        return true;
    } catch (const OfflineDownloadException& error) {
        // A body that broke off: the bytes that came are kept and resumed.
        return error.detail().startsWith(QLatin1String("Download ended at "));
    } catch (const HttpException& error) {
        switch (error.kind()) {
        case HttpFailureKind::connectionTimeout:
        case HttpFailureKind::receiveTimeout:
        case HttpFailureKind::connectionError:
        case HttpFailureKind::unknown:
            return true;
        case HttpFailureKind::badResponse:
            // The transport fails only on 500 and above: a passing fault of the server.
            return true;
        case HttpFailureKind::sendTimeout:
        case HttpFailureKind::badCertificate:
        case HttpFailureKind::cancel:
            return false;
        }
        return false;
    } catch (...) {
        return false;
    }
}

OfflineIntegrityException::OfflineIntegrityException()
    : AppException(QStringLiteral("OfflineIntegrityException: Downloaded media SHA-256 does not match server metadata."))
{
}

std::optional<OfflineContentRange> OfflineContentRange::tryParse(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)")));
    const QRegularExpressionMatch match = pattern.match(text->trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    bool startOk = false;
    bool endOk = false;
    const qint64 start = match.captured(1).toLongLong(&startOk);
    const qint64 end = match.captured(2).toLongLong(&endOk);
    if (!startOk || !endOk || end < start)
        return std::nullopt;
    OfflineContentRange range{start, std::nullopt};
    if (match.captured(3) != QLatin1String("*")) {
        bool totalOk = false;
        const qint64 total = match.captured(3).toLongLong(&totalOk);
        if (!totalOk || total <= end)
            return std::nullopt;
        range.total = total;
    }
    return range;
}

QUrl offlineSourceWithoutToken(const QUrl& uri)
{
    QUrlQuery query(uri);
    if (!query.hasQueryItem(kAccessToken))
        return uri;
    query.removeAllQueryItems(kAccessToken);
    QUrl stripped = uri;
    stripped.setQuery(query.isEmpty() ? QString() : query.query(QUrl::FullyEncoded), QUrl::TolerantMode);
    if (query.isEmpty())
        stripped.setQuery(QString());
    return stripped;
}

bool isSameOfflineSource(const QUrl& stored, const QUrl& requested)
{
    const QString storedTail = apiTail(stored);
    const QString requestedTail = apiTail(requested);
    if (storedTail.isEmpty() || requestedTail.isEmpty())
        return offlineSourceWithoutToken(stored) == offlineSourceWithoutToken(requested);
    return storedTail == requestedTail && queryWithoutToken(stored) == queryWithoutToken(requested);
}

// ---- the manager ------------------------------------------------------------

OfflineDownloadManager::OfflineDownloadManager(std::shared_ptr<OfflineCacheRepository> repository,
                                               std::shared_ptr<OfflineSupplementalResourceFetcher> supplementalFetcher,
                                               std::shared_ptr<OfflineDownloadTransport> transport, bool evictForQuota)
    : m_reservations(QuotaReservations::of(repository->folderIdentity()))
    , m_repository(std::move(repository))
    , m_fetcher(std::move(supplementalFetcher))
    , m_transport(std::move(transport))
    , m_evictForQuota(evictForQuota)
    , m_monotonic(&steadyMicros)
    , m_limiter(OfflineDownloadConcurrencyLimiter::shared())
{
}

QCoro::Task<OfflineDownloadTask> OfflineDownloadManager::download(OfflineDownloadTask task,
                                                                  std::shared_ptr<OfflineDownloadControl> control,
                                                                  qint64 maxCacheBytes, TaskCallback onTaskChanged)
{
    if (!(task.scope() == m_repository->scope()))
        throw offlineArgumentError(QStringLiteral("task.scope"), QStringLiteral("Wrong cache scope."), task.scope().toString());
    if (maxCacheBytes < 0)
        throw offlineArgumentError(QStringLiteral("maxCacheBytes"), QStringLiteral("Must not be negative."),
                                   QString::number(maxCacheBytes));
    auto run = std::make_shared<Run>();
    run->store = m_repository;
    run->transport = m_transport;
    run->fetcher = m_fetcher;
    run->control = control ? std::move(control) : std::make_shared<OfflineDownloadControl>();
    run->onChanged = std::move(onTaskChanged);
    run->monotonic = m_monotonic;
    run->evict = m_evictForQuota;
    run->maxCacheBytes = maxCacheBytes;
    run->stallLimit = m_stallLimit;
    run->reservations = m_reservations;
    run->current = std::move(task);
    run->started.start();

    if (run->paused()) {
        run->emitTask(run->current.copyWith({.status = OfflineDownloadStatus::paused}));
        OfflineDownloadTask result = run->current;
        co_return result;
    }
    std::optional<OfflineDownloadTask> result;
    std::function<QCoro::Task<void>()> body = [run, &result]() -> QCoro::Task<void> {
        auto running = runWithEndings(run);
        result = co_await running;
    };
    if (isAndroidSafPath(m_repository->rootPath())) {
        body = [limiter = m_limiter, inner = std::move(body)] { return limiter->run(inner); };
    }
    if (const std::shared_ptr<OfflineDownloadConcurrencyLimiter> transfers = m_transfers) {
        auto limited = transfers->runUnlessPaused(std::move(body), run->control);
        // Paused while it waited for a slot: it never started.
        if (!co_await limited) {
            run->emitTask(run->current.copyWith({.status = OfflineDownloadStatus::paused}));
            OfflineDownloadTask paused = run->current;
            co_return paused;
        }
    } else {
        auto running = body();
        co_await running;
    }
    OfflineDownloadTask value = *result;
    co_return value;
}

} // namespace velorune

#include "offline_download_manager.moc"
