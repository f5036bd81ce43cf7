// The offline store of one account with 5 000 downloads and their side files:
// availability, access marks, listing, usage, eviction of 1 000 entries, and
// a move of 1 GB in 200 files to another root beside `cp -r` of the same
// files, with the resident memory. Prints each figure against its target.

#include "bench_support.h"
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

constexpr int kEntries = 5000;
constexpr int kEvicted = 1000;
constexpr int kTransferFiles = 200;
constexpr qint64 kTransferFileBytes = 5'000'000; // 1 GB in all
constexpr int kTransferRounds = 3;
constexpr qint64 kMediaBytes = 4096;
constexpr std::chrono::minutes kLimit(10);

constexpr double kMissingTargetMs = 5;
constexpr double kMarkTargetMs = 30;
constexpr double kEvictTargetMs = 2000;
constexpr double kTransferRatioTarget = 0.7;
constexpr double kTransferMemoryTargetMiB = 20;

// Starts the peak over again from the present size.
void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double timedMs(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QString trackId(int i)
{
    return QStringLiteral("track-%1").arg(i, 5, 10, QLatin1Char('0'));
}

// A store directory written the way the store itself leaves it.
void buildStore(const QString& scopeDirectory, const OfflineCacheScope& scope, int count, qint64 mediaBytes,
                bool sideFiles)
{
    QDir().mkpath(scopeDirectory);
    QByteArray media(mediaBytes, '\0');
    for (qsizetype i = 0; i < media.size(); ++i)
        media[i] = char(QRandomGenerator::global()->generate());
    const Instant start = Instant::fromMicroseconds(1'700'000'000'000'000);
    OfflineIndex index;
    for (int i = 0; i < count; ++i) {
        const QString id = trackId(i);
        const QString key = offlineTrackKey(id);
        OfflineTrackSnapshot snapshot;
        snapshot.title = QStringLiteral("Song number %1").arg(i);
        snapshot.artist = QStringLiteral("Some Artist %1").arg(i % 300);
        snapshot.album = QStringLiteral("An Album %1").arg(i % 500);
        snapshot.durationSeconds = 180 + i % 120;
        snapshot.genres = {QStringLiteral("Jazz"), QStringLiteral("Live")};
        snapshot.fileName = QStringLiteral("%1 - Song number %2.flac").arg(i % 20).arg(i);
        snapshot.extension = QStringLiteral("flac");
        snapshot.format = QStringLiteral("FLAC");
        const QString name = offlineHumanMediaFileName(id, snapshot);
        writeFile(joinOfflinePath(scopeDirectory, name), media);
        OfflineSupplementalResources resources;
        if (sideFiles) {
            const QString lyricsName = key + QStringLiteral(".lyrics.json");
            const QString artworkName = key + QStringLiteral(".artwork");
            writeFile(joinOfflinePath(scopeDirectory, lyricsName),
                      OfflineCachedLyrics{.content = QStringLiteral("[00:01.00]La la la\n[00:05.00]Na na na")}.encode());
            writeFile(joinOfflinePath(scopeDirectory, artworkName), QByteArray(2048, 'a'));
            resources = {lyricsName, artworkName, QStringLiteral("image/jpeg")};
            snapshot.artworkUrl =
                QUrl::fromLocalFile(joinOfflinePath(scopeDirectory, artworkName)).toString(QUrl::FullyEncoded);
        }
        const OfflineMediaMetadata metadata{
            .eTag = QStringLiteral("\"%1\"").arg(key),
            .mediaVersion = key,
            .sha256 = key,
            .contentType = QStringLiteral("audio/flac"),
        };
        const Instant at = Instant::fromMicroseconds(start.microsecondsSinceEpoch + qint64(i) * 1'000'000);
        index.insert(id, OfflineCacheEntry(id, name, mediaBytes, metadata, snapshot, resources, at, at));
    }
    writeFile(joinOfflinePath(scopeDirectory, QStringLiteral("index.json")), encodeOfflineIndex(index, scope));
}

// Seconds `cp -r` takes for the folder.
double copyWithCp(const QString& from, const QString& to)
{
    QElapsedTimer timer;
    timer.start();
    if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), from, to}) != 0)
        qFatal("cp failed");
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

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

    QTemporaryDir temporary(parser.isSet(folderOption) ? parser.value(folderOption) + QStringLiteral("/offline-bench-XXXXXX")
                                                       : QString());
    if (!temporary.isValid())
        qFatal("no temporary folder");
    const OfflineCacheScope scope(QStringLiteral("primary"), QStringLiteral("bench"),
                                  QStringLiteral("https://music.example.org"), QStringLiteral("server-1"));
    const auto fs = std::make_shared<LocalOfflineFileSystem>();

    std::printf("Offline store: %d downloads with lyrics and artwork side files\n", kEntries);
    const QString root = temporary.path() + QStringLiteral("/downloads");
    buildStore(joinOfflinePath(root, scope.cacheKey()), scope, kEntries, kMediaBytes, true);
    OfflineCacheRepository store(root, scope, fs);

    const double firstRead = timedMs([&] { awaitTask(store.readEntry(trackId(0)), kLimit); });
    std::printf("  first read of the index from disk: %.1f ms\n", firstRead);

    std::vector<double> missing;
    std::vector<double> stored;
    for (int i = 0; i < 200; ++i) {
        missing.push_back(timedMs([&] {
            if (awaitTask(store.evaluateAvailability(QStringLiteral("absent-%1").arg(i)), kLimit).isAvailable())
                qFatal("an absent track is available");
        }));
        stored.push_back(timedMs([&] {
            if (!awaitTask(store.evaluateAvailability(trackId(i * 7)), kLimit).isAvailable())
                qFatal("a stored track is not available");
        }));
    }
    const double missingMs = medianOf(missing);
    std::printf("  evaluateAvailability, track not stored: median %.3f ms (target <= %.0f ms) %s\n", missingMs,
                kMissingTargetMs, missingMs <= kMissingTargetMs ? "ok" : "MISSED");
    std::printf("  evaluateAvailability, stored track:     median %.3f ms\n", medianOf(stored));

    std::vector<double> marks;
    for (int i = 0; i < 50; ++i) {
        marks.push_back(timedMs([&] {
            if (!awaitTask(store.markAccessed(trackId(kEntries - 1 - i)), kLimit))
                qFatal("markAccessed found nothing");
        }));
    }
    const double markMs = medianOf(marks);
    std::printf("  markAccessed: median %.1f ms, worst %.1f ms (target <= %.0f ms) %s\n", markMs,
                *std::max_element(marks.begin(), marks.end()), kMarkTargetMs, markMs <= kMarkTargetMs ? "ok" : "MISSED");

    std::vector<double> lists;
    for (int i = 0; i < 20; ++i)
        lists.push_back(timedMs([&] { awaitTask(store.listEntries(), kLimit); }));
    std::printf("  listEntries: median %.1f ms\n", medianOf(lists));

    qint64 usage = 0;
    const double usageMs = timedMs([&] { usage = awaitTask(store.storageUsage(), kLimit); });
    std::printf("  storageUsage: %.1f ms (%lld bytes)\n", usageMs, static_cast<long long>(usage));

    const qint64 perEntry = kMediaBytes + 2048
        + OfflineCachedLyrics{.content = QStringLiteral("[00:01.00]La la la\n[00:05.00]Na na na")}.encode().size();
    OfflineQuotaResult evicted;
    const double evictMs = timedMs([&] { evicted = awaitTask(store.enforceQuota(0, usage - kEvicted * perEntry), kLimit); });
    std::printf("  enforceQuota evicting %lld entries: %.0f ms (target <= %.0f ms) %s\n",
                static_cast<long long>(evicted.evictedTrackIds.size()), evictMs, kEvictTargetMs,
                evictMs <= kEvictTargetMs && evicted.evictedTrackIds.size() == kEvicted ? "ok" : "MISSED");

    std::printf("Transfer: %d files of %lld bytes between two roots on one disk, %d rounds\n", kTransferFiles,
                static_cast<long long>(kTransferFileBytes), kTransferRounds);
    QString from = temporary.path() + QStringLiteral("/a");
    QString to = temporary.path() + QStringLiteral("/b");
    buildStore(joinOfflinePath(from, scope.cacheKey()), scope, kTransferFiles, kTransferFileBytes, false);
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
        QDir(copied).removeRecursively();
        QProcess::execute(QStringLiteral("sync"), {});

        idle = std::max(idle, memoryMiB("VmRSS:"));
        resetPeakMemory();
        OfflineCacheRepository source(from, scope, fs);
        OfflineCacheRepository target(to, scope, fs);
        OfflineCacheTransferResult moved;
        moveSeconds.push_back(timedMs([&] { moved = awaitTask(target.transferFrom(source), kLimit); }) / 1000);
        peak = std::max(peak, memoryMiB("VmHWM:"));
        if (moved.movedEntries != kTransferFiles)
            qFatal("the transfer moved %d entries", moved.movedEntries);
        std::swap(from, to);
    }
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
