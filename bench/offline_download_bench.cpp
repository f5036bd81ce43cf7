// One loopback URL of the stand-in server (its own process) downloaded by the
// engine and by curl into the same folder, for 16 MB and, with --large, 1 GB:
// the median throughput over the runs, the time to "completed" beside curl
// plus sha256sum, peak resident memory, CPU per GB, the worst lateness of a
// 10 ms event-loop timer, and the large run again with a throttled disk
// writer. Prints each figure against its target. The client is a signed-in
// user's (base URL and session token), so that each download also fetches and
// stores the track's lyrics and artwork.

#include "bench_support.h"
#include "features/offline/data/offline_cache_repository.h"
#include "features/offline/data/offline_download_manager.h"
#include "features/offline/data/offline_download_transport.h"
#include "features/offline/data/offline_file_system.h"
#include "features/offline/data/offline_work.h"
#include "core/network/http/http_client.h"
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

// A disk that takes at least 1 ms per 128 KiB written (about 125 MB/s).
class ThrottledWriter final : public OfflineFileWriter {
public:
    explicit ThrottledWriter(std::unique_ptr<OfflineFileWriter> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<void> write(QByteArray bytes) override
    {
        const qint64 pause = std::max<qint64>(1, bytes.size() / (128 * 1024));
        co_await runOffLoop([pause] { QThread::msleep(pause); });
        auto writing = m_inner->write(std::move(bytes));
        co_await writing;
    }
    QCoro::Task<void> close() override { return m_inner->close(); }

private:
    std::unique_ptr<OfflineFileWriter> m_inner;
};

class ThrottledFileSystem final : public LocalOfflineFileSystem {
public:
    QCoro::Task<std::unique_ptr<OfflineFileWriter>> openWrite(QString path, bool append) override
    {
        auto opening = LocalOfflineFileSystem::openWrite(std::move(path), append);
        std::unique_ptr<OfflineFileWriter> inner = co_await opening;
        co_return std::make_unique<ThrottledWriter>(std::move(inner));
    }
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
    double seconds = 0;
    double worstLatenessMs = 0;
};

EngineRun engineDownload(const QString& url, const QString& folder, bool throttled, const std::shared_ptr<HttpClient>& client)
{
    const OfflineCacheScope scope(QStringLiteral("primary"), QStringLiteral("bench"), QStringLiteral("http://127.0.0.1"),
                                  QStringLiteral("bench"));
    std::shared_ptr<OfflineFileSystem> fileSystem = throttled ? std::shared_ptr<OfflineFileSystem>(std::make_shared<ThrottledFileSystem>())
                                                              : std::make_shared<LocalOfflineFileSystem>();
    auto store = std::make_shared<OfflineCacheRepository>(folder, scope, fileSystem);
    OfflineDownloadManager manager(store, std::make_shared<DioOfflineSupplementalResourceFetcher>(client),
                                   std::make_shared<DioOfflineDownloadTransport>(client), false);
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
    QElapsedTimer clock;
    clock.start();
    tick.start();
    timer.start();
    auto downloading = manager.download(task, std::make_shared<OfflineDownloadControl>(), 1LL << 42);
    const OfflineDownloadTask done = awaitTask(downloading, std::chrono::minutes(30));
    run.seconds = clock.nsecsElapsed() / 1e9;
    timer.stop();
    if (done.status() != OfflineDownloadStatus::completed)
        std::fprintf(stderr, "the download did not complete\n");
    if (!awaitTask(store->readLyrics(task.trackId())) || !awaitTask(store->readArtworkUri(task.trackId())))
        std::fprintf(stderr, "the download stored no lyrics or no artwork\n");
    return run;
}

double timedCommand(const QString& program, const QStringList& arguments)
{
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(-1);
    return clock.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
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
        std::vector<double> engine, curl, curlAndSha;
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
                lateness = std::max(lateness, run.worstLatenessMs);
            }
            QTemporaryDir folder;
            const QString file = folder.filePath(QStringLiteral("large.bin"));
            const double fetch = timedCommand(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), file,
                                                                      QStringLiteral("-H"), QStringLiteral("Authorization: ") + authorization, url});
            curl.push_back(fetch);
            curlAndSha.push_back(fetch + timedCommand(QStringLiteral("sha256sum"), {file}));
        }
        const double cpuPerGb = engineCpu / runs / (double(size) / 1e9);
        const double mb = double(size) / 1e6;
        const double engineRate = mb / median(engine);
        const double curlRate = mb / median(curl);
        const double peak = memoryMiB("VmHWM:");
        std::printf("%lld bytes, %d runs\n", static_cast<long long>(size), runs);
        std::printf("  throughput: engine %.0f MB/s, curl %.0f MB/s (target >= %.1fx curl: %s)\n", engineRate, curlRate,
                    kThroughputRatio, verdict(engineRate >= kThroughputRatio * curlRate));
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
