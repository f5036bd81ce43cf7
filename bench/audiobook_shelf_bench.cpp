// Opens the audiobook shelf in a real window against the stand-in server (a
// separate process on 127.0.0.1) with a large audiobook library, in the grid
// view with covers through the artwork cache, and prints, against the
// targets: the time from opening the page to the first visible covers
// (<= 500 ms); one filter-and-sort pass per keystroke while a query is
// typed (<= 8 ms); frames over 16 ms while scrolling the grid to its end and
// back (none); and the peak resident memory against the same program idle
// on a shelf of 50 books (measured by a second run with --idle; <= 40 MB
// more). Then, on the folders page against a library whose one folder holds
// 2 000 books (a second run with --folders), the frames over 16 ms while
// that folder opens and its grid scrolls to the end and back (none).
// --screenshot saves the window with its first covers.

#include "bench_support.h"
#include "demo_sign_in.h"
#include "window_bench_support.h"
#include "core/artwork/artwork_cache_providers.h"
#include "core/config/server_config_keys.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/network/media_access_token.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "core/state/state.h"
#include "core/widgets/app_scope.h"
#include "features/audiobooks/application/audiobook_account.h"
#include "features/audiobooks/presentation/audiobook_folders_page_model.h"
#include "features/audiobooks/presentation/audiobook_shelf_page_model.h"

#include <QCommandLineParser>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using namespace velorune;
using namespace velorune::bench;

namespace {

constexpr double kFirstCoversTargetMs = 500;
constexpr double kKeystrokeTargetMs = 8;
constexpr double kExtraMemoryTargetMiB = 40;
constexpr double kFrameBudgetMs = 16;

// On a port below 32768: the server configuration keeps no loopback
// address above it (those are tunnel endpoints).
bool startShelfServer(QProcess& process, QString& baseUrl, int books, const QString& dataDir)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int port = 20000 + QRandomGenerator::global()->bounded(12000);
        baseUrl = startStandinProgram(process, QCoreApplication::applicationDirPath() + QStringLiteral("/standin-server"),
                                      {QStringLiteral("--port"), QString::number(port), QStringLiteral("--demo"),
                                       QStringLiteral("--data-dir"), dataDir, QStringLiteral("--books"),
                                       QString::number(books)});
        if (!baseUrl.isEmpty())
            return true;
    }
    return false;
}

// Whether an item or one below it is a cover that shows its image.
bool showsCover(QQuickItem* item)
{
    if (item->property("showsImage").toBool())
        return true;
    const QList<QQuickItem*> children = item->childItems();
    return std::any_of(children.cbegin(), children.cend(), showsCover);
}

// The shown cells of the grid, and how many of them show their cover.
std::pair<int, int> shownCells(QQuickItem* grid)
{
    QQuickItem* content = grid ? grid->property("contentItem").value<QQuickItem*>() : nullptr;
    if (!content)
        return {0, 0};
    int cells = 0;
    int covers = 0;
    const double top = grid->property("contentY").toDouble();
    const double bottom = top + grid->height();
    for (QQuickItem* child : content->childItems()) {
        if (!child->isVisible() || !child->objectName().startsWith(QStringLiteral("audiobook-book-")))
            continue;
        if (child->y() + child->height() <= top || child->y() >= bottom)
            continue;
        ++cells;
        covers += showsCover(child) ? 1 : 0;
    }
    return {cells, covers};
}

// A stand-in with that many books, the demo account signed in, and a
// container, engine and window over it as the application has them.
// A frame drawn before a meter's first measured one: a meter measures from
// one swap to the next, and a window at rest draws none.
void startFrames(QQuickWindow& window)
{
    bool swapped = false;
    const QMetaObject::Connection connection =
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&swapped] { swapped = true; });
    window.update();
    waitFor([&] { return swapped; }, 2000);
    QObject::disconnect(connection);
}

struct ShelfEnvironment {
    QTemporaryDir dataDir;
    QTemporaryDir appData;
    QProcess server;
    QString baseUrl;
    std::shared_ptr<HttpClient> client;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;

