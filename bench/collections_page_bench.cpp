// Opens, in a real window against the stand-in server on 127.0.0.1 (in this
// process, for its request count), the collections page of a user with 200
// playlists and the page of a playlist of 2 000 tracks; prints the time from
// creating each page to its first visible rows and the frames over 16 ms
// while scrolling the 2 000 rows; then, while the 2 000 favourites are
// watched as a shown list watches them, counts the tracks-by-ids requests of
// one synchronisation that sends three queued edits. Targets: first rows
// <= 400 ms on both pages; the favourites fetched at most once for that
// synchronisation.

#include "bench_support.h"
#include "window_bench_support.h"
#include "core/config/server_config_keys.h"
#include "core/network/http/http_client.h"
#include "core/platform/storage/in_memory_secure_storage.h"
#include "core/platform/storage/json_file_shared_preferences.h"
#include "core/platform/storage/secure_storage_provider.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "core/state/state.h"
#include "core/widgets/app_scope.h"
#include "features/auth/application/auth_controller.h"
#include "features/auth/application/auth_controller_settings.h"
#include "features/auth/application/auth_runtime_detach.h"
#include "features/collections/application/collection_track_lists.h"
#include "features/collections/application/collections_controller.h"
#include "features/collections/domain/collection_records.h"
#include "features/tracks/domain/track.h"
#include "support/low_port_standin.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace velorune;
using namespace velorune::bench;

