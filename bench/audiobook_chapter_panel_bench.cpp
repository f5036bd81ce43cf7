// Opens the audiobook chapter panel in a real window for a book of 3 000
// chapters, types a query into its search field a character at a time and
// erases it again, and prints per keystroke the time the search takes (the
// field's change, the filter, the list model changed in place and the
// list's own reaction to it) and the time until the next frame is on
// screen, against the target: a keystroke's search <= 4 ms (median and
// worst).

#include "bench_support.h"
#include "window_bench_support.h"
#include "core/platform/storage/in_memory_secure_storage.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/platform/storage/secure_storage_provider.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "core/state/state.h"
#include "core/widgets/app_scope.h"
#include "features/audiobooks/application/audiobook_player_controller.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <cstdio>
#include <memory>
#include <vector>

using namespace velorune;
using namespace velorune::bench;

namespace {

// The run goes one way: longBook makes the chapters, ShelvedBookPlayer hands them out as player
// state through a provider override, and the panel's QML reads them from there. main then sets the
// search field's text step by step and reads the outcome back through item properties, so it
// depends on the object names of the list, the field and the first row.
constexpr int kChapters = 3000;
constexpr double kKeystrokeTargetMs = 4;

// A player that holds the book at its first chapter and never plays.
class ShelvedBookPlayer : public AudiobookPlayerController {
public:
    explicit ShelvedBookPlayer(AudiobookDetail detail)
        : AudiobookPlayerController(AudiobookPlayerDependencies{})
        , m_detail(std::move(detail))
    {
    }

    // The whole state comes from the stored detail, so the panel has its chapters without any
    // loading or playback.
    AudiobookPlaybackState build() override
    {
        AudiobookPlaybackState state;
        state.detail = m_detail;
        state.chapterIndex = 0;
        return state;
    }

private:
    AudiobookDetail m_detail;
};

AudiobookDetail longBook()
{
    AudiobookDetail detail;
    detail.book.id = QStringLiteral("bench-book");
    detail.book.title = QStringLiteral("A Very Long Book");
    const QStringList words{QStringLiteral("River"), QStringLiteral("Mountain"), QStringLiteral("夜晚"),
                            QStringLiteral("Harbour"), QStringLiteral("旅人"), QStringLiteral("Lantern")};
    for (int i = 0; i < kChapters; ++i) {
        AudiobookChapter chapter;
        chapter.index = i;
        // The first arg fills %1, then the two-string arg fills %2 and %3 together. Index 33 gives
        // words 33 % 6 = 3 and (33 / 7) % 6 = 4, so "第 34 章 Harbour of the 旅人". Dividing by 7
        // rather than 6 makes the two words drift apart, and all 36 pairs occur within every 42
        // chapters.
        chapter.title = QStringLiteral("第 %1 章 %2 of the %3").arg(i + 1).arg(words.at(i % words.size()),
                                                                          words.at((i / 7) % words.size()));
        chapter.trackId = QStringLiteral("track-%1").arg(i);
        chapter.startMs = 0;
        chapter.endMs = 600'000 + i;
        chapter.durationMs = 600'000 + i;
        // Indexes 0, 50, up to 2950 are extras: 60 of the 3000.
        chapter.chapterKind = i % 50 == 0 ? QStringLiteral("extra") : QStringLiteral("main");
        detail.chapters.append(chapter);
    }
    return detail;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);

    const auto player = std::make_shared<ShelvedBookPlayer>(longBook());
    // The container is declared before the engine bound to it, so it is destroyed after it.
    ProviderContainer container({
        overrideWithValue(sharedPreferencesProvider,
                          std::shared_ptr<SharedPreferences>(InMemorySharedPreferences::create())),
        overrideWithValue(secureStorageProvider,
                          std::shared_ptr<SecureStorage>(std::make_shared<InMemorySecureStorage>())),
        audiobookPlayerProvider.overrideWith([player] { return std::shared_ptr<AudiobookPlayerController>(player); }),
    });
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    AppScope::bind(&engine, &container);
    // Done before the clock starts, so that engine warm-up does not count as opening the panel.
    if (warmUpEngineAsAtStart(engine) < 0)
        return 1;
    QQuickWindow window;
    window.resize(420, 820);
    window.show();