    ~ShelfEnvironment()
    {
        window.reset();
        engine.reset();
        container.reset();
        server.terminate();
        server.waitForFinished(3000);
    }

    bool start(int books)
    {
        if (!dataDir.isValid() || !appData.isValid() || !startShelfServer(server, baseUrl, books, dataDir.path()))
            return false;
        const QString token = signInDemo(baseUrl).value(QLatin1String("token")).toString();
        MediaAccessToken::useSession(baseUrl, token);
        HttpClientOptions options;
        options.baseUrl = baseUrl;
        options.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
        client = std::make_shared<HttpClient>(options);
        // The stand-in makes its books, and writes out their list, on the
        // first requests: server start-up, not the page.
        {
            bool warm = false;
            auto task = [](std::shared_ptr<HttpClient> c, bool& done) -> QCoro::Task<void> {
                auto get = c->get(QStringLiteral("/api/v1/audiobook/status"));
                co_await get;
                auto books = c->get(QStringLiteral("/api/v1/books/ab-shared"));
                co_await books;
                done = true;
            }(client, warm);
            waitFor([&] { return warm; }, 60000);
            // The list read and dropped as it comes: kept or parsed here, it
            // would count in the page's peak memory.
            QNetworkAccessManager network;
            QNetworkRequest request(QUrl(baseUrl + QStringLiteral("/api/v1/books")));
            request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
            QNetworkReply* list = network.get(request);
            QObject::connect(list, &QNetworkReply::readyRead, list, [list] { list->readAll(); });
            waitFor([&] { return list->isFinished(); }, 60000);
            list->deleteLater();
        }
        PreferenceMap stored;
        stored.insert(ServerConfigKeys::baseUrl, baseUrl);
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            dioProvider.overrideWithValue(client),
            sharedPreferencesProvider.overrideWithValue(
                std::shared_ptr<SharedPreferences>(InMemorySharedPreferences::create(stored))),
            audiobookAccountProvider.overrideWithValue(QStringLiteral("demo")),
            artworkCacheUserProvider.overrideWith(
                [](Ref&) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("demo"); }),
            artworkCacheSettingsProvider.overrideWithValue(ArtworkCacheSettings{.rootDirectory = appData.path()}),
        });
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/"));
        AppScope::bind(engine.get(), container.get());
        window = std::make_unique<QQuickWindow>();
        window->resize(1100, 800);
        window->show();
        warmUpEngineAsAtStart(*engine);
        // The shelf is reached from a window that has drawn before: its
        // first frame (the renderer set up, the font's first glyphs) belongs
        // to start-up, which bench/startup measures, not to the page.
        QQmlComponent before(engine.get());
        before.setData("import QtQuick\nimport QtQuick.Controls\nimport Velorune\n"
                       "Column { spacing: 8\n"
                       "  Label { color: Theme.text; text: L10n.text[\"common.loading\"] }\n"
                       "  Label { font.bold: true; font.pixelSize: 20; text: L10n.text[\"common.loading\"] }\n"
                       "  Button { text: L10n.text[\"common.loading\"] }\n"
                       "  TextField { placeholderText: L10n.text[\"common.loading\"] }\n"
                       "  Rectangle { width: 40; height: 40; radius: 8; border.width: 1; color: Theme.text }\n"
                       "}\n",
                       QUrl(QStringLiteral("qrc:/bench/Before.qml")));
        const std::unique_ptr<QObject> shown(before.create());
        if (auto* item = qobject_cast<QQuickItem*>(shown.get()))
            item->setParentItem(window->contentItem());
        startFrames(*window);
        return true;
    }
};

// Steps of two screens down to the grid's end, letting each step draw, then
// back to the top; gives the steps taken.
int walkGrid(QQuickItem* grid)
{
    int steps = 0;
    for (int direction = 1; direction >= -1; direction -= 2) {
        const char* end = direction > 0 ? "atYEnd" : "atYBeginning";
        while (!grid->property(end).toBool() && steps < 100000) {
            grid->setProperty("contentY", grid->property("contentY").toDouble() + direction * grid->height() * 2.0);
            ++steps;
            waitMs(16);
        }
    }
    return steps;
}

