// Shows the lyrics page of a 300-line word-timed song in a real window while
// the player's position moves on for 20 s (position updates every 50 ms, the
// whole player state every second, as the player publishes them), and prints
// the frame-time distribution and the process's CPU use against the targets:
// no frame over 16 ms, CPU <= 15 % of one core. Run it once per render mode:
// `lyrics_page_bench [--mode fade|fill] [--seconds N] [--screenshot file.png]`.

#include "../window_bench_support.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "core/state/state.h"
#include "core/widgets/app_scope.h"
#include "features/lyrics/data/lyrics_api.h"
#include "features/playback/application/player_controller.h"
#include "features/preferences/application/player_preferences_providers.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QImage>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace velorune;
using namespace velorune::bench;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// Plays a song without audio: a substitute player and overridden providers feed the real lyrics
// page, and a timer derives the position from a clock. The page must be loaded, showing its active
// line and settled before the window's frame signals are recorded. Frame times and CPU use are
// then gathered while the event loop runs for the chosen time, and summarised afterwards. A setup
// failure gives exit status 1; a missed target shows only in the printed text.
constexpr int kLines = 300;
constexpr int kWordsPerLine = 7;
// 300 lines of 3.2 s make a song of 960 s. The default 20 s of playback therefore crosses about
// six line changes.
constexpr qint64 kLineMs = 3200;
constexpr double kFrameBudgetMs = 16;
constexpr double kCpuTargetPercent = 15;

// Starts from a default state and receives its later states from main through publish(), so the
// page sees player updates without anything being played.
class BenchPlayer final : public PlayerController {
public:
    PlaybackState build() override { return {}; }
    void publish(const PlaybackState& state) { setState(state); }
};

QString stamp(char16_t open, qint64 ms, char16_t close)
{
    return QString(QChar(open)) + QStringLiteral("%1:%2.%3")
                                      .arg(ms / 60000, 2, 10, QLatin1Char('0'))
                                      .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
                                      .arg(ms % 1000, 3, 10, QLatin1Char('0'))
        + QChar(close);
}

QString wordTimedSong()
{
    static const char* const words[] = {"shadow", "river", "light", "over", "morning", "we", "run", "again", "under"};
    QString text;
    for (int i = 0; i < kLines; ++i) {
        const qint64 start = i * kLineMs;
        text += stamp(u'[', start, u']');
        for (int w = 0; w < kWordsPerLine; ++w) {
            // The words share 3200 - 400 = 2800 ms, so they start 400 ms apart. The seventh starts
            // 2400 ms into the line, which leaves 800 ms before the next line.
            text += stamp(u'<', start + w * (kLineMs - 400) / kWordsPerLine, u'>');
            text += QLatin1String(words[(i + w) % 9]) + QLatin1Char(' ');
        }
        text += QLatin1Char('\n');
    }
    return text;
}

// Gives the same text for any track id. It awaits nothing, so the lyrics are ready without network
// or delay.
QCoro::Task<Lyrics> songLyrics(QString)
{
    co_return Lyrics{wordTimedSong()};
}

