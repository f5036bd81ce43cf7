// API calls while media transfers run: the time of a tracks page and of a
// collections fetch through a client set up as the shared one (its time-outs,
// its bounds), first with nothing else running, then while a batch of
// downloads and a playback cache run stream from a slow stand-in (each media
// answer trickles at --rate bytes per second) through that same client, with
// the player's own limits: at most kConcurrentDownloads downloads and
// kConcurrentPlaybackCacheRuns cache runs at once, the rest queued. Target:
// each call's median while the transfers run within 1.5x of its median
// alone, and no call failing. The stand-in runs in this process.

#include "bench_support.h"

#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "features/offline/application/offline_providers.h"
#include "features/offline/data/offline_cache_repository.h"
#include "features/offline/data/offline_download_manager.h"
#include "features/offline/data/offline_download_transport.h"
#include "features/offline/data/offline_file_system.h"
#include "features/offline/domain/offline_cache_scope.h"
#include "standin-server/standin_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace velorune;
using namespace velorune::bench;

namespace {

// Compared inclusively with the loaded median divided by the median alone: a call that takes 4 ms
// alone may take up to 6 ms while the transfers run.
constexpr double kRatioTarget = 1.5;

// Holds milliseconds of successful calls only, so either list can be shorter than the number of
// rounds. The failure count covers both kinds of call together.
struct Calls {
    std::vector<double> tracksPage;
    std::vector<double> collections;
    int failures = 0;
};

// One call, its time in milliseconds; a failure counts and is not timed.
double timed(const std::shared_ptr<HttpClient>& client, const QString& path, QList<QPair<QString, QString>> query,
             int& failures)
{
    QElapsedTimer elapsed;
    elapsed.start();
    try {
        HttpRequest request;
        request.query = std::move(query);
        run(client->get(path, std::move(request)));
    } catch (const std::exception& error) {
        ++failures;
        std::fprintf(stderr, "  a call failed: %s\n", error.what());
        return -1;
    }
    return double(elapsed.nsecsElapsed()) / 1e6;
}

// Makes the calls strictly one after another, a tracks page and then a collections fetch in each
// round, so they never compete with each other, only with whatever else uses the client. A failed
// call does not stop the rounds.
Calls measure(const std::shared_ptr<HttpClient>& client, int rounds, int libraryTracks)
{
    Calls calls;
    for (int i = 0; i < rounds; ++i) {
        // Steps one page per round and wraps before the library's end: with 2000 tracks, rounds 0
        // to 18 ask for offsets 0 to 1800, and round 19 gives 1900 % 1900 = 0 again. The lower
        // bound of 1 keeps the modulo defined for a library of 100 tracks or fewer.
        const int offset = (i * 100) % std::max(libraryTracks - 100, 1);
        const double page = timed(client, QStringLiteral("/api/v1/tracks"),
                                  {{QStringLiteral("limit"), QStringLiteral("100")},
                                   {QStringLiteral("offset"), QString::number(offset)}},
                                  calls.failures);
        // A failed call comes back as -1, which must stay out of the list or it would pull the
        // median down.
        if (page >= 0)
            calls.tracksPage.push_back(page);
        const double collections = timed(client, QStringLiteral("/api/v1/me/collections"), {}, calls.failures);
        if (collections >= 0)
            calls.collections.push_back(collections);
    }
    return calls;
}

// Started without being awaited, so everything it needs is taken by value and lives in the
// coroutine's own frame. The counter is a plain pointer and must stay valid until the coroutine
// has ended.
QCoro::Task<void> download(std::shared_ptr<OfflineDownloadManager> manager, OfflineDownloadTask task,
                           std::shared_ptr<OfflineDownloadControl> control, int* ended)
{
    // A paused or failed transfer must still reach the increment below, because main waits for the
    // count to match the number it started. An exception that left here would stay unseen in the
    // dropped task.
    try {
        auto downloading = manager->download(std::move(task), std::move(control), 1LL << 40);
        co_await downloading;
    } catch (...) {
    }
    ++*ended;
}

void report(const char* name, const std::vector<double>& alone, const std::vector<double>& loaded)
{
    // The floor of 0.001 ms avoids dividing by zero. Medians of 4 ms alone and 5 ms loaded give
    // 1.25, within the target.
    const double ratio = median(loaded) / std::max(median(alone), 0.001);
    std::printf("%-18s alone median %7.2f ms   with transfers median %7.2f ms   ratio %.2f (target <= %.1f) %s\n", name,
                median(alone), median(loaded), ratio, kRatioTarget, verdict(ratio <= kRatioTarget));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption roundsOption(QStringLiteral("rounds"), QStringLiteral("Calls of each kind."),
                                          QStringLiteral("n"), QStringLiteral("60"));
    const QCommandLineOption downloadsOption(QStringLiteral("downloads"),
                                             QStringLiteral("Downloads asked for, at most one fewer than the stand-in's demo tracks."),
                                             QStringLiteral("n"), QStringLiteral("4"));
    const QCommandLineOption rateOption(QStringLiteral("rate"), QStringLiteral("Bytes per second of each media answer."),
                                        QStringLiteral("bytes"), QStringLiteral("65536"));
    parser.addOptions({roundsOption, downloadsOption, rateOption});
    parser.process(app);
    // Text that is not a number parses as 0, so a bad value becomes one round instead of an empty
    // measurement.
    const int rounds = std::max(1, parser.value(roundsOption).toInt());
    const int downloads = std::max(1, parser.value(downloadsOption).toInt());
    const qint64 rate = std::max<qint64>(1024, parser.value(rateOption).toLongLong());
    constexpr int kLibraryTracks = 2000;

    standin::StandinOptions options;
    options.demo = true;
    options.libraryTracks = kLibraryTracks;
    standin::StandinServer server(options);
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "stand-in: %s\n", qPrintable(error));
        return 1;
    }
    const QString token = server.issueToken(QStringLiteral("demo"));

    // The shared client's settings, signed in as the demo account.
    HttpClientOptions clientOptions;
    clientOptions.baseUrl = server.baseUrl();
    clientOptions.connectTimeout = DioClientDefaults::connectTimeout;
    clientOptions.receiveTimeout = DioClientDefaults::receiveTimeout;
    clientOptions.maxResponseBytes = DioClientDefaults::maxResponseBytes;
    clientOptions.deadline = DioClientDefaults::deadline;
    clientOptions.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
    // The timed calls, the side-file fetcher and the media transport all share this one object;
    // with separate clients, contention inside the client would not show in the ratio.
    auto client = std::make_shared<HttpClient>(clientOptions);

    // Warm the connections and the server's caches.
    measure(client, 5, kLibraryTracks);
    const Calls alone = measure(client, rounds, kLibraryTracks);

    QTemporaryDir folder;
    const OfflineCacheScope scope(QStringLiteral("primary"), QStringLiteral("demo"), server.baseUrl(), server.baseUrl());
    auto fileSystem = std::make_shared<LocalOfflineFileSystem>();
    // The two stores have the same scope but separate folders, so the cache run and the downloads
    // do not write over each other's files.
    auto downloadsStore = std::make_shared<OfflineCacheRepository>(folder.filePath(QStringLiteral("downloads")), scope,
                                                                   fileSystem);
    auto cacheStore = std::make_shared<OfflineCacheRepository>(folder.filePath(QStringLiteral("cache")), scope, fileSystem);
    auto fetcher = std::make_shared<DioOfflineSupplementalResourceFetcher>(client);
    auto transport = std::make_shared<DioOfflineDownloadTransport>(client);
    auto downloadsManager = std::make_shared<OfflineDownloadManager>(downloadsStore, fetcher, transport, false);
    // Each manager has its own limiter, so the cache run does not use up a download's place or
    // wait behind the queue.
    downloadsManager->setTransferLimiter(std::make_shared<OfflineDownloadConcurrencyLimiter>(kConcurrentDownloads));
    auto cacheManager = std::make_shared<OfflineDownloadManager>(cacheStore, fetcher, transport, true);
    cacheManager->setTransferLimiter(std::make_shared<OfflineDownloadConcurrencyLimiter>(kConcurrentPlaybackCacheRuns));

    // Every transfer trickles, so all of them run for the whole measurement.
    const QList<standin::DemoTrack>& tracks = server.tracks();
    const int wanted = std::min<int>(downloads + 1, int(tracks.size()));
    QList<std::shared_ptr<OfflineDownloadControl>> controls;
    int ended = 0;
    for (int i = 0; i < wanted; ++i) {
        const QString id = tracks.at(i).id;
        // Must come before the transfer starts, since the coroutine begins running as soon as it
        // is called.
        server.setMediaBehaviour(id, standin::MediaBehaviour{.bytesPerSecond = rate});
        const bool cached = i == wanted - 1;
        const QUrl source(server.baseUrl() + QStringLiteral("/api/v1/tracks/%1/%2").arg(id, cached ? QStringLiteral("stream") : QStringLiteral("offline")));
        OfflineDownloadTask task((cached ? QStringLiteral("playback-cache:") : QStringLiteral("offline-download:")) + id,
                                 scope, id, source, OfflineDownloadStatus::queued, 0, std::nullopt, {},
                                 OfflineTrackSnapshot{});
        auto control = std::make_shared<OfflineDownloadControl>();
        controls.append(control);
        // The returned task is dropped and the transfer goes on by itself; the control kept in the
        // list is the way to stop it later.
        download(cached ? cacheManager : downloadsManager, std::move(task), control, &ended);
    }
    // Wait until the allowed transfers stream.
    const int streaming = std::min(wanted - 1, kConcurrentDownloads) + 1;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60000) {
        int media = 0;
        // The suffixes leave out the calls made by measure, whose paths end in "tracks" and
        // "collections".
        for (const auto& request : server.requests()) {
            if (request.path.endsWith(QLatin1String("/offline")) || request.path.endsWith(QLatin1String("/stream")))
                ++media;
        }
        if (media >= streaming)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    const Calls loaded = measure(client, rounds, kLibraryTracks);

    std::printf("media_transfer_bench: %d downloads asked for (%d at once) and one cache run, each answer at %lld B/s\n",
                wanted - 1, kConcurrentDownloads, static_cast<long long>(rate));
    report("tracks page", alone.tracksPage, loaded.tracksPage);
    report("collections fetch", alone.collections, loaded.collections);
    std::printf("failed calls: %d alone, %d with transfers (target 0) %s\n", alone.failures, loaded.failures,
                verdict(alone.failures + loaded.failures == 0));
    // Read before the pause below ends the rest. A count above 0 means that part of the load was
    // gone before the loaded calls were finished.
    std::printf("transfers ended during the measurement: %d\n", ended);

    for (const auto& control : std::as_const(controls))
        control->pause();
    server.releaseStalledMedia();
    QElapsedTimer ending;
    ending.start();
    // Lets the coroutines finish while the counter and the temporary folder they use still exist;
    // the time limit keeps a stuck transfer from holding the process open.
    while (ended < wanted && ending.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return 0;
}
