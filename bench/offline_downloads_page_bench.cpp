// Opens the downloads page in a real window with 2 000 download tasks (five
// real downloads from the stand-in server on 127.0.0.1 at loopback speed,
// the rest finished ones), and prints the time from opening the page to the
// first cards, the frames over 16 ms while the five downloads run, and how
// often the visible cards changed, against the targets: first rows <= 300
// ms; at most 2 % of frames over 16 ms.

#include "bench_support.h"
#include "window_bench_support.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "core/state/state.h"
#include "core/widgets/app_scope.h"
#include "features/offline/application/offline_downloads_controller.h"
#include "features/offline/application/offline_providers.h"
#include "features/offline/data/offline_cache_repository.h"
#include "features/offline/data/offline_file_system.h"
#include "features/offline/domain/offline_cache_scope.h"
#include "standin-server/standin_server.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

using namespace velorune;
using velorune::bench::FrameMeter;
using velorune::bench::warmUpEngineAsAtStart;
using velorune::bench::findItem;
using velorune::bench::waitFor;

namespace {

// Includes the running downloads: 1995 tasks exist before the five are started.
constexpr int kTasks = 2000;
constexpr int kRunning = 5;
constexpr double kFirstRowsTargetMs = 300;
// Inclusive, so 600 frames allow 12 slow ones.
constexpr double kSlowShareTarget = 0.02;
constexpr double kFrameBudgetMs = 16;

// Looks only at direct children of the list's content item, and skips hidden ones. A null list or
// one without a content item gives no cards, which lets callers poll before the page is ready.
QList<QQuickItem*> visibleCards(QQuickItem* list)
{
    QList<QQuickItem*> cards;
    QQuickItem* content = list ? list->property("contentItem").value<QQuickItem*>() : nullptr;
    if (!content)
        return cards;
    for (QQuickItem* child : content->childItems()) {
        if (child->isVisible() && child->objectName().startsWith(QStringLiteral("offline-task-")))
            cards.append(child);
    }
    return cards;
}

// The store's downloads and, after them, finished ones made up in memory:
// a large account without writing 2 000 files first.
class SeededDownloads final : public OfflineDownloadsController {
public:
    QCoro::Task<OfflineDownloadsState> build() override
    {
        auto building = OfflineDownloadsController::build();
        OfflineDownloadsState state = co_await building;
        // Starts at the number of stored tasks, so the total is the same whatever the store holds:
        // an empty store gets 1995 made-up tasks, and one with 5 downloads gets 1990. The five
        // downloads started later then bring an empty store's list to 2000.
        for (int i = state.tasks.size(); i < kTasks - kRunning; ++i) {
            // The tilde sorts after ASCII letters and digits, which keeps these rows behind the
            // real downloads. The card checks in main also rely on this prefix to tell the two
            // kinds apart.
            const QString id = QStringLiteral("~seed-%1").arg(i, 5, 10, QLatin1Char('0'));
            OfflineTrackSnapshot snapshot;
            snapshot.title = QStringLiteral("Seeded track %1").arg(i);
            snapshot.artist = QStringLiteral("Artist %1").arg(i % 50);
            snapshot.album = QStringLiteral("Album %1").arg(i % 200);
            snapshot.durationSeconds = 180 + i % 120;
            // Both byte counts are equal, as they are for a finished file.
            state.tasks.append(OfflineDownloadTask(QStringLiteral("offline-download:") + id, OfflineCacheScope(), id,
                                                   QUrl(), OfflineDownloadStatus::completed, 4'000'000 + i,
                                                   4'000'000 + i, {}, snapshot));
        }
        co_return state;
    }
};

} // namespace