// A row's role of a list model, by the role's name.
QVariant roleOf(ListModelBase* model, int row, const QByteArray& name)
{
    return model->data(model->index(row), model->role(name));
}

// The row of the folder "books" among the open folder's entries; -1 for none.
int booksFolderRow(ListModelBase* entries)
{
    for (int row = 0; row < entries->rowCount(); ++row) {
        if (roleOf(entries, row, "isFolder").toBool() && roleOf(entries, row, "label").toString() == QStringLiteral("books"))
            return row;
    }
    return -1;
}


// The folders page: opens the library whose folder "books" holds the most
// entries, then that folder (counted from the tap), and walks its grid as
// the shelf's. Prints one line; false when the page did not get there.
bool runFolders(int books)
{
    ShelfEnvironment env;
    if (!env.start(books)) {
        std::fprintf(stderr, "audiobook_shelf_bench: cannot start the stand-in server\n");
        return false;
    }
    QQmlComponent component(env.engine.get(), AppScope::pageUrlFor(QStringLiteral("AudiobookFoldersPageV2")));
    std::unique_ptr<QObject> object(component.create());
    auto* page = qobject_cast<QQuickItem*>(object.get());
    auto* folders = page ? page->findChild<AudiobookFoldersPageModel*>() : nullptr;
    if (!folders) {
        std::fprintf(stderr, "audiobook_shelf_bench: %s\n", qPrintable(component.errorString()));
        return false;
    }
    page->setParentItem(env.window->contentItem());
    page->setSize(env.window->size());
    ListModelBase* libraries = folders->libraries();
    ListModelBase* entries = folders->entries();
    if (!waitFor([&] { return libraries->rowCount() > 0; }, 30000))
        return false;
    int bestLibrary = -1;
    int bestCount = -1;
    for (int row = 0; row < libraries->rowCount(); ++row) {
        folders->openLibrary(row);
        if (const int folder = booksFolderRow(entries); folder >= 0) {
            folders->openEntry(folder);
            if (entries->rowCount() > bestCount) {
                bestCount = entries->rowCount();
                bestLibrary = row;
            }
            folders->back();
        }
        folders->back();
        waitMs(50);
    }
    if (bestLibrary < 0)
        return false;
    folders->openLibrary(bestLibrary);
    const int folderRow = booksFolderRow(entries);
    QQuickItem* grid = nullptr;
    waitFor([&] { return (grid = findItem(page, QStringLiteral("audiobook-folders-grid"))) && grid->isVisible(); }, 5000);
    waitMs(500);
    if (!grid)
        return false;

    // The folder opened a few times on its own, each time from the list of
    // libraries (the grid then holds no cells): the frames of the open, the
    // worst of them and the GUI thread's processor time in it.
    constexpr int kOpens = 8;
    int openLate = 0;
    int openFrames = 0;
    double openWorst = 0;
    double openWorstProcessor = 0;
    for (int open = 0; open < kOpens; ++open) {
        folders->back();
        waitMs(300);
        folders->openLibrary(bestLibrary);
        waitMs(400);
        FrameMeter frames(*env.window);
        startFrames(*env.window);
        folders->openEntry(folderRow);
        waitFor([&] { return shownCells(grid).first > 0; }, 10000);
        waitMs(250);
        frames.pause();
        openLate += frames.late(kFrameBudgetMs);
        openFrames += frames.frames();
        openWorst = std::max(openWorst, frames.workPercentile(1.0));
        openWorstProcessor = std::max(openWorstProcessor, frames.processorPercentile(1.0));
        folders->back();
    }
    std::printf("  folders page, the folder of 2000 books opened %d times from the library (load %s): frames over %.0f ms: "
                "%d of %d; the worst frame's work %.1f ms, the GUI thread's processor time in it at most %.1f ms\n",
                kOpens, qPrintable(loadAverage()), kFrameBudgetMs, openLate, openFrames, openWorst, openWorstProcessor);
    folders->back();
    waitMs(300);
    folders->openLibrary(bestLibrary);
    waitMs(500);

    FrameMeter frames(*env.window);
    startFrames(*env.window);
    QElapsedTimer walk;
    walk.start();
    folders->openEntry(folderRow);
    const bool opened = waitFor([&] { return shownCells(grid).first > 0; }, 10000);
    const double firstCellsMs = double(walk.nsecsElapsed()) / 1e6;
    waitMs(300);
    const int steps = opened ? walkGrid(grid) : 0;
    frames.pause();
    std::printf("  folders page, a folder of %d books (grid, opened and %d scroll steps, %.1f s; load %s): frames over "
                "%.0f ms: %d of %d (target none: %s); work per frame p50 %.1f ms, p99 %.1f ms (the GUI thread's "
                "processor time p50 %.1f ms, p99 %.1f ms); first cells %.1f ms after the tap\n",
                entries->rowCount(), steps, double(walk.elapsed()) / 1000.0, qPrintable(loadAverage()), kFrameBudgetMs,
                frames.late(kFrameBudgetMs), frames.frames(), verdict(opened && frames.late(kFrameBudgetMs) == 0),
                frames.workPercentile(0.5), frames.workPercentile(0.99), frames.processorPercentile(0.5),
                frames.processorPercentile(0.99), firstCellsMs);
    return opened;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Opens, searches and scrolls the audiobook shelf of a large library."));
    parser.addHelpOption();
    const QCommandLineOption booksOption(QStringLiteral("books"), QStringLiteral("Generated books in the library."),
                                         QStringLiteral("count"), QStringLiteral("20000"));
    const QCommandLineOption idleOption(QStringLiteral("idle"),
                                        QStringLiteral("Only open the shelf of 50 books and print the peak memory."));
    const QCommandLineOption screenshotOption(QStringLiteral("screenshot"),
                                              QStringLiteral("Save the window with its first covers as this image."),
                                              QStringLiteral("file"));
    const QCommandLineOption foldersOption(
        QStringLiteral("folders"), QStringLiteral("Only open and scroll a folder of 2 000 books on the folders page."));
    parser.addOption(booksOption);
    parser.addOption(idleOption);
    parser.addOption(foldersOption);
    parser.addOption(screenshotOption);
    parser.process(app);
    // The generated books go to two libraries, two of three to the first,
    // each library's in its folder "books" with two fixed books: 2 997 of
    // them make a folder of 2 000.
    if (parser.isSet(foldersOption))
        return runFolders(2997) ? 0 : 1;
    const bool idle = parser.isSet(idleOption);
    // The stand-in has three fixed books besides the generated ones.
    const int bookCount = idle ? 47 : parser.value(booksOption).toInt();

    const double baselineMiB = idle ? 0 : idleRunMiB(120000);

    ShelfEnvironment env;
    if (!env.start(bookCount)) {
        std::fprintf(stderr, "audiobook_shelf_bench: cannot start the stand-in server\n");
        return 1;
    }
    QQuickWindow& window = *env.window;

    QElapsedTimer clock;
    clock.start();
    QQmlComponent component(env.engine.get(), AppScope::pageUrlFor(QStringLiteral("AudiobookShelfPageV2")));
    std::unique_ptr<QObject> object(component.create());
    auto* page = qobject_cast<QQuickItem*>(object.get());
    if (!page) {
        std::fprintf(stderr, "audiobook_shelf_bench: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    const double createdMs = double(clock.nsecsElapsed()) / 1e6;
    page->setParentItem(window.contentItem());
    page->setSize(window.size());
    auto* shelf = page->findChild<AudiobookShelfPageModel*>();
    QQuickItem* grid = nullptr;
    double firstCellsMs = -1;
    const bool shown = waitFor(
        [&] {
            grid = findItem(page, QStringLiteral("audiobook-shelf-grid"));
            const auto [cells, covers] = shownCells(grid);
            if (cells > 0 && firstCellsMs < 0)
                firstCellsMs = double(clock.nsecsElapsed()) / 1e6;
            return cells > 0 && covers == cells;
        },
        30000);
    const double firstCoversMs = double(clock.nsecsElapsed()) / 1e6;
    if (!shown || !shelf) {
        std::fprintf(stderr, "audiobook_shelf_bench: no covers were shown (%d cells, %d covers)\n",
                     shownCells(grid).first, shownCells(grid).second);
        return 1;
    }
    if (parser.isSet(screenshotOption)) {
        waitMs(300);
        window.grabWindow().save(parser.value(screenshotOption));
    }
    if (idle) {
        waitMs(500);
        std::printf("%.1f\n", memoryMiB("VmHWM:"));
        return 0;
    }
    const int books = int(shelf->rows().size());
    const double openedMiB = memoryMiB("VmHWM:");

    // A query typed a key at a time, then taken back: each change of the
    // text is one filter-and-sort pass over every book.
    std::vector<double> keystrokes;
    QString slowestText;
    double slowestMs = -1;
    const QString query = QStringLiteral("generated book 19");
    const auto typeOne = [&](const QString& text) {
        QElapsedTimer pass;
        pass.start();
        shelf->setSearchText(text);
        keystrokes.push_back(double(pass.nsecsElapsed()) / 1e6);
        if (keystrokes.back() > slowestMs) {
            slowestMs = keystrokes.back();
            slowestText = text;
        }
        waitMs(30);
    };
    for (qsizetype length = 1; length <= query.size(); ++length)
        typeOne(query.left(length));
    const int matched = int(shelf->rows().size());
    for (qsizetype length = query.size() - 1; length >= 0; --length)
        typeOne(query.left(length));
    const double keystrokeMedian = median(keystrokes);
    const double keystrokeWorst = *std::max_element(keystrokes.cbegin(), keystrokes.cend());
    waitFor([&] { return shelf->rows().size() == books; }, 5000);

    // Down to the last row in steps of two screens, letting each step draw,
    // then back to the top.
    FrameMeter frames(window);
    QElapsedTimer walk;
    walk.start();
    const int steps = walkGrid(grid);
    frames.pause();
    const double walkSeconds = double(walk.elapsed()) / 1000.0;
    const double peakMiB = memoryMiB("VmHWM:");

    std::printf("audiobook shelf over %d books (grid, %d scroll steps, %.1f s; load %s)\n", books, steps, walkSeconds,
                qPrintable(loadAverage()));
    std::printf("  first visible covers: %.1f ms (target <= %.0f ms: %s); page made at %.1f ms, first cells at %.1f ms\n",
                firstCoversMs, kFirstCoversTargetMs, verdict(firstCoversMs <= kFirstCoversTargetMs), createdMs,
                firstCellsMs);
    std::printf("  filter and sort per keystroke: median %.2f ms, worst %.2f ms (\"%s\") over %zu keystrokes (%d books "
                "kept at the full query; target <= %.0f ms: %s)\n",
                keystrokeMedian, keystrokeWorst, qPrintable(slowestText), keystrokes.size(), matched, kKeystrokeTargetMs,
                verdict(keystrokeWorst <= kKeystrokeTargetMs));
    std::printf("  frames over %.0f ms while scrolling: %d of %d (target none: %s); work per frame p50 %.1f ms, "
                "p99 %.1f ms\n",
                kFrameBudgetMs, frames.late(kFrameBudgetMs), frames.frames(), verdict(frames.late(kFrameBudgetMs) == 0),
                frames.workPercentile(0.5), frames.workPercentile(0.99));
    std::printf("  peak resident memory: %.1f MiB (%.1f MiB once the first covers showed); idle on 50 books: %.1f MiB; "
                "extra %.1f MiB (target <= %.0f: %s)\n",
                peakMiB, openedMiB, baselineMiB, peakMiB - baselineMiB, kExtraMemoryTargetMiB,
                verdict(peakMiB - baselineMiB <= kExtraMemoryTargetMiB));
    std::fflush(stdout);
    // The folders page in a run of its own, over its own stand-in.
    object.reset();
    QProcess folders;
    folders.setProgram(QCoreApplication::applicationFilePath());
    folders.setArguments({QStringLiteral("--folders")});
    folders.setProcessChannelMode(QProcess::ForwardedChannels);
    folders.start();
    if (!folders.waitForFinished(600000) || folders.exitCode() != 0)
        std::printf("  folders page: the run failed\n");
    return 0;
}
