// One loopback URL of the stand-in server (its own process) downloaded by the
// engine and by curl into the same folder, for 16 MB and, with --large, 1 GB:
// the median throughput over the runs, the time to "completed" beside curl
// plus sha256sum, peak resident memory, CPU per GB, the worst lateness of a
// 10 ms event-loop timer, and the large run again with a throttled disk
// writer. Prints each figure against its target. The client is a signed-in
// user's (base URL and session token), so that each download also fetches and
// stores the track's lyrics and artwork.
//
// Throughput compares the same stretch of both: from the media request to
// the last byte written to the file. For the engine that is from its GET to
// the end of the part file's last write (the store's checks before and the
// verification, promotion and side files after are left out); for curl it is
// its own "time_total" (from the start of its transfer, connection included,
// to the end of it: the process's start and exit are left out). The time to
// "completed" is the whole of both: the engine's run from its call to the
// completed task, curl's process from its start to its exit plus
// sha256sum's.

#include "bench_support.h"
#include "features/offline/data/offline_cache_repository.h"
#include "features/offline/data/offline_download_manager.h"
#include "features/offline/data/offline_download_transport.h"
#include "features/offline/data/offline_file_system.h"
#include "features/offline/data/offline_work.h"
#include "core/network/http/http_client.h"
#include "engine/allocator_policy.h"
#include "support/await_task.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace velorune;
using velorune::testing::awaitTask;

using namespace velorune::bench;

namespace {

constexpr double kThroughputRatio = 0.8;
constexpr double kCompletedRatio = 1.3;
constexpr double kExtraMemoryMiB = 32;
constexpr double kLatenessMs = 50;

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// When the stretch that throughput measures began and ended, in nanoseconds
// of the run's clock.
struct TransferStamps {
    QElapsedTimer clock;
    qint64 requested = -1;
    qint64 lastWritten = -1;
};

// The part file's writer: notes the end of each write; throttled, a disk that
// takes at least 1 ms per 128 KiB written (about 125 MB/s), one write after
// another however many are under way.
class BenchWriter final : public OfflineFileWriter {
public:
    BenchWriter(std::unique_ptr<OfflineFileWriter> inner, bool throttled, std::shared_ptr<TransferStamps> stamps)
        : m_inner(std::move(inner)), m_throttled(throttled), m_stamps(std::move(stamps))
    {
    }
    int pipelinedWrites() const override { return m_inner->pipelinedWrites(); }
    QCoro::Task<void> write(QByteArray bytes) override
    {
        const qint64 size = bytes.size();
        return throttled(m_inner->write(std::move(bytes)), size);
    }
    QCoro::Task<void> writeHashed(QByteArray bytes, std::shared_ptr<OfflineSha256> hash) override
    {
        const qint64 size = bytes.size();
        return throttled(m_inner->writeHashed(std::move(bytes), std::move(hash)), size);
    }
    QCoro::Task<void> sync() override { return m_inner->sync(); }
    QCoro::Task<void> close() override { return m_inner->close(); }

private:
    // The inner write is already under way, in call order; it ends no sooner
    // than the slow disk would have written it after the writes before it.
    QCoro::Task<void> throttled(QCoro::Task<void> writing, qint64 size)
    {
        qint64 ready = 0;
        if (m_throttled) {
            const qint64 pause = std::max<qint64>(1, size / (128 * 1024)) * 1'000'000;
            m_busyUntil = std::max(m_busyUntil, m_stamps->clock.nsecsElapsed()) + pause;
            ready = m_busyUntil;
        }
        co_await writing;
        const qint64 left = ready - m_stamps->clock.nsecsElapsed();
        if (left > 0) {
            auto sleeping = runOffLoop([left] { QThread::usleep(left / 1000); });
            co_await sleeping;
        }
        m_stamps->lastWritten = std::max(m_stamps->lastWritten, m_stamps->clock.nsecsElapsed());
    }

