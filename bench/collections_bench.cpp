// The collections of a signed-in user with 5 000 favourites and 100 playlists
// of 100 tracks, kept in the real preferences file: the time from an edit
// call to its published state (each edit on an idle queue, its own
// synchronisation finished before the next), then one synchronisation that
// sends 100 queued edits to the stand-in over loopback, with the requests it
// made. Targets: an edit published in <= 30 ms median and <= 100 ms worst;
// the synchronisation of 100 edits in <= 4 s with one fetch, the 100 edits
// and the final fetch, nothing else. The edit targets hold as well for edits
// made while a synchronisation waits for a server that answers after 4 s. The stand-in runs in this process (for
// its fault switch), so the peak memory printed includes it.

#include "bench_support.h"

#include "core/config/server_config_keys.h"
#include "core/network/http/http_client.h"
#include "core/platform/storage/in_memory_secure_storage.h"
#include "core/platform/storage/json_file_shared_preferences.h"
#include "core/platform/storage/secure_storage_provider.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "core/state/state.h"
#include "features/auth/application/auth_controller.h"
#include "features/auth/application/auth_controller_settings.h"
#include "features/auth/application/auth_runtime_detach.h"
#include "features/collections/application/collections_controller.h"
#include "features/collections/data/collections_api.h"
#include "features/collections/data/collections_repository.h"
#include "support/await_task.h"
#include "support/low_port_standin.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace velorune;
using namespace velorune::bench;
using velorune::testing::awaitTask;

namespace {

constexpr double kEditMedianTargetMs = 30;
constexpr double kEditWorstTargetMs = 100;
constexpr double kSyncTargetMs = 4000;
const QString kUser = QStringLiteral("bench");
const QString kFetch = QStringLiteral("GET /api/v1/me/collections");
constexpr auto kLong = std::chrono::seconds(120);

double peakMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, std::size_t(share * double(values.size()))));
}

// The user's collections put on the server in one import.
QByteArray dataset(int favorites, int playlists, int tracksPerPlaylist)
{
    CollectionsSnapshot snapshot;
    for (int i = 0; i < favorites; ++i)
        snapshot.favoriteTrackIds.append(QStringLiteral("fav-%1").arg(i));
    for (int p = 0; p < playlists; ++p) {
        Playlist playlist{QStringLiteral("bench-%1").arg(p), QStringLiteral("Playlist %1").arg(p), {}, {}, {}};
        for (int t = 0; t < tracksPerPlaylist; ++t)
            playlist.trackIds.append(QStringLiteral("track-%1-%2").arg(p).arg(t));
        snapshot.playlists.append(playlist);
    }
    return snapshot.toRemoteImportJson().toCompactJson();
}

