// Opens the tracks page in a real window against the stand-in server (a
// separate process on 127.0.0.1) with a large library, scrolls the
// all-tracks list from the first row to the last in steps and back, and
// prints the time from opening the page to the first visible rows, the
// frames over 16 ms while scrolling and the peak resident memory, against
// the targets: first rows <= 300 ms; peak memory no more than 40 MB above
// the same program idle on the tracks page of a 300-track library (measured
// by a second run of this program with --idle).
//
// The targets hold for a display, where the scene graph draws with the GPU
// renderer and its glyph textures as the application's does. Offscreen Qt
// Quick falls back to its software renderer: no graphics context, no glyph
// atlas, so both figures come out lower; they are printed, marked as such.
// As in the application, the window has drawn its first frame and the
// engine has done its start-up imports before the page opens: both are
// start-up (bench/startup measures them) and printed apart.

#include "bench_support.h"
#include "demo_sign_in.h"
#include "window_bench_support.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "core/state/state.h"
#include "core/widgets/app_scope.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

using namespace velorune;

using namespace velorune::bench;

namespace {

constexpr double kFirstRowsTargetMs = 300;
constexpr double kExtraMemoryTargetMiB = 40;
constexpr double kFrameBudgetMs = 16;

bool startServer(QProcess& process, QString& baseUrl, int tracks, const QString& dataDir)
{
    process.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/standin-server"));
    process.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--demo"),
                          QStringLiteral("--data-dir"), dataDir, QStringLiteral("--tracks"), QString::number(tracks)});
    process.start();
    if (!process.waitForStarted(5000))
        return false;
    const QRegularExpression address(QStringLiteral("server at (http://127\\.0\\.0\\.1:[0-9]+)"));
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        process.waitForReadyRead(200);
        output += process.readAllStandardOutput();
        const auto match = address.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            baseUrl = match.captured(1);
            return true;
        }
    }
    return false;
}