    QElapsedTimer clock;
    clock.start();
    QQmlComponent component(&engine, AppScope::pageUrlFor(QStringLiteral("AudiobookChapterPanel")));
    std::unique_ptr<QObject> object(component.create());
    auto* panel = qobject_cast<QQuickItem*>(object.get());
    if (!panel) {
        std::fprintf(stderr, "audiobook_chapter_panel_bench: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    // This sets only the visual parent; the unique_ptr still owns the panel and, declared after
    // the window, deletes it first.
    panel->setParentItem(window.contentItem());
    panel->setSize(QSizeF(328, window.height()));
    QQuickItem* list = nullptr;
    QQuickItem* field = nullptr;
    // Looked up again on each try, because the list's rows may not exist yet right after create().
    const bool shown = waitFor(
        [&] {
            list = findItem(panel, QStringLiteral("audiobook-chapter-list"));
            field = findItem(panel, QStringLiteral("audiobook-chapter-search"));
            return list && field && findItem(list, QStringLiteral("audiobook-chapter-row-0"));
        },
        30000);
    if (!shown) {
        std::fprintf(stderr, "audiobook_chapter_panel_bench: no rows were shown\n");
        return 1;
    }
    const double openMs = double(clock.nsecsElapsed()) / 1e6;
    // Lets work left over from opening finish before the first keystroke is timed.
    waitMs(300);

    int swapped = 0;
    // With the window as context the counter is raised on the GUI thread, even when the signal
    // comes from a render thread, so a plain int is enough.
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { ++swapped; });

    // Typed, then erased: narrowing, widening, no match and back to all.
    const QString query = QStringLiteral("harbour of the 旅人x");
    QStringList steps;
    for (qsizetype i = 1; i <= query.size(); ++i)
        steps.append(query.left(i));
    // Starts one short of the full query, which is already set and would change nothing. The 18
    // characters give 18 + 18 = 36 steps, the last one empty.
    for (qsizetype i = query.size() - 1; i >= 0; --i)
        steps.append(query.left(i));

    std::vector<double> searchMs;
    std::vector<double> frameMs;
    std::vector<int> counts;
    for (const QString& text : std::as_const(steps)) {
        const int before = swapped;
        QElapsedTimer step;
        step.start();
        // Only work done before setProperty returns is in the search time; anything deferred falls
        // into the frame time.
        field->setProperty("text", text);
        searchMs.push_back(double(step.nsecsElapsed()) / 1e6);
        if (qEnvironmentVariableIsSet("BENCH_STEPS"))
            std::printf("    \"%s\": %.2f ms, %d rows\n", qPrintable(text), searchMs.back(), list->property("count").toInt());
        counts.push_back(list->property("count").toInt());
        // Requests a frame even if the rows stay the same; otherwise the wait below could run to
        // its limit.
        window.update();
        waitFor([&] { return swapped > before; }, 5000);
        frameMs.push_back(double(step.nsecsElapsed()) / 1e6);
    }

    // median sorts its own copy, so searchMs keeps the order of the steps.
    const double medianSearch = median(searchMs);
    const double worstSearch = *std::max_element(searchMs.begin(), searchMs.end());
    std::printf("audiobook chapter panel, %d chapters (load %s)\n", kChapters, qPrintable(loadAverage()));
    std::printf("  panel shown with rows: %.1f ms\n", openMs);
    std::printf("  keystrokes: %d (rows shown from %d to %d)\n", int(steps.size()),
                *std::min_element(counts.begin(), counts.end()), *std::max_element(counts.begin(), counts.end()));
    std::printf("  search per keystroke: median %.2f ms, worst %.2f ms (target <= %.0f ms): %s\n", medianSearch,
                worstSearch, kKeystrokeTargetMs, verdict(worstSearch <= kKeystrokeTargetMs));
    std::printf("  keystroke to next frame: median %.2f ms, worst %.2f ms\n", median(frameMs),
                *std::max_element(frameMs.begin(), frameMs.end()));
    // A missed target is only printed; the exit code is 1 just for a failed set-up.
    return 0;
}