namespace {

constexpr double kFirstRowsTargetMs = 400;
constexpr double kFrameBudgetMs = 16;
constexpr int kPlaylists = 200;
constexpr int kLargePlaylist = 2000;
constexpr int kFavorites = 2000;
const QString kUser = QStringLiteral("bench");

// Rows shown below the item: visible items named with the prefix.
int visibleRows(QQuickItem* item, const QString& prefix)
{
    int rows = 0;
    for (QQuickItem* child : item ? item->childItems() : QList<QQuickItem*>()) {
        if (!child->isVisible())
            continue;
        rows += child->objectName().startsWith(prefix) ? 1 : visibleRows(child, prefix);
    }
    return rows;
}

struct OpenedPage {
    std::unique_ptr<QObject> object;
    QQuickItem* list = nullptr;
    double firstRowsMs = -1;
    // Where the time went: the component compiled, the page made, its
    // asynchronous values (the fetched tracks) loaded.
    double compiledMs = -1;
    double createdMs = -1;
    double loadedMs = -1;
};

// Whether every asynchronous value the page's view-models show has ended.
bool valuesLoaded(QObject* page)
{
    for (QObject* child : page->findChildren<QObject*>()) {
        if (qstrcmp(child->metaObject()->className(), "velorune::AsyncValueState") == 0
            && child->property("loading").toBool())
            return false;
    }
    return true;
}

// Creates the page in the window and waits for its first visible rows.
OpenedPage openPage(QQmlEngine& engine, QQuickWindow& window, const QString& name, const QVariantMap& properties,
                    const QString& listName, const QString& rowPrefix)
{
    OpenedPage opened;
    QElapsedTimer clock;
    clock.start();
    QQmlComponent component(&engine, AppScope::pageUrlFor(name));
    opened.compiledMs = double(clock.nsecsElapsed()) / 1e6;
    opened.object.reset(component.createWithInitialProperties(properties));
    opened.createdMs = double(clock.nsecsElapsed()) / 1e6;
    auto* page = qobject_cast<QQuickItem*>(opened.object.get());
    if (!page) {
        std::fprintf(stderr, "collections_page_bench: %s\n", qPrintable(component.errorString()));
        return opened;
    }
    page->setParentItem(window.contentItem());
    page->setSize(window.size());
    if (waitFor([&] {
            if (opened.loadedMs < 0 && valuesLoaded(page))
                opened.loadedMs = double(clock.nsecsElapsed()) / 1e6;
            opened.list = findItem(page, listName);
            return opened.list && opened.list->isVisible() && visibleRows(opened.list, rowPrefix) > 0;
        },
                30000))
        opened.firstRowsMs = double(clock.nsecsElapsed()) / 1e6;
    return opened;
}

// Scrolls the list to its end and back in steps of a screen, counting its
// frames.
void scroll(QQuickWindow& window, QQuickItem* list)
{
    for (int direction = 1; direction >= -1; direction -= 2) {
        while (!list->property(direction > 0 ? "atYEnd" : "atYBeginning").toBool()) {
            list->setProperty("contentY", list->property("contentY").toDouble() + direction * window.height());
            waitMs(16);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // The offline phase's refused fetches are expected: keep the log quiet.
    QLoggingCategory::setFilterRules(QStringLiteral("VeloruneDiag=false"));

    const auto server = testing::startLowPortStandin(standin::StandinOptions{.libraryTracks = kLargePlaylist + 100});
    server->addUser(kUser, kUser);
    QTemporaryDir dir;
    const auto preferences = JsonFileSharedPreferences::open(dir.filePath(QStringLiteral("shared_preferences.json")));
    run(preferences->setString(ServerConfigKeys::baseUrl, server->baseUrl()));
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
    run(container.read(authControllerProvider.future()));
    run(container.read(authControllerProvider.notifier())->login(kUser, kUser));

    // The library's own track ids ("t1" ...): the lists show rows only for
    // known tracks.
    const auto libraryId = [](int i) { return QStringLiteral("t%1").arg(i + 1); };
    QStringList large;
    for (int i = 0; i < kLargePlaylist; ++i)
        large.append(libraryId(i));
    CollectionsSnapshot snapshot;
    snapshot.favoriteTrackIds = large.mid(0, kFavorites);
    snapshot.playlists.append(Playlist{QStringLiteral("large"), QStringLiteral("Two thousand"), large, {}, {}});
    for (int p = 1; p < kPlaylists; ++p)
        snapshot.playlists.append(Playlist{QStringLiteral("bench-%1").arg(p), QStringLiteral("Playlist %1").arg(p), large.mid(p, 10), {}, {}});
    HttpClient direct(HttpClientOptions{.baseUrl = server->baseUrl()});
    HttpRequest import;
    import.method = "POST";
    import.path = QStringLiteral("/api/v1/me/collections/import");
    import.headers.set(QStringLiteral("Authorization"),
                       QStringLiteral("Bearer ") + container.read(authControllerProvider).value()->session->token);
    import.body = HttpRawBody{snapshot.toRemoteImportJson().toCompactJson(), "application/json"};
    run(direct.fetch(import));
    const std::shared_ptr<CollectionsController> controller = container.read(collectionsControllerProvider.notifier());
    run(container.read(collectionsControllerProvider.future()));
    run(controller->sync());
    const CollectionsState loaded = *container.read(collectionsControllerProvider).value();
    QString largeId;
    for (const Playlist& playlist : loaded.playlists) {
        if (playlist.trackIds.size() == kLargePlaylist)
            largeId = playlist.id;
    }

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    AppScope::bind(&engine, &container);
    const double startUpMs = warmUpEngineAsAtStart(engine);
    if (startUpMs < 0) {
        std::fprintf(stderr, "collections_page_bench: the engine did not start\n");
        return 1;
    }
    QQuickWindow window;
    window.resize(900, 800);
    window.show();
    OpenedPage collections = openPage(engine, window, QStringLiteral("CollectionsPage"), {},
                                            QStringLiteral("playlist-library-list"), QStringLiteral("playlist-card-"));
    const int cards = collections.list ? collections.list->property("count").toInt() : 0;
    // Off the window before the next page opens.
    collections.object.release()->deleteLater();
    const QVariantMap route{{QStringLiteral("pathParameters"), QVariantMap{{QStringLiteral("playlistId"), largeId}}}};
    const OpenedPage detail = openPage(engine, window, QStringLiteral("PlaylistDetailPage"), {{QStringLiteral("route"), route}},
                                       QStringLiteral("playlist-detail-list"), QStringLiteral("track_row_"));
    if (collections.firstRowsMs < 0 || detail.firstRowsMs < 0) {
        std::fprintf(stderr, "collections_page_bench: a page showed no rows (collections %.0f ms, %d cards; playlist %s %.0f ms)\n",
                     collections.firstRowsMs, cards, qPrintable(largeId), detail.firstRowsMs);
        return 1;
    }
    FrameMeter meter(window);
    scroll(window, detail.list);
    meter.pause();

    // The favourites watched as the tracks page's section watches them; three
    // edits queued while the server refuses, then one synchronisation. A
    // fetch of the 2 000 favourites is one load of the list (40 requests of
    // 50 ids).
    int favoriteFetches = 0;
    ProviderSubscription shown = container.listen(
        favoriteTracksProvider,
        [&favoriteFetches](const AsyncValue<QList<Track>>* previous, const AsyncValue<QList<Track>>& next) {
            if (next.isLoading() && !(previous && previous->isLoading()))
                ++favoriteFetches;
        },
        ListenOptions{true, {}});
    // Until the lists stop loading and no request has come for a while.
    const auto settle = [&] {
        for (int quiet = -1, last = -1; quiet < 3;) {
            waitFor([&] { return !container.read(favoriteTracksProvider).isLoading(); }, 60000);
            waitMs(200);
            const int now = server->tracksByIdsRequestCount();
            quiet = now == last ? quiet + 1 : 0;
            last = now;
        }
    };
    settle();
    favoriteFetches = 0;
    server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/me/collections"), standin::Fault{.status = 503});
    run(controller->addFavoriteTrack(libraryId(kLargePlaylist)));
    run(controller->addTrackToPlaylist(largeId, libraryId(kLargePlaylist + 1)));
    run(controller->removeFavoriteTrack(large.at(0)));
    try {
        run(controller->sync());
    } catch (const std::exception&) {
    }
    settle();
    const int editFetches = favoriteFetches;
    server->clearFaults();
    const int requestsBefore = server->tracksByIdsRequestCount();
    favoriteFetches = 0;
    run(controller->sync());
    settle();
    const int syncFetches = favoriteFetches;
    const int syncRequests = server->tracksByIdsRequestCount() - requestsBefore;
    shown.close();

    std::printf("collections of %d playlists (one of %d tracks) and %d favourites, window %dx%d\n", cards, kLargePlaylist,
                kFavorites, window.width(), window.height());
    std::printf("  the engine's start (not counted below: the application pays it before its first frame): %.1f ms\n",
                startUpMs);
    std::printf("  collections page, first visible cards: %.1f ms (target <= %.0f ms: %s)\n", collections.firstRowsMs,
                kFirstRowsTargetMs, verdict(collections.firstRowsMs <= kFirstRowsTargetMs));
    std::printf("    (compiled at %.1f ms, made at %.1f ms, cover tracks loaded at %.1f ms)\n", collections.compiledMs,
                collections.createdMs, collections.loadedMs);
    std::printf("  playlist page of %d tracks, first visible rows: %.1f ms (target <= %.0f ms: %s)\n", kLargePlaylist,
                detail.firstRowsMs, kFirstRowsTargetMs, verdict(detail.firstRowsMs <= kFirstRowsTargetMs));
    std::printf("    (compiled at %.1f ms, made at %.1f ms, tracks loaded at %.1f ms)\n", detail.compiledMs,
                detail.createdMs, detail.loadedMs);
    std::printf("  frames over %.0f ms while scrolling its rows down and up: %d of %d\n", kFrameBudgetMs,
                meter.late(kFrameBudgetMs), meter.frames());
    std::printf("    (GUI thread's work per frame p50 %.1f, p90 %.1f, max %.1f ms; intervals p50 %.1f ms, %d over %.0f ms)\n",
                meter.workPercentile(0.5), meter.workPercentile(0.9), meter.workPercentile(1), meter.intervalPercentile(0.5),
                meter.intervalsOver(kFrameBudgetMs), kFrameBudgetMs);
    std::printf("  a sync of three edits with the favourites shown: %d fetches of the favourites (target <= 1: %s), "
                "%d tracks-by-ids requests in all (the edits before it, made offline: %d fetches)\n",
                syncFetches, verdict(syncFetches <= 1), syncRequests, editFetches);
    std::printf("  peak resident memory (the in-process stand-in included): %.1f MiB\n", memoryMiB("VmHWM:"));
    return 0;
}
