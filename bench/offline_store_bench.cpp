// The offline store of one account with 5 000 downloads and their side files:
// availability, access marks, listing, usage, eviction of 1 000 entries, and
// a move of 1 GB in 200 files to another root beside `cp -r` of the same
// files, with the resident memory. Prints each figure against its target.

#include "bench_support.h"
#include "offline_bench_stores.h"
#include "features/offline/application/offline_providers.h"
#include "features/offline/data/offline_cache_names.h"
#include "features/offline/data/offline_cache_repository.h"
#include "features/offline/data/offline_file_system.h"
#include "features/offline/data/offline_store_files.h"
#include "support/await_task.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace velorune;
using velorune::testing::awaitTask;

using namespace velorune::bench;

namespace {

// Caps the indexes the loops below may ask for. The highest is 4999, used by the markAccessed
// loop, which counts down from the last entry.
constexpr int kEntries = 5000;
constexpr int kEvicted = 1000;
constexpr int kTransferFiles = 200;
constexpr qint64 kTransferFileBytes = 5'000'000; // 1 GB in all
constexpr int kTransferRounds = 3;
constexpr qint64 kMediaBytes = 4096;
constexpr std::chrono::minutes kLimit(10);

// Has to stay above 147, the highest cached index the resolve loop asks for (49 * 3); with fewer
// entries that loop would end in qFatal.
constexpr int kCachedEntries = 250;
// The targets only choose the word printed behind a figure, ok or MISSED. A missed one neither
// stops the run nor changes the exit code.
constexpr double kMissingTargetMs = 5;
constexpr double kResolveNowhereTargetMs = 10;
constexpr double kResolveStoredTargetMs = 30;
constexpr double kMarkTargetMs = 30;
constexpr double kEvictTargetMs = 2000;
constexpr double kTransferRatioTarget = 0.7;
constexpr double kTransferMemoryTargetMiB = 20;

// Starts the peak over again from the present size.
void resetPeakMemory()
{
    // Writing 5 to this Linux file sets VmHWM back to the current resident size. QFile buffers the
    // write, so it reaches the kernel when the object closes at the end of the function. If the
    // file cannot be opened, the old peak stays.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Takes a copy, so sorting leaves the caller's samples in the order they were measured. With an
// even count the upper of the two middle values is returned: for 200 samples that is values[100],
// not an average. No samples give 0.
double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Measures only what happens before work returns, which is why the callers put awaitTask inside
// the lambda: starting a task without waiting for it would time next to nothing.
double timedMs(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Seconds `cp -r` takes for the folder.
double copyWithCp(const QString& from, const QString& to)
{
    QElapsedTimer timer;
    timer.start();
    // The target folder must not exist yet, because cp -r would then put its copy inside that
    // folder. The time includes starting the process. A cp that cannot start or crashes gives a
    // negative code and so ends the run too.
    if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), from, to}) != 0)
        qFatal("cp failed");
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