    std::unique_ptr<OfflineFileWriter> m_inner;
    bool m_throttled;
    std::shared_ptr<TransferStamps> m_stamps;
    // When the slow disk has written what it was given so far.
    qint64 m_busyUntil = 0;
};

class BenchFileSystem final : public LocalOfflineFileSystem {
public:
    BenchFileSystem(bool throttled, std::shared_ptr<TransferStamps> stamps)
        : m_throttled(throttled), m_stamps(std::move(stamps))
    {
    }
    QCoro::Task<std::unique_ptr<OfflineFileWriter>> openWrite(QString path, bool append) override
    {
        const bool part = path.endsWith(QLatin1String(".part"));
        auto opening = LocalOfflineFileSystem::openWrite(std::move(path), append);
        std::unique_ptr<OfflineFileWriter> inner = co_await opening;
        if (!part)
            co_return inner;
        co_return std::make_unique<BenchWriter>(std::move(inner), m_throttled, m_stamps);
    }

private:
    bool m_throttled;
    std::shared_ptr<TransferStamps> m_stamps;
};

// Notes when the media request goes out.
class BenchTransport final : public OfflineDownloadTransport {
public:
    BenchTransport(std::shared_ptr<HttpClient> client, std::shared_ptr<TransferStamps> stamps)
        : m_inner(std::move(client)), m_stamps(std::move(stamps))
    {
    }
    QCoro::Task<OfflineHttpResponse> get(QUrl uri, OfflineHttpHeaders headers) override
    {
        if (m_stamps->requested < 0)
            m_stamps->requested = m_stamps->clock.nsecsElapsed();
        return m_inner.get(std::move(uri), std::move(headers));
    }

private:
    DioOfflineDownloadTransport m_inner;
    std::shared_ptr<TransferStamps> m_stamps;
};

struct Server {
    QProcess process;
    QString baseUrl;
};

bool startServer(Server& server, const QString& program, qint64 bytes, const QString& dataDir)
{
    server.process.setProgram(program);
    server.process.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"), dataDir,
                                 QStringLiteral("--demo"), QStringLiteral("--large-track"), QString::number(bytes)});
    server.process.start();
    if (!server.process.waitForStarted(5000))
        return false;
    const QRegularExpression address(QStringLiteral("server at (http://127\\.0\\.0\\.1:[0-9]+)"));
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 600000) {
        server.process.waitForReadyRead(200);
        output += server.process.readAllStandardOutput();
        const auto match = address.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            server.baseUrl = match.captured(1);
            return true;
        }
    }
    return false;
}

// The demo account's session token (empty when the sign-in failed).
QString signIn(const QString& baseUrl)
{
    HttpClientOptions options;
    options.baseUrl = baseUrl;
    HttpClient client(options);
    auto signingIn = [](HttpClient& c) -> QCoro::Task<QString> {
        auto post = c.post(QStringLiteral("/api/v1/auth/login"),
                           HttpBody(QJsonValue(QJsonObject{{QStringLiteral("username"), QStringLiteral("demo")},
                                                           {QStringLiteral("password"), QStringLiteral("demo")}})));
        const HttpResponse response = co_await post;
        co_return response.json().toObject().value(QLatin1String("token")).toString();
    }(client);
    return awaitTask(signingIn, std::chrono::seconds(20));
}

struct EngineRun {
    // From the call to the completed task.
    double seconds = 0;
    // From the media request to the last byte written.
    double transferSeconds = 0;
    double worstLatenessMs = 0;
};

EngineRun engineDownload(const QString& url, const QString& folder, bool throttled, const std::shared_ptr<HttpClient>& client)
{
    const OfflineCacheScope scope(QStringLiteral("primary"), QStringLiteral("bench"), QStringLiteral("http://127.0.0.1"),
                                  QStringLiteral("bench"));
    const auto stamps = std::make_shared<TransferStamps>();
    auto store = std::make_shared<OfflineCacheRepository>(folder, scope, std::make_shared<BenchFileSystem>(throttled, stamps));
    OfflineDownloadManager manager(store, std::make_shared<DioOfflineSupplementalResourceFetcher>(client),
                                   std::make_shared<BenchTransport>(client, stamps), false);
    const OfflineDownloadTask task(QStringLiteral("offline-download:large"), scope, QStringLiteral("large"), QUrl(url),
                                   OfflineDownloadStatus::queued, 0, std::nullopt, {}, {});
    EngineRun run;
    QElapsedTimer tick;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        run.worstLatenessMs = std::max(run.worstLatenessMs, double(tick.nsecsElapsed()) / 1e6 - 10);
        tick.restart();
    });
    QElapsedTimer& clock = stamps->clock;
    clock.start();
    tick.start();
    timer.start();
    auto downloading = manager.download(task, std::make_shared<OfflineDownloadControl>(), 1LL << 42);
    const OfflineDownloadTask done = awaitTask(downloading, std::chrono::minutes(30));
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.transferSeconds = (stamps->lastWritten - stamps->requested) / 1e9;
    timer.stop();
    if (done.status() != OfflineDownloadStatus::completed)
        std::fprintf(stderr, "the download did not complete\n");
    if (!awaitTask(store->readLyrics(task.trackId())) || !awaitTask(store->readArtworkUri(task.trackId())))
        std::fprintf(stderr, "the download stored no lyrics or no artwork\n");
    return run;
}

struct CommandRun {
    // From the start of the process to its exit.
    double seconds = 0;
    QByteArray output;
};

CommandRun timedCommand(const QString& program, const QStringList& arguments)
{
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(-1);
    const double seconds = clock.nsecsElapsed() / 1e9;
    return {seconds, process.readAllStandardOutput()};
}

} // namespace