QStringList collectionsRequests(const standin::StandinServer& server)
{
    QStringList requests;
    for (const standin::RecordedRequest& request : server.requests()) {
        if (request.path.startsWith(QLatin1String("/api/v1/me/")))
            requests.append(request.method + QLatin1Char(' ') + request.path);
    }
    return requests;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Edits and synchronises large collections."));
    parser.addHelpOption();
    const QCommandLineOption editsOption(QStringLiteral("edits"), QStringLiteral("Edits timed."),
                                         QStringLiteral("count"), QStringLiteral("200"));
    const QCommandLineOption queuedOption(QStringLiteral("queued"), QStringLiteral("Edits sent by one sync."),
                                          QStringLiteral("count"), QStringLiteral("100"));
    parser.addOptions({editsOption, queuedOption});
    parser.process(app);
    // The offline phase's refused fetches are expected: keep the log quiet.
    QLoggingCategory::setFilterRules(QStringLiteral("VeloruneDiag=false"));
    const int editCount = parser.value(editsOption).toInt();
    const int queuedCount = parser.value(queuedOption).toInt();

    const auto server = testing::startLowPortStandin(standin::StandinOptions{});
    server->addUser(kUser, kUser);
    QTemporaryDir dir;
    const QString preferencesPath = dir.filePath(QStringLiteral("shared_preferences.json"));
    const auto preferences = JsonFileSharedPreferences::open(preferencesPath);
    awaitTask(preferences->setString(ServerConfigKeys::baseUrl, server->baseUrl()));

    ProviderContainer container({
        overrideWithValue(sharedPreferencesProvider, std::shared_ptr<SharedPreferences>(preferences)),
        overrideWithValue(secureStorageProvider,
                          std::shared_ptr<SecureStorage>(std::make_shared<InMemorySecureStorage>())),
        overrideWithValue(authControllerSettingsProvider,
                          AuthControllerSettings{.mediaTokenRefreshInterval = std::chrono::minutes(10),
                                                 .mediaTokenRetryDelay = std::chrono::minutes(10),
                                                 .fnosTokenRefreshInterval = std::chrono::minutes(10)}),
        overrideWithValue(authRuntimeDetachProvider, AuthRuntimeDetach([]() -> QCoro::Task<void> { co_return; })),
    });
    awaitTask(container.read(authControllerProvider.future()));
    awaitTask(container.read(authControllerProvider.notifier())->login(kUser, kUser));
    const QString token = container.read(authControllerProvider).value()->session->token;

    // The user's collections on the server, then on this device.
    HttpClient direct(HttpClientOptions{.baseUrl = server->baseUrl()});
    HttpRequest import;
    import.method = "POST";
    import.path = QStringLiteral("/api/v1/me/collections/import");
    import.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
    import.body = HttpRawBody{dataset(5000, 100, 100), "application/json"};
    awaitTask(direct.fetch(import), kLong);
    const std::shared_ptr<CollectionsController> controller = container.read(collectionsControllerProvider.notifier());
    awaitTask(container.read(collectionsControllerProvider.future()), kLong);
    awaitTask(controller->sync(), kLong);
    const CollectionsState loaded = *container.read(collectionsControllerProvider).value();
    const qint64 fileBytes = QFileInfo(preferencesPath).size();

    // Edits, each timed from its call to the publication of its state.
    QElapsedTimer clock;
    bool timing = false;
    double publishedMs = 0;
    ProviderSubscription published = container.listen(
        collectionsControllerProvider,
        [&](const AsyncValue<CollectionsState>*, const AsyncValue<CollectionsState>&) {
            if (timing) {
                publishedMs = double(clock.nsecsElapsed()) / 1e6;
                timing = false;
            }
        });
    std::vector<double> edits;
    for (int i = 0; i < editCount; ++i) {
        const QString track = QStringLiteral("edit-%1").arg(i / 4);
        const QString playlist = loaded.playlists.at((i / 4) % loaded.playlists.size()).id;
        timing = true;
        clock.start();
        QCoro::Task<bool> edit = i % 4 == 0 ? controller->addFavoriteTrack(track)
            : i % 4 == 1                    ? controller->addTrackToPlaylist(playlist, track)
            : i % 4 == 2                    ? controller->removeFavoriteTrack(track)
                                            : controller->removeTrackFromPlaylist(playlist, track);
        awaitTask(edit, kLong);
        edits.push_back(publishedMs);
        // Its own synchronisation (queued behind it) ends before the next edit.
        awaitTask(controller->sync(), kLong);
    }

    // Edits made while a synchronisation waits for a server that answers
    // after 4 s: each must still be published at once.
    server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/me/collections"),
                     standin::Fault{.delay = std::chrono::seconds(4)});
    QCoro::Task<void> slowSync = controller->sync();
    std::vector<double> slowEdits;
    for (int i = 0; i < 20; ++i) {
        timing = true;
        clock.start();
        QCoro::Task<bool> edit = controller->addFavoriteTrack(QStringLiteral("slow-%1").arg(i));
        awaitTask(edit, kLong);
        slowEdits.push_back(publishedMs);
    }
    server->clearFaults();
    awaitTask(slowSync, kLong);
    awaitTask(controller->sync(), kLong);

    // Edits made while the server does not answer, then one synchronisation.
    server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/me/collections"), standin::Fault{.status = 503});
    for (int i = 0; i < queuedCount; ++i)
        awaitTask(controller->addFavoriteTrack(QStringLiteral("queued-%1").arg(i)), kLong);
    awaitTask(controller->sync(), kLong);
    server->clearFaults();
    server->clearRequests();
    clock.restart();
    awaitTask(controller->sync(), kLong);
    const double syncMs = double(clock.nsecsElapsed()) / 1e6;
    const QStringList requests = collectionsRequests(*server);

    // Where a pushed edit's time goes: its request (the server answers the
    // whole collections) and the store's write of the whole cache.
    const std::shared_ptr<CollectionsApi> api = container.read(collectionsApiProvider);
    const std::shared_ptr<CollectionsRepository> store = container.read(collectionsRepositoryProvider);
    const CollectionsScope scope = controller->currentScope();
    const CollectionsCache cache = awaitTask(store->load(scope), kLong);
    std::vector<double> pushes;
    std::vector<double> writes;
    for (int i = 0; i < 20; ++i) {
        clock.restart();
        awaitTask(api->removeFavoriteTrack(scope, QStringLiteral("queued-%1").arg(i)), kLong);
        pushes.push_back(double(clock.nsecsElapsed()) / 1e6);
        clock.restart();
        awaitTask(store->save(scope, cache), kLong);
        writes.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    const bool expectedRequests = requests.size() == queuedCount + 2 && requests.first() == kFetch
        && requests.last() == kFetch && requests.count(kFetch) == 2;

    const double median = percentile(edits, 0.5);
    const double worst = edits.empty() ? 0 : *std::max_element(edits.begin(), edits.end());
    std::printf("Collections of %lld favourites and %lld playlists (%lld tracks each), signed in, in a %.1f MiB "
                "preferences file\n",
                qint64(loaded.favoriteTrackIds.size()), qint64(loaded.playlists.size()),
                loaded.playlists.isEmpty() ? 0LL : qint64(loaded.playlists.first().trackIds.size()),
                double(fileBytes) / (1024.0 * 1024.0));
    std::printf("  edit to published state (%zu edits): median %.1f ms, p90 %.1f ms, worst %.1f ms\n", edits.size(),
                median, percentile(edits, 0.9), worst);
    std::printf("      targets median <= %.0f ms: %s, worst <= %.0f ms: %s\n", kEditMedianTargetMs,
                verdict(median <= kEditMedianTargetMs), kEditWorstTargetMs, verdict(worst <= kEditWorstTargetMs));
    const double slowMedian = percentile(slowEdits, 0.5);
    const double slowWorst = slowEdits.empty() ? 0 : *std::max_element(slowEdits.begin(), slowEdits.end());
    std::printf("  edit to published state during a synchronisation waiting 4 s for the server (%zu edits): median "
                "%.1f ms, worst %.1f ms   targets: %s, %s\n",
                slowEdits.size(), slowMedian, slowWorst, verdict(slowMedian <= kEditMedianTargetMs),
                verdict(slowWorst <= kEditWorstTargetMs));
    std::printf("  synchronisation of %d queued edits: %.0f ms, %lld requests (%lld fetches)   target <= %.0f ms: %s, "
                "requests as expected: %s\n",
                queuedCount, syncMs, qint64(requests.size()), qint64(requests.count(kFetch)), kSyncTargetMs,
                verdict(syncMs <= kSyncTargetMs), verdict(expectedRequests));
    std::printf("      per edit sent: request median %.1f ms, store write median %.1f ms\n", percentile(pushes, 0.5),
                percentile(writes, 0.5));
    std::printf("  peak resident memory (the in-process stand-in included): %.1f MiB\n", peakMiB());
    published.close();
    return expectedRequests ? 0 : 1;
}