// User plus system time of the process so far, over all its threads. Work on a separate render
// thread counts too, and the share of one core can exceed 100 %. Only the difference between two
// calls is meaningful.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Nearest-rank percentile on a sorted copy, for p from 0 to 1. With five values, p 0.5 gives index
// int(2.5) = 2 and p 0.9 gives int(4.1) = 4. An empty list gives 0, which also keeps size() - 1
// from wrapping around.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("mode"), QStringLiteral("fade or fill"), QStringLiteral("mode"),
                      QStringLiteral("fill")});
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("How long playback runs."), QStringLiteral("s"),
                      QStringLiteral("20")});
    parser.addOption({QStringLiteral("screenshot"), QStringLiteral("Saves the window at the end to this PNG file."),
                      QStringLiteral("file")});
    parser.process(app);
    // Any value other than "fade" selects the fill mode.
    const bool fill = parser.value(QStringLiteral("mode")) != QLatin1String("fade");
    // Text that is not a number converts to 0 and is raised to 1, so the run is never empty.
    const int seconds = std::max(1, parser.value(QStringLiteral("seconds")).toInt());

    // Shared with the override below, so publish() acts on the very object the container hands to
    // the page.
    auto player = std::make_shared<BenchPlayer>();
    ProviderContainer container({
        sharedPreferencesProvider.overrideWithValue(
            std::shared_ptr<SharedPreferences>(InMemorySharedPreferences::create())),
        playerControllerProvider.overrideWith([player] { return std::shared_ptr<PlayerController>(player); }),
        lyricsProvider.overrideWith([](Ref&, const QString& trackId) { return songLyrics(trackId); }),
        wordByWordEnabledProvider.overrideWithValue(true),
        wordByWordRenderModeProvider.overrideWithValue(fill ? WordByWordRenderMode::leftToRightFill
                                                            : WordByWordRenderMode::colorFade),
    });
    // Declared after the container and before the window and page. Destruction runs in reverse, so
    // the page and the engine are gone before the providers they are bound to.
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    AppScope::bind(&engine, &container);
    QQuickWindow window;
    window.resize(900, 800);
    window.show();

    // Playback starts in the middle of the song.
    const qint64 startMs = kLines / 2 * kLineMs;
    PlaybackState state;
    Track track;
    track.id = QStringLiteral("bench");
    track.title = QStringLiteral("Benchmark");
    state.currentTrack = track;
    state.queueTrackIds = {track.id};
    state.currentIndex = 0;
    state.status = PlaybackStatus::playing;
    state.position = milliseconds(startMs);
    state.duration = milliseconds(kLines * kLineMs);
    player->publish(state);
    container.read(playbackPositionProvider.notifier())->setState(milliseconds(startMs));

    QQmlComponent component(&engine, AppScope::pageUrlFor(QStringLiteral("LyricsPage")));
    QVariantMap route{{QStringLiteral("pathParameters"), QVariantMap{{QStringLiteral("trackId"), track.id}}}};
    std::unique_ptr<QObject> object(component.createWithInitialProperties(
        {{QStringLiteral("route"), route}, {QStringLiteral("followCurrentTrack"), true}}));
    auto* page = qobject_cast<QQuickItem*>(object.get());
    if (!page) {
        std::fprintf(stderr, "lyrics_page_bench: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    // Creating the object does not place it in a scene; without a parent item it would not be
    // drawn. This sets only the visual parent, so the unique_ptr still owns the page.
    page->setParentItem(window.contentItem());
    page->setSize(window.size());
    if (!waitFor([&] { return findItem(page, QStringLiteral("timed-lyric-%1").arg(kLines / 2)) != nullptr; }, 10000)) {
        std::fprintf(stderr, "lyrics_page_bench: the active line was not shown\n");
        return 1;
    }
    // The condition is never true, so this lets the full 500 ms pass and keeps the frames of page
    // creation and first scrolling out of the figures.
    waitFor([] { return false; }, 500);

    // Frame intervals (swap to swap) and the GUI thread's share of a frame
    // (from the animation step to the swap).
    std::vector<double> intervals;
    std::vector<double> costs;
    QElapsedTimer frameClock;
    frameClock.start();
    // -1 means not seen yet. The first swap has no predecessor and yields no interval, only a
    // starting point for the next one.
    qint64 lastSwap = -1;
    qint64 frameStart = -1;
    // With the window as context object, both handlers run in its thread, so the plain variables
    // they share need no lock. If the scene graph renders in a thread of its own, the swap signal
    // is queued, and the wait for delivery is part of the measured time.
    QObject::connect(&window, &QQuickWindow::afterAnimating, &window, [&] { frameStart = frameClock.nsecsElapsed(); });
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
        const qint64 now = frameClock.nsecsElapsed();
        if (lastSwap >= 0)
            intervals.push_back(double(now - lastSwap) / 1e6);
        if (frameStart >= 0)
            costs.push_back(double(now - frameStart) / 1e6);
        lastSwap = now;
    });

    QElapsedTimer playClock;
    playClock.start();
    QTimer positionTicks;
    // Starts at the second already published, 480, so the first ticks do not send the whole state
    // again.
    qint64 lastPublishedSecond = startMs / 1000;
    QObject::connect(&positionTicks, &QTimer::timeout, &positionTicks, [&] {
        // Read from the clock instead of adding 50 ms per tick, so late or dropped ticks cannot
        // slow the song down.
        const qint64 at = startMs + playClock.elapsed();
        container.read(playbackPositionProvider.notifier())->setState(milliseconds(at));
        // At 480 950 ms the second is still 480 and only the position moves; a tick at 481 000 ms
        // gives 481 and publishes the whole state once.
        if (at / 1000 != lastPublishedSecond) {
            lastPublishedSecond = at / 1000;
            state.position = milliseconds(at);
            player->publish(state);
        }
    });
    const double cpuBefore = cpuSeconds();
    positionTicks.start(50);
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    positionTicks.stop();
    // The measured time, not the requested one, is the base for the rates. 3 s of CPU time over 20
    // s would give 15 %.
    const double wall = double(playClock.nsecsElapsed()) / 1e9;
    const double cpuPercent = (cpuSeconds() - cpuBefore) / wall * 100.0;

    // Swap intervals are only reported, while the target is judged on frame work. On a 60 Hz
    // display steady swaps are about 16.7 ms apart, so each would count as over 16 ms without any
    // frame being late.
    const auto slow = std::count_if(intervals.begin(), intervals.end(), [](double ms) { return ms > kFrameBudgetMs; });
    const auto slowWork = std::count_if(costs.begin(), costs.end(), [](double ms) { return ms > kFrameBudgetMs; });
    std::printf("lyrics page, %d word-timed lines, %s, %.1f s of playback from line %d\n", kLines,
                fill ? "left-to-right fill" : "colour fade", wall, kLines / 2);
    std::printf("  frames: %zu (%.1f per second)\n", intervals.size(), double(intervals.size()) / wall);
    std::printf("  frame interval ms: p50 %.2f  p90 %.2f  p99 %.2f  max %.2f  (over %.0f ms: %lld)\n",
                percentile(intervals, 0.5), percentile(intervals, 0.9), percentile(intervals, 0.99),
                percentile(intervals, 1.0), kFrameBudgetMs, qlonglong(slow));
    std::printf("  frame work ms:     p50 %.2f  p90 %.2f  p99 %.2f  max %.2f  (over %.0f ms: %lld, target 0: %s)\n",
                percentile(costs, 0.5), percentile(costs, 0.9), percentile(costs, 0.99), percentile(costs, 1.0),
                kFrameBudgetMs, qlonglong(slowWork), slowWork == 0 ? "met" : "MISSED");
    std::printf("  process CPU: %.1f %% of one core (target <= %.0f %%: %s)\n", cpuPercent, kCpuTargetPercent,
                cpuPercent <= kCpuTargetPercent ? "met" : "MISSED");
    // Grabbed after all figures are taken, so the cost of reading the window back is in none of
    // them.
    if (parser.isSet(QStringLiteral("screenshot")))
        window.grabWindow().save(parser.value(QStringLiteral("screenshot")));
    return 0;
}