// Loads the state, warms the engine, times the page's opening, and only then starts the downloads,
// so that each figure leaves out the cost of the step before it. Exit code 1 means that the set-up
// failed or the cards did not appear; a missed target is only printed.
int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    standin::StandinOptions options;
    options.demo = true;
    options.fullLengthMedia = true;
    standin::StandinServer server(options);
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "offline_downloads_page_bench: %s\n", qPrintable(error));
        return 1;
    }
    QTemporaryDir dataDir;
    HttpClientOptions clientOptions;
    clientOptions.baseUrl = server.baseUrl();
    clientOptions.headers.set(QStringLiteral("Authorization"),
                              QStringLiteral("Bearer ") + server.issueToken(QStringLiteral("demo")));
    const QString baseUrl = server.baseUrl();
    // The base URL is read from the closure after the wait for the root directory, so the closure
    // has to live until the coroutine ends.
    const auto store = [baseUrl](Ref& ref) -> QCoro::Task<std::shared_ptr<OfflineCacheRepository>> {
        auto rootLoading = ref.watch(offlineCacheRootDirectoryProvider.future());
        const QString root = co_await rootLoading;
        co_return std::make_shared<OfflineCacheRepository>(
            root, OfflineCacheScope(QStringLiteral("primary"), QStringLiteral("demo"), baseUrl, baseUrl),
            std::make_shared<LocalOfflineFileSystem>());
    };
    // The temporary directory and the in-memory preferences keep the run apart from the user's own
    // data. The container is declared before the engine, so it is destroyed after it and outlives
    // the page bound to it.
    ProviderContainer container({
        dioProvider.overrideWithValue(std::make_shared<HttpClient>(clientOptions)),
        sharedPreferencesProvider.overrideWithValue(std::shared_ptr<SharedPreferences>(InMemorySharedPreferences::create())),
        offlineApplicationDataDirectoryProvider.overrideWithValue(dataDir.path()),
        offlineCacheRepositoryProvider.overrideWith(store),
        offlineDownloadsProvider.overrideWith([] { return std::make_shared<SeededDownloads>(); }),
    });
    // The state loads before the page: the page, not the disk, is measured.
    bench::run(container.read(offlineDownloadsProvider.future()));

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    AppScope::bind(&engine, &container);
    const double startUpMs = warmUpEngineAsAtStart(engine);
    if (startUpMs < 0) {
        std::fprintf(stderr, "offline_downloads_page_bench: the engine did not start\n");
        return 1;
    }
    QQuickWindow window;
    window.resize(900, 800);
    window.show();

    // Started before the component is loaded, so the first-cards figure covers loading the QML,
    // creating the page and laying out the list.
    QElapsedTimer clock;
    clock.start();
    QQmlComponent component(&engine, AppScope::pageUrlFor(QStringLiteral("OfflineDownloadsPage")));
    // Giving the page a parent item places it in the scene but does not pass ownership, so this
    // pointer must live as long as the page is used. Being declared after the window, it is
    // destroyed first.
    std::unique_ptr<QObject> object(component.create());
    auto* page = qobject_cast<QQuickItem*>(object.get());
    // Catches both a failed creation and a root object that is not an item.
    if (!page) {
        std::fprintf(stderr, "offline_downloads_page_bench: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    const double createdMs = double(clock.nsecsElapsed()) / 1e6;
    page->setParentItem(window.contentItem());
    // Without a size the list would have no height to fill, and the wait for visible cards could
    // run to its limit.
    page->setSize(window.size());
    QQuickItem* list = nullptr;
    const bool shown = waitFor(
        [&] {
            // Looked up again at each check, since the list may not exist at first; the last
            // result is used for the rest of the run.
            list = findItem(page, QStringLiteral("offline-downloads-list"));
            return list && list->isVisible() && !visibleCards(list).isEmpty();
        },
        30000);
    const double firstRowsMs = double(clock.nsecsElapsed()) / 1e6;
    if (!shown) {
        std::fprintf(stderr, "offline_downloads_page_bench: no cards were shown\n");
        return 1;
    }

    // Made only after the first cards are up, so the frames spent on opening the page do not count
    // against the downloads.
    FrameMeter meter(window);
    // The window draws continuously, as while anything animates.
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, &QQuickWindow::requestUpdate);
    // Starts the chain: each swapped frame asks for the next, but an idle window would swap none
    // to begin with.
    window.requestUpdate();

    const auto controller = container.read(offlineDownloadsProvider.notifier());
    // Runs from before the first request until the last download ends, so the printed seconds
    // include the wait for the cards.
    QElapsedTimer downloading;
    downloading.start();
    for (int i = 0; i < kRunning; ++i) {
        Track track;
        const standin::DemoTrack& demo = server.tracks().at(i);
        track.id = demo.id;
        track.title = demo.title;
        bench::run(controller->downloadTrack(track));
    }
    // The five new rows come first (the made-up ids sort last). The list's
    // children are in the order they were made, not the order shown: wait
    // for the five cards themselves.
    const auto runningShown = [&] {
        int shownRunning = 0;
        for (QQuickItem* card : visibleCards(list)) {
            if (!card->objectName().startsWith(QStringLiteral("offline-task-~seed")))
                ++shownRunning;
        }
        // An exact match works because the store's temporary directory starts empty: a card
        // without the seed prefix can only belong to one of these five downloads.
        return shownRunning == kRunning;
    };
    if (!waitFor(runningShown, 10000)) {
        std::fprintf(stderr, "offline_downloads_page_bench: the running downloads' cards were not shown\n");
        return 1;
    }
    // How often each visible card's status line changed.
    std::vector<std::unique_ptr<QSignalSpy>> seededSpies;
    std::vector<std::unique_ptr<QSignalSpy>> runningSpies;
    // The spies are attached once the five cards are up, so changes made while the rows were being
    // inserted are left out.
    for (QQuickItem* card : visibleCards(list)) {
        QQuickItem* status = findItem(card, QStringLiteral("offline-task-status"));
        if (!status)
            continue;
        // The item is known here only as a QQuickItem, which has no text signal of its own, so the
        // signal is named as a string and looked up at run time.
        auto spy = std::make_unique<QSignalSpy>(status, SIGNAL(textChanged(QString)));
        if (card->objectName().startsWith(QStringLiteral("offline-task-~seed")))
            seededSpies.push_back(std::move(spy));
        else
            runningSpies.push_back(std::move(spy));
    }

    // A failed download counts as ended, otherwise one failure would hold the wait to its
    // two-minute limit. A state without a value or a task not yet listed counts as still running.
    // The local copy of the state keeps the task pointer valid during the check.
    const auto finished = [&] {
        const AsyncValue<OfflineDownloadsState> state = container.read(offlineDownloadsProvider);
        int done = 0;
        for (int i = 0; i < kRunning; ++i) {
            const OfflineDownloadTask* task = state.value() ? state.value()->taskFor(server.tracks().at(i).id) : nullptr;
            if (task && (task->status() == OfflineDownloadStatus::completed || task->status() == OfflineDownloadStatus::failed))
                ++done;
        }
        return done == kRunning;
    };
    // When the time runs out the figures are still printed, marked as not all ended.
    const bool completed = waitFor(finished, 120000);
    const double seconds = double(downloading.elapsed()) / 1000.0;
    // Stops the meter before its counts are read, so that the work of reporting adds no frames.
    meter.pause();
    const int frames = meter.frames();
    const int slowFrames = meter.late(kFrameBudgetMs);
    // With 12 slow frames out of 600 the share is 0.02, just within the target. The check for zero
    // frames avoids a division by zero.
    const double share = frames > 0 ? double(slowFrames) / frames : 0;
    qint64 bytes = 0;
    for (int i = 0; i < kRunning; ++i) {
        // A task that cannot be found adds nothing to the total.
        if (const auto task = container.read(offlineDownloadTaskProvider(server.tracks().at(i).id)))
            bytes += task->downloadedBytes();
    }

    std::printf("downloads page with %d tasks, %d downloads running (%s, %.1f MB in %.1f s)\n", kTasks, kRunning,
                completed ? "all ended" : "NOT ALL ENDED", double(bytes) / 1e6, seconds);
    std::printf("  the engine's start (not counted below: the application pays it before its first frame): %.1f ms\n",
                startUpMs);
    std::printf("  first cards: %.1f ms (target <= %.0f ms: %s); page made at %.1f ms\n", firstRowsMs,
                kFirstRowsTargetMs, firstRowsMs <= kFirstRowsTargetMs ? "met" : "MISSED", createdMs);
    std::printf("  frames over %.0f ms while downloading: %d of %d, %.1f %% (target <= %.0f %%: %s)\n", kFrameBudgetMs,
                slowFrames, frames, share * 100, kSlowShareTarget * 100, share <= kSlowShareTarget ? "met" : "MISSED");
    std::printf("    (GUI thread's work per frame p50 %.1f, p99 %.1f, max %.1f ms; intervals p50 %.1f, max %.1f ms, "
                "%d over %.0f ms as the 16 ms update timer paces them)\n",
                meter.workPercentile(0.5), meter.workPercentile(0.99), meter.workPercentile(1), meter.intervalPercentile(0.5),
                meter.intervalPercentile(1), meter.intervalsOver(kFrameBudgetMs), kFrameBudgetMs);
    // The finished cards have nothing left to report, so a count above 0 for them means that
    // progress of the running downloads reached cards it does not concern.
    int seededChanges = 0;
    int runningChanges = 0;
    for (const auto& spy : seededSpies)
        seededChanges += int(spy->count());
    for (const auto& spy : runningSpies)
        runningChanges += int(spy->count());
    // The rate divides by the cards that have a spy, not by the number of downloads: 100 changes
    // over 5 cards in 10 seconds is 2.0 per card per second. Without spies or elapsed time it
    // prints 0.
    std::printf("  status changes of visible cards: finished ones %d; running ones %d over %d cards (%.1f per card per "
                "second, at most 4 expected)\n",
                seededChanges, runningChanges, int(runningSpies.size()),
                runningSpies.empty() || seconds <= 0 ? 0.0 : runningChanges / double(runningSpies.size()) / seconds);
    return 0;
}