int main(int argc, char** argv)
{
    // As the player sets it at its start.
    velorune::engine::applyAllocatorPolicy();
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Downloads one track with the engine and with curl."));
    parser.addHelpOption();
    const QCommandLineOption largeOption(QStringLiteral("large"), QStringLiteral("Also the 1 GB track."));
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Runs per size."), QStringLiteral("n"),
                                        QStringLiteral("5"));
    parser.addOptions({largeOption, runsOption});
    parser.process(app);
    const int runs = std::max(1, parser.value(runsOption).toInt());
    std::vector<qint64> sizes{16LL * 1024 * 1024};
    if (parser.isSet(largeOption))
        sizes.push_back(1024LL * 1024 * 1024);

    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/standin-server");
    // The engine hands every chunk between threads: a loaded machine slows it
    // more than curl, so the load goes beside the figures.
    std::printf("load average at start: %s\n", qPrintable(loadAverage()));
    double smallPeak = 0;
    for (const qint64 size : sizes) {
        QTemporaryDir dataDir;
        Server server;
        if (!startServer(server, program, size, dataDir.path())) {
            std::fprintf(stderr, "cannot start %s\n", qPrintable(program));
            return 1;
        }
        const QString url = server.baseUrl + QStringLiteral("/api/v1/tracks/large/offline?embed=tags");
        const QString token = signIn(server.baseUrl);
        if (token.isEmpty()) {
            std::fprintf(stderr, "cannot sign in to %s\n", qPrintable(server.baseUrl));
            return 1;
        }
        const QString authorization = QStringLiteral("Bearer ") + token;
        HttpClientOptions options;
        options.baseUrl = server.baseUrl;
        options.headers.set(QStringLiteral("Authorization"), authorization);
        const auto client = std::make_shared<HttpClient>(options);
        std::vector<double> engine, engineTransfer, curl, curlTransfer, curlAndSha;
        double lateness = 0;
        double engineCpu = 0;
        // Engine and curl take turns, so that both meet the same load.
        for (int i = 0; i < runs; ++i) {
            {
                QTemporaryDir folder;
                const double cpuBefore = cpuSeconds();
                const EngineRun run = engineDownload(url, folder.path(), false, client);
                engineCpu += cpuSeconds() - cpuBefore;
                engine.push_back(run.seconds);
                engineTransfer.push_back(run.transferSeconds);
                lateness = std::max(lateness, run.worstLatenessMs);
            }
            QTemporaryDir folder;
            const QString file = folder.filePath(QStringLiteral("large.bin"));
            const CommandRun fetch = timedCommand(
                QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), file, QStringLiteral("-w"),
                                         QStringLiteral("%{time_total}"), QStringLiteral("-H"),
                                         QStringLiteral("Authorization: ") + authorization, url});
            curl.push_back(fetch.seconds);
            curlTransfer.push_back(fetch.output.trimmed().toDouble());
            curlAndSha.push_back(fetch.seconds + timedCommand(QStringLiteral("sha256sum"), {file}).seconds);
        }
        const double cpuPerGb = engineCpu / runs / (double(size) / 1e9);
        const double mb = double(size) / 1e6;
        const double engineRate = mb / median(engineTransfer);
        const double curlRate = mb / median(curlTransfer);
        const double peak = memoryMiB("VmHWM:");
        std::printf("%lld bytes, %d runs\n", static_cast<long long>(size), runs);
        std::printf("  throughput, request to last byte written: engine %.0f MB/s, curl %.0f MB/s (%.2fx; target >= %.1fx curl: %s)\n",
                    engineRate, curlRate, engineRate / curlRate, kThroughputRatio,
                    verdict(engineRate >= kThroughputRatio * curlRate));
        std::printf("  whole run: engine call to completed %.1f ms (%.0f MB/s), curl process %.1f ms (%.0f MB/s)\n",
                    median(engine) * 1e3, mb / median(engine), median(curl) * 1e3, mb / median(curl));
        std::printf("  to completed: engine %.2f s, curl + sha256sum %.2f s (target <= %.1fx: %s)\n", median(engine),
                    median(curlAndSha), kCompletedRatio, verdict(median(engine) <= kCompletedRatio * median(curlAndSha)));
        std::printf("  CPU %.2f s per GB; worst 10 ms timer lateness %.1f ms (target <= %.0f ms: %s)\n", cpuPerGb, lateness,
                    kLatenessMs, verdict(lateness <= kLatenessMs));
        std::printf("  peak resident memory %.1f MiB\n", peak);
        if (size == sizes.front()) {
            smallPeak = peak;
        } else {
            std::printf("  peak above the 16 MB run: %.1f MiB (target <= %.0f MiB: %s)\n", peak - smallPeak,
                        kExtraMemoryMiB, verdict(peak - smallPeak <= kExtraMemoryMiB));
            QTemporaryDir folder;
            const EngineRun throttled = engineDownload(url, folder.path(), true, client);
            const double throttledPeak = memoryMiB("VmHWM:");
            std::printf("  throttled disk: %.2f s, peak above the 16 MB run %.1f MiB (target <= %.0f MiB: %s)\n",
                        throttled.seconds, throttledPeak - smallPeak, kExtraMemoryMiB,
                        verdict(throttledPeak - smallPeak <= kExtraMemoryMiB));
        }
        server.process.terminate();
        server.process.waitForFinished(5000);
    }
    std::printf("load average at end: %s\n", qPrintable(loadAverage()));
    return 0;
}