// Runs the phases in a fixed order on shared state: the index is read cold first, lookups and
// listing follow on the full store, and eviction comes last because it removes entries. The
// transfer then uses two roots of its own. Wrong answers abort through qFatal, while slow ones are
// only reported.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Offline store benchmark"));
    parser.addHelpOption();
    const QCommandLineOption folderOption(QStringLiteral("folder"),
                                          QStringLiteral("Where to build the stores (a temporary folder by default)."),
                                          QStringLiteral("path"));
    parser.addOption(folderOption);
    parser.process(app);

    // The X's are replaced by a unique suffix. A folder given on the command line must already
    // exist, since only the last path part is created. The destructor removes the tree, but qFatal
    // aborts without running it and leaves the files behind.
    QTemporaryDir temporary(parser.isSet(folderOption) ? parser.value(folderOption) + QStringLiteral("/offline-bench-XXXXXX")
                                                       : QString());
    if (!temporary.isValid())
        qFatal("no temporary folder");
    // One scope serves both the builder and the repositories. Its cacheKey names the account's
    // folder under a root, so a different scope on either side would make the repository look in
    // another folder than the one just filled.
    const OfflineCacheScope scope(QStringLiteral("primary"), QStringLiteral("bench"),
                                  QStringLiteral("https://music.example.org"), QStringLiteral("server-1"));
    const auto fs = std::make_shared<LocalOfflineFileSystem>();

    std::printf("Offline store: %d downloads with lyrics and artwork side files\n", kEntries);
    const QString root = temporary.path() + QStringLiteral("/downloads");
    buildOfflineBenchStore(joinOfflinePath(root, scope.cacheKey()), scope, kEntries, kMediaBytes, true);
    OfflineCacheRepository store(root, scope, fs);

    // Must stay the first call on this store; after any other read the figure would no longer be
    // that of a cold index.
    const double firstRead = timedMs([&] { awaitTask(store.readEntry(offlineBenchTrackId(0)), kLimit); });
    std::printf("  first read of the index from disk: %.1f ms\n", firstRead);

    std::vector<double> missing;
    std::vector<double> stored;
    // Both kinds of lookup alternate in one loop, so a slow spell of the machine touches both. The
    // stored indexes step by 7 from 0 to 1393, a different track each time. The checks inside the
    // timed lambdas keep a wrong answer from passing as a fast one.
    for (int i = 0; i < 200; ++i) {
        missing.push_back(timedMs([&] {
            if (awaitTask(store.evaluateAvailability(QStringLiteral("absent-%1").arg(i)), kLimit).isAvailable())
                qFatal("an absent track is available");
        }));
        stored.push_back(timedMs([&] {
            if (!awaitTask(store.evaluateAvailability(offlineBenchTrackId(i * 7)), kLimit).isAvailable())
                qFatal("a stored track is not available");
        }));
    }
    const double missingMs = medianOf(missing);
    std::printf("  evaluateAvailability, track not stored: median %.3f ms (target <= %.0f ms) %s\n", missingMs,
                kMissingTargetMs, missingMs <= kMissingTargetMs ? "ok" : "MISSED");
    std::printf("  evaluateAvailability, stored track:     median %.3f ms\n", medianOf(stored));

    std::vector<double> marks;
    // Walks from index 4999 down to 4950, so each call marks another track. The median decides the
    // verdict; the worst case is only printed.
    for (int i = 0; i < 50; ++i) {
        marks.push_back(timedMs([&] {
            if (!awaitTask(store.markAccessed(offlineBenchTrackId(kEntries - 1 - i)), kLimit))
                qFatal("markAccessed found nothing");
        }));
    }
    const double markMs = medianOf(marks);
    std::printf("  markAccessed: median %.1f ms, worst %.1f ms (target <= %.0f ms) %s\n", markMs,
                *std::max_element(marks.begin(), marks.end()), kMarkTargetMs, markMs <= kMarkTargetMs ? "ok" : "MISSED");

    // The player's resolver over these downloads and a playback cache of 250:
    // a track stored nowhere asks both stores; a stored one is marked used
    // (an index write) in the store that holds it.
    const QString cacheRoot = joinOfflinePath(root, QStringLiteral("playback-cache"));
    buildOfflineBenchStore(joinOfflinePath(cacheRoot, scope.cacheKey()), scope, kCachedEntries, kMediaBytes, true,
                           QStringLiteral("cached-"));
    // The store lives on the stack of main, so the empty deleter keeps the shared pointer from
    // deleting it. The resolver is declared later and therefore destroyed earlier, which keeps
    // this pointer valid for as long as it is held.
    auto downloads = std::shared_ptr<OfflineCacheRepository>(&store, [](OfflineCacheRepository*) {});
    auto cache = std::make_shared<OfflineCacheRepository>(cacheRoot, scope, fs);
    // Wraps a ready repository in the asynchronous getter the resolver expects. The captured
    // pointer belongs to the lambda object, not to the coroutine's frame, so that object must
    // outlive the tasks it starts.
    const auto storeOf = [](std::shared_ptr<OfflineCacheRepository> held) {
        return [held]() -> QCoro::Task<std::shared_ptr<OfflineCacheRepository>> { co_return held; };
    };
    CompositeOfflinePlaybackSourceResolver resolver({std::make_shared<CachedOfflinePlaybackSourceResolver>(storeOf(downloads)),
                                                     std::make_shared<CachedOfflinePlaybackSourceResolver>(storeOf(cache))});
    // Untimed, because nothing has been asked of the cache repository yet; otherwise its first use
    // would land in the first sample below.
    awaitTask(resolver.resolve(QStringLiteral("warm")), kLimit);
    std::vector<double> nowhere;
    std::vector<double> inDownloads;
    std::vector<double> inCache;
    // The indexes stay inside each store: 100 to 737 of the downloads and 0 to 147 of the cache.
    for (int i = 0; i < 50; ++i) {
        nowhere.push_back(timedMs([&] {
            if (awaitTask(resolver.resolve(QStringLiteral("absent-%1").arg(i)), kLimit))
                qFatal("an absent track resolved");
        }));
        inDownloads.push_back(timedMs([&] {
            if (!awaitTask(resolver.resolve(offlineBenchTrackId(100 + i * 13)), kLimit))
                qFatal("a downloaded track did not resolve");
        }));
        inCache.push_back(timedMs([&] {
            if (!awaitTask(resolver.resolve(offlineBenchTrackId(i * 3, QStringLiteral("cached-"))), kLimit))
                qFatal("a cached track did not resolve");
        }));
    }
    const double nowhereMs = medianOf(nowhere);
    // One target covers both stores, so the slower median counts: 12 ms for downloads and 31 ms
    // for the cache make 31, which misses 30.
    const double storedMs = std::max(medianOf(inDownloads), medianOf(inCache));
    std::printf("  resolve with %d downloads and %d cached, stored nowhere: median %.2f ms, worst %.2f ms (target <= %.0f ms) %s\n",
                kEntries, kCachedEntries, nowhereMs, *std::max_element(nowhere.begin(), nowhere.end()),
                kResolveNowhereTargetMs, nowhereMs <= kResolveNowhereTargetMs ? "ok" : "MISSED");
    std::printf("  resolve, downloaded: median %.1f ms; cached: median %.1f ms, worst %.1f ms (target <= %.0f ms) %s\n",
                medianOf(inDownloads), medianOf(inCache), *std::max_element(inCache.begin(), inCache.end()),
                kResolveStoredTargetMs, storedMs <= kResolveStoredTargetMs ? "ok" : "MISSED");

    std::vector<double> lists;
    for (int i = 0; i < 20; ++i)
        lists.push_back(timedMs([&] { awaitTask(store.listEntries(), kLimit); }));
    std::printf("  listEntries: median %.1f ms\n", medianOf(lists));

    qint64 usage = 0;
    const double usageMs = timedMs([&] { usage = awaitTask(store.storageUsage(), kLimit); });
    std::printf("  storageUsage: %.1f ms (%lld bytes)\n", usageMs, static_cast<long long>(usage));

    // The size of one entry worked out by hand, which has to agree with what
    // buildOfflineBenchStore writes. If the builder's side files or lyrics text change, this sum
    // must follow, or the quota below no longer corresponds to 1000 entries.
    const qint64 perEntry = kMediaBytes + 2048
        + OfflineCachedLyrics{.content = QStringLiteral("[00:01.00]La la la\n[00:05.00]Na na na")}.encode().size();
    OfflineQuotaResult evicted;
    // The quota is the measured usage less 1000 entries' worth of bytes, so the usage must be read
    // before this. The verdict needs the exact count as well as the time: evicting 999 entries
    // quickly is still MISSED.
    const double evictMs = timedMs([&] { evicted = awaitTask(store.enforceQuota(0, usage - kEvicted * perEntry), kLimit); });
    std::printf("  enforceQuota evicting %lld entries: %.0f ms (target <= %.0f ms) %s\n",
                static_cast<long long>(evicted.evictedTrackIds.size()), evictMs, kEvictTargetMs,
                evictMs <= kEvictTargetMs && evicted.evictedTrackIds.size() == kEvicted ? "ok" : "MISSED");

    std::printf("Transfer: %d files of %lld bytes between two roots on one disk, %d rounds\n", kTransferFiles,
                static_cast<long long>(kTransferFileBytes), kTransferRounds);
    // Not const, because the two roots change roles after each round. Only the first is filled;
    // the move itself fills the other.
    QString from = temporary.path() + QStringLiteral("/a");
    QString to = temporary.path() + QStringLiteral("/b");
    buildOfflineBenchStore(joinOfflinePath(from, scope.cacheKey()), scope, kTransferFiles, kTransferFileBytes, false);
    // Decimal megabytes of media: 200 * 5,000,000 / 1e6 = 1000.
    const double totalMB = double(kTransferFiles) * double(kTransferFileBytes) / 1e6;

    // cp and the store's move take turns on the same files, each after the
    // disk has caught up with what came before.
    std::vector<double> cpSeconds;
    std::vector<double> moveSeconds;
    double idle = 0;
    double peak = 0;
    for (int round = 0; round < kTransferRounds; ++round) {
        const QString copied = temporary.path() + QStringLiteral("/cp-copy");
        QProcess::execute(QStringLiteral("sync"), {});
        cpSeconds.push_back(copyWithCp(joinOfflinePath(from, scope.cacheKey()), copied));
        // Clears the way for the next round, whose cp needs this name to be free, and is kept out
        // of both timings.
        QDir(copied).removeRecursively();
        QProcess::execute(QStringLiteral("sync"), {});

        // Read before the peak is reset and before this round's repositories exist, so it is the
        // level the transfer starts from. The highest of the rounds is kept.
        idle = std::max(idle, memoryMiB("VmRSS:"));
        resetPeakMemory();
        // New repositories each round, since the roots have been swapped and nothing held in
        // memory from the previous move should speed up this one.
        OfflineCacheRepository source(from, scope, fs);
        OfflineCacheRepository target(to, scope, fs);
        OfflineCacheTransferResult moved;
        moveSeconds.push_back(timedMs([&] { moved = awaitTask(target.transferFrom(source), kLimit); }) / 1000);
        peak = std::max(peak, memoryMiB("VmHWM:"));
        // A partial move would make the rate meaningless, as totalMB assumes all 200 files, and
        // would leave the next round with an incomplete source.
        if (moved.movedEntries != kTransferFiles)
            qFatal("the transfer moved %d entries", moved.movedEntries);
        // The files now lie under the other root, so the next round moves them back: a to b, b to
        // a, then a to b.
        std::swap(from, to);
    }
    // Rates come from the median times, so the ratio equals cp's median divided by the move's.
    // With 2.0 s for cp and 2.5 s for the move, that is 500 and 400 MB/s, a ratio of 0.8, which
    // meets 0.7.
    const double cpRate = totalMB / medianOf(cpSeconds);
    const double moveRate = totalMB / medianOf(moveSeconds);
    const double ratio = moveRate / cpRate;
    std::printf("  cp -r:        median %.2f s, %.0f MB/s\n", medianOf(cpSeconds), cpRate);
    std::printf("  transferFrom: median %.2f s, %.0f MB/s: %.2f x cp (target >= %.1f) %s\n", medianOf(moveSeconds),
                moveRate, ratio, kTransferRatioTarget, ratio >= kTransferRatioTarget ? "ok" : "MISSED");
    std::printf("  resident memory: %.1f MiB idle, peak %.1f MiB during the transfers, +%.1f MiB (target <= %.0f) %s\n",
                idle, peak, peak - idle, kTransferMemoryTargetMiB,
                peak - idle <= kTransferMemoryTargetMiB ? "ok" : "MISSED");
    return 0;
}