int visibleRows(QQuickItem* list)
{
    int rows = 0;
    QQuickItem* content = list ? list->property("contentItem").value<QQuickItem*>() : nullptr;
    if (!content)
        return 0;
    for (QQuickItem* child : content->childItems()) {
        if (child->isVisible() && child->objectName().startsWith(QStringLiteral("track_row_")))
            ++rows;
    }
    return rows;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Scrolls the tracks page over a large library."));
    parser.addHelpOption();
    const QCommandLineOption tracksOption(QStringLiteral("tracks"), QStringLiteral("Tracks in the library."),
                                          QStringLiteral("count"), QStringLiteral("100000"));
    const QCommandLineOption idleOption(QStringLiteral("idle"),
                                        QStringLiteral("Only open the page and print the peak memory."));
    const QCommandLineOption traceOption(QStringLiteral("trace"),
                                         QStringLiteral("Print the view and the window at every scroll step."));
    parser.addOption(tracksOption);
    parser.addOption(idleOption);
    parser.addOption(traceOption);
    parser.process(app);
    const bool idle = parser.isSet(idleOption);
    const bool trace = parser.isSet(traceOption);
    const int trackCount = idle ? 300 : parser.value(tracksOption).toInt();

    // The baseline: this program idle on the page of a small library.
    const double baselineMiB = idle ? 0 : idleRunMiB(120000);

    QTemporaryDir dataDir;
    QProcess server;
    QString baseUrl;
    if (!dataDir.isValid() || !startServer(server, baseUrl, trackCount, dataDir.path())) {
        std::fprintf(stderr, "tracks_page_bench: cannot start the stand-in server\n");
        return 1;
    }
    const QString token = signInDemo(baseUrl).value(QLatin1String("token")).toString();
    HttpClientOptions options;
    options.baseUrl = baseUrl;
    options.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
    const auto client = std::make_shared<HttpClient>(options);
    // The stand-in builds its library on the first request: server start-up,
    // not the page.
    {
        bool warm = false;
        auto task = [](std::shared_ptr<HttpClient> c, bool& done) -> QCoro::Task<void> {
            HttpRequest request;
            request.query = {{QStringLiteral("limit"), QStringLiteral("1")}};
            auto get = c->get(QStringLiteral("/api/v1/tracks"), request);
            co_await get;
            done = true;
        }(client, warm);
        waitFor([&] { return warm; }, 60000);
    }

    ProviderContainer container({dioProvider.overrideWithValue(client),
                                 sharedPreferencesProvider.overrideWithValue(
                                     std::shared_ptr<SharedPreferences>(InMemorySharedPreferences::create()))});
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    AppScope::bind(&engine, &container);
    QQuickWindow window;
    window.resize(900, 800);
    QElapsedTimer clock;
    clock.start();
    bool windowDrawn = false;
    double firstShownMs = -1;
    bool rowsMade = false;
    // Direct: the render thread swaps, and the time is that of the swap.
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&] {
            windowDrawn = true;
            if (rowsMade && firstShownMs < 0)
                firstShownMs = double(clock.nsecsElapsed()) / 1e6;
        },
        Qt::DirectConnection);
    window.show();
    if (!waitFor([&] { return windowDrawn; }, 30000)) {
        std::fprintf(stderr, "tracks_page_bench: the window drew no frame\n");
        return 1;
    }
    const double windowFirstFrameMs = double(clock.nsecsElapsed()) / 1e6;
    const double warmUpMs = warmUpEngineAsAtStart(engine);
    const bool display = QGuiApplication::platformName() != QLatin1String("offscreen");
    const QSGRendererInterface::GraphicsApi api = window.rendererInterface()->graphicsApi();
    const char* renderer = api == QSGRendererInterface::Software ? "software"
                           : api == QSGRendererInterface::OpenGL ? "OpenGL"
                           : api == QSGRendererInterface::Vulkan ? "Vulkan"
                                                                 : "other";

    clock.start();
    QQmlComponent component(&engine, AppScope::pageUrlFor(QStringLiteral("TracksPage")));
    std::unique_ptr<QObject> object(component.create());
    auto* page = qobject_cast<QQuickItem*>(object.get());
    if (!page) {
        std::fprintf(stderr, "tracks_page_bench: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    const double createdMs = double(clock.nsecsElapsed()) / 1e6;
    page->setParentItem(window.contentItem());
    page->setSize(window.size());
    QQuickItem* list = nullptr;
    double firstPageMs = -1;
    const bool shown = waitFor(
        [&] {
            list = findItem(page, QStringLiteral("all_tracks_list"));
            if (list && firstPageMs < 0 && list->property("count").toInt() > 0)
                firstPageMs = double(clock.nsecsElapsed()) / 1e6;
            return list && list->isVisible() && visibleRows(list) > 0;
        },
        30000);
    const double firstRowsMs = double(clock.nsecsElapsed()) / 1e6;
    if (!shown) {
        std::fprintf(stderr, "tracks_page_bench: no rows were shown\n");
        return 1;
    }
    // The first frame that shows them on the screen.
    rowsMade = true;
    window.update();
    waitFor([&] { return firstShownMs >= 0; }, 5000);
    if (idle) {
        waitMs(500);
        std::printf("%.1f\n", memoryMiB("VmHWM:"));
        return 0;
    }

    // Frame times while scrolling: the time between swapped frames.
    QElapsedTimer frameClock;
    qint64 lastFrame = -1;
    int slowFrames = 0;
    int frames = 0;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
        const qint64 now = frameClock.nsecsElapsed();
        if (lastFrame >= 0) {
            ++frames;
            if (double(now - lastFrame) / 1e6 > kFrameBudgetMs)
                ++slowFrames;
        }
        lastFrame = now;
    });
    frameClock.start();

    // Down to the last row in steps of two screens, letting each step render
    // and the next page load; then back up to the first row.
    QObject* pageModel = nullptr;
    for (QObject* child : page->findChildren<QObject*>()) {
        if (qstrcmp(child->metaObject()->className(), "velorune::TracksPageModel") == 0)
            pageModel = child;
    }
    if (!pageModel) {
        std::fprintf(stderr, "tracks_page_bench: the page has no page model\n");
        return 1;
    }
    const auto deepestRow = [&] {
        return qint64(pageModel->property("offset").toDouble()) + list->property("count").toInt();
    };
    qint64 deepest = 0;
    const qint64 total = qint64(pageModel->property("total").toDouble());
    QElapsedTimer walk;
    walk.start();
    int steps = 0;
    for (int direction = 1; direction >= -1; direction -= 2) {
        lastFrame = -1;
        for (;;) {
            const bool end = list->property(direction > 0 ? "atYEnd" : "atYBeginning").toBool();
            if (end) {
                // Wait for the page at this end to land; stop when there is
                // none. (The view's estimated height changes as delegates are
                // made, so it says nothing about whether a page came.)
                const auto reach = [&] {
                    return direction > 0 ? deepestRow() : -qint64(pageModel->property("offset").toDouble());
                };
                const qint64 before = reach();
                const char* endProperty = direction > 0 ? "atYEnd" : "atYBeginning";
                // As the view's next scroll event would: ask for the page.
                QMetaObject::invokeMethod(pageModel, direction > 0 ? "loadMore" : "loadPrevious");
                waitFor([&] {
                    const bool more = direction > 0 ? pageModel->property("hasMore").toBool()
                                                    : pageModel->property("offset").toDouble() > 0;
                    return reach() > before || (!more && !pageModel->property("isLoadingMore").toBool());
                },
                        10000);
                waitFor([&] { return !list->property(endProperty).toBool(); }, 1000);
                if (list->property(endProperty).toBool())
                    break;
            }
            const double y = list->property("contentY").toDouble() + direction * window.height() * 2.0;
            list->setProperty("contentY", y);
            ++steps;
            deepest = std::max(deepest, deepestRow());
            if (trace) {
                QQuickItem* content = list->property("contentItem").value<QQuickItem*>();
                std::printf("step %d: y %.0f origin %.0f height %.0f count %d offset %.0f items %lld rss %.0f MiB\n",
                            steps, list->property("contentY").toDouble(), list->property("originY").toDouble(),
                            list->property("contentHeight").toDouble(), list->property("count").toInt(),
                            pageModel->property("offset").toDouble(),
                            content ? static_cast<long long>(content->childItems().size()) : -1LL,
                            memoryMiB("VmRSS:"));
                std::fflush(stdout);
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 16);
            waitMs(16);
        }
    }
    const double walkSeconds = double(walk.elapsed()) / 1000.0;
    const double peakMiB = memoryMiB("VmHWM:");

    // Offscreen figures are not judged: the target is for a display.
    const auto judged = [display](bool met) { return display ? (met ? "met" : "MISSED") : "offscreen, not judged"; };
    std::printf("tracks page over %d tracks (%d scroll steps, %.1f s; deepest row reached %lld of %lld)\n",
                trackCount, steps, walkSeconds, static_cast<long long>(deepest), static_cast<long long>(total));
    std::printf("  on %s (%s renderer)%s; window's first frame %.1f ms, engine start-up imports %.1f ms, before "
                "the page\n",
                qPrintable(QGuiApplication::platformName()), renderer,
                display ? "" : ": no graphics context, no glyph atlas; the targets hold for a display",
                windowFirstFrameMs, warmUpMs);
    std::printf("  first visible rows: %.1f ms (target <= %.0f ms: %s); page made at %.1f ms, first tracks at %.1f "
                "ms, first frame showing them at %.1f ms\n",
                firstRowsMs, kFirstRowsTargetMs, judged(firstRowsMs <= kFirstRowsTargetMs), createdMs, firstPageMs,
                firstShownMs);
    std::printf("  frames over %.0f ms while scrolling: %d of %d\n", kFrameBudgetMs, slowFrames, frames);
    std::printf("  peak resident memory: %.1f MiB; idle on 300 tracks: %.1f MiB; extra %.1f MiB (target <= %.0f: %s)\n",
                peakMiB, baselineMiB, peakMiB - baselineMiB, kExtraMemoryTargetMiB,
                judged(peakMiB - baselineMiB <= kExtraMemoryTargetMiB));
    server.terminate();
    server.waitForFinished(3000);
    return 0;
}
