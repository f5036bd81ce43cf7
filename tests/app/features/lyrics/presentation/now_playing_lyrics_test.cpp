// The lyrics inside the player: which cues the compact form shows, the
// list's inset, a line's progress, and the view's states over real lyrics
// providers and a player the test moves.

#include "l10n/app_localizations.h"
#include "features/player/presentation/lyric_line_scroll.h"
#include "features/player/presentation/now_playing_lyrics_model.h"
#include "features/preferences/application/player_preferences_controller.h"
#include "lyrics_views_fixture.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QQmlProperty>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace velorune;
using namespace velorune::testing;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

constexpr int kWait = 5000;

LyricLine lineWith(const QString& text, int startMs, QList<std::tuple<QString, int, int>> syllables)
{
    LyricLine line;
    line.text = text;
    line.start = milliseconds(startMs);
    if (!syllables.isEmpty()) {
        QList<LyricSyllable> parts;
        for (const auto& [part, from, to] : syllables)
            parts.append({part, milliseconds(from), milliseconds(to)});
        line.syllables = parts;
    }
    return line;
}

QQuickItem* openLyrics(LyricsWorld& world, const QString& trackId, bool expanded)
{
    return world.harness->loadPage(QStringLiteral("NowPlayingLyrics"),
                                   {{QStringLiteral("trackId"), trackId}, {QStringLiteral("expanded"), expanded}});
}

void setLineCount(LyricsWorld& world, int count)
{
    auto setting = world.harness->container.read(playerPreferencesProvider.notifier())->setInAppLyricsLineCount(count);
    awaitTask(setting);
}

// The cue indexes of the compact rows shown, top to bottom.
QList<int> compactRows(LyricsWorld& world)
{
    QList<std::pair<qreal, int>> rows;
    for (int i = 0; i < 20; ++i) {
        QQuickItem* row = world.harness->find(QStringLiteral("compact-lyric-%1").arg(i));
        if (row)
            rows.append({row->mapToScene({0, 0}).y(), i});
    }
    if (QQuickItem* current = world.harness->find(QStringLiteral("compact-current-lyric")))
        rows.append({current->mapToScene({0, 0}).y(), -1});
    std::sort(rows.begin(), rows.end());
    QList<int> indexes;
    for (const auto& row : rows)
        indexes.append(row.second);
    return indexes;
}

// A scroller over a plain line sung from 1 s to 3 s, 100 px to scroll: one
// pixel is 20 ms of the line.
struct PlainScroll {
    LyricLineScroll scroll;
    explicit PlainScroll(bool playing = true, bool synthesize = false)
    {
        scroll.setSynthesizeWordTiming(synthesize);
        scroll.setLine(lineWith(QStringLiteral("a line wider than its view"), 1000, {}));
        scroll.setEndTimeValue(3'000'000);
        scroll.setExtent(100);
        scroll.setPlaying(playing);
    }
    void report(int ms) { scroll.setPositionValue(ms * 1000.0); }
    double shownMs() const { return scroll.displayedPositionValue() / 1000.0; }
};

} // namespace

class NowPlayingLyricsRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void compactWindow_data()
    {
        QTest::addColumn<int>("active");
        QTest::addColumn<int>("lineCount");
        QTest::addColumn<int>("cues");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("count");

        QTest::newRow("first cue, three lines") << 0 << 3 << 10 << 0 << 3;
        QTest::newRow("cue 5, three lines") << 5 << 3 << 10 << 4 << 3;
        QTest::newRow("cue 5, two lines") << 5 << 2 << 10 << 5 << 2;
        QTest::newRow("cue 5, one line") << 5 << 1 << 10 << 5 << 1;
        QTest::newRow("the last cue shows fewer") << 9 << 3 << 10 << 8 << 2;
        QTest::newRow("the last cue alone with two lines") << 9 << 2 << 10 << 9 << 1;
        QTest::newRow("more than three lines show three from the cue") << 5 << 7 << 10 << 5 << 3;
        QTest::newRow("no line at all shows one") << 5 << 0 << 10 << 5 << 1;
        QTest::newRow("no cue shows nothing") << 0 << 3 << 0 << 0 << 0;
    }

    void compactWindow()
    {
        QFETCH(int, active);
        QFETCH(int, lineCount);
        QFETCH(int, cues);
        QFETCH(int, start);
        QFETCH(int, count);
        const CompactLyricsWindow window = compactLyricsWindow(active, lineCount, cues);
        QCOMPARE(window.start, start);
        QCOMPARE(window.count, count);
    }

    void inset()
    {
        // One line of 24 px at 1.35 in 400: (400 - 32.4) / 2.
        QCOMPARE(nowPlayingLyricsInset(400, 1, 24, 1.35), (400 - 32.4) / 2);
        // Three lines count as two, with 2 px between them.
        QCOMPARE(nowPlayingLyricsInset(400, 3, 24, 1.35), (400 - 64.8 - 2) / 2);
        QCOMPARE(nowPlayingLyricsInset(20, 1, 24, 1.35), 0.0);
        QCOMPARE(nowPlayingLyricsInset(std::numeric_limits<double>::infinity(), 1, 24, 1.35), 0.0);
    }

    void lineProgress_data()
    {
        QTest::addColumn<int>("positionMs");
        QTest::addColumn<bool>("missingSyllable");
        QTest::addColumn<double>("progress");

        // "ab cd": "ab " 1000..2000, "cd" 2000..3000.
        QTest::newRow("before the first syllable") << 500 << false << 0.0;
        QTest::newRow("half through the first") << 1500 << false << 1.5 / 5;
        QTest::newRow("after the first") << 2000 << false << 3.0 / 5;
        QTest::newRow("half through the second") << 2500 << false << 4.0 / 5;
        QTest::newRow("done") << 3500 << false << 1.0;
        // A syllable missing from the text is skipped.
        QTest::newRow("a missing syllable is passed over") << 2500 << true << 4.0 / 5;
    }

    void lineProgress()
    {
        QFETCH(int, positionMs);
        QFETCH(bool, missingSyllable);
        QFETCH(double, progress);
        QList<std::tuple<QString, int, int>> syllables{{"ab ", 1000, 2000}, {"cd", 2000, 3000}};
        if (missingSyllable)
            syllables.insert(1, {"zz", 1900, 2000});
        const LyricLine line = lineWith(QStringLiteral("ab cd"), 1000, syllables);
        const double got = lyricLineProgress(line, milliseconds(3000), milliseconds(positionMs), false);
        QVERIFY2(std::abs(got - progress) < 1e-9, qPrintable(QString::number(got)));
    }

    // A report slightly behind what is shown is not followed while playing,
    // so the line does not shiver back; a real jump, any step forward and
    // any report while paused are.
    void scrollFollowsReports_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<int>("nextMs");
        QTest::addColumn<double>("shownMs");
        QTest::newRow("forward") << true << 2300 << 2300.0;
        QTest::newRow("back under 700 ms while playing: held") << true << 1400 << 2000.0;
        QTest::newRow("back 700 ms: followed") << true << 1300 << 1300.0;
        QTest::newRow("back while paused: followed") << false << 1800 << 1800.0;
    }

    void scrollFollowsReports()
    {
        QFETCH(bool, playing);
        QFETCH(int, nextMs);
        QFETCH(double, shownMs);
        PlainScroll s(playing);
        s.report(2000);
        QCOMPARE(s.shownMs(), 2000.0);
        QCOMPARE(s.scroll.offset(), 50.0);
        s.report(nextMs);
        QCOMPARE(s.shownMs(), shownMs);
        QCOMPARE(s.scroll.offset(), (shownMs - 1000) / 20);
    }

    // Between reports the line moves on by itself, at most 450 ms past the
    // last one, and only while playing.
    void scrollInterpolatesForAWhile()
    {
        PlainScroll s;
        s.report(2000);
        QVERIFY(s.scroll.tickerRunning());
        s.scroll.tick(milliseconds(200));
        QCOMPARE(s.shownMs(), 2200.0);
        QCOMPARE(s.scroll.offset(), 60.0);
        s.scroll.tick(milliseconds(1000));
        QCOMPARE(s.shownMs(), 2450.0);
        QVERIFY(!s.scroll.tickerRunning());

        PlainScroll paused(false);
        paused.report(2000);
        QVERIFY(!paused.scroll.tickerRunning());
        paused.scroll.tick(milliseconds(200));
        QCOMPARE(paused.shownMs(), 2000.0);
    }

    // A move under a tenth of a pixel is not made.
    void scrollSkipsTinyMoves()
    {
        PlainScroll s;
        s.report(2000);
        s.scroll.tick(milliseconds(1));
        QCOMPARE(s.scroll.offset(), 50.0);
        s.scroll.tick(milliseconds(3));
        QCOMPARE(s.scroll.offset(), 50.15);
    }

    // A new line starts from the left; its word timing is worked out once,
    // not at every frame.
    void scrollTimesEachLineOnce()
    {
        PlainScroll s(true, true);
        s.report(2000);
        const double half = s.scroll.offset();
        QVERIFY(half > 0 && half < 100);
        const int timed = s.scroll.timingComputations();
        for (int ms = 1; ms <= 450; ms += 16)
            s.scroll.tick(milliseconds(ms));
        s.report(2500);
        QCOMPARE(s.scroll.timingComputations(), timed);
        s.scroll.setLine(lineWith(QStringLiteral("another line, as wide"), 2500, {}));
        QCOMPARE(s.scroll.timingComputations(), timed + 1);
        QCOMPARE(s.scroll.offset(), 0.0);
    }

    // Without syllables and without synthesis: the time between start and end.
    void lineProgressByInterval()
    {
        const LyricLine line = lineWith(QStringLiteral("plain"), 1000, {});
        QCOMPARE(lyricLineProgress(line, milliseconds(3000), milliseconds(2500), false), 0.75);
        QCOMPARE(lyricLineProgress(line, milliseconds(1000), milliseconds(2500), false), 0.0);
        // With synthesis the words are timed and progress is made.
        QVERIFY(lyricLineProgress(line, milliseconds(3000), milliseconds(2500), true) > 0);
    }
};

class NowPlayingLyricsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Failed lyrics show the dash; a track without lyrics says so (a lone
    // dash there told nothing).
    void showsThePlaceholderWithoutCues_data()
    {
        QTest::addColumn<QString>("trackId");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<QString>("shown");
        QTest::newRow("failed, full") << "missing" << true << "\u2014";
        QTest::newRow("failed, compact") << "missing" << false << "\u2014";
        QTest::newRow("empty, full") << "empty" << true << "No lyrics";
        QTest::newRow("empty, compact") << "empty" << false << "No lyrics";
    }

    void showsThePlaceholderWithoutCues()
    {
        QFETCH(QString, trackId);
        QFETCH(bool, expanded);
        QFETCH(QString, shown);
        AppLocalizations::setCurrent(AppLanguage::english);
        LyricsWorld world;
        world.setLyrics(QStringLiteral("empty"), QString());
        world.play(trackId, milliseconds(1000));
        QVERIFY2(openLyrics(world, trackId, expanded), qPrintable(world.harness->error));
        QTRY_VERIFY_WITH_TIMEOUT(world.harness->find(QStringLiteral("now-playing-lyrics-placeholder")), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(
            world.harness->find(QStringLiteral("now-playing-lyrics-placeholder"))->property("text").toString(), shown,
            kWait);
        QVERIFY(!world.harness->find(QStringLiteral("now-playing-lyrics-list")));
        QVERIFY(!world.harness->find(QStringLiteral("compact-current-lyric")));
        VELORUNE_VERIFY_NO_QML_WARNINGS(world.harness->guard);
    }

    // The compact form shows the cues around the active one and moves on with it.
    void compactFollowsTheActiveCue()
    {
        LyricsWorld world;
        world.setLyrics(QStringLiteral("t1"), manyLines(10, 1000));
        setLineCount(world, 3);
        world.play(QStringLiteral("t1"), milliseconds(5200));
        QVERIFY2(openLyrics(world, QStringLiteral("t1"), false), qPrintable(world.harness->error));
        QTRY_COMPARE_WITH_TIMEOUT(compactRows(world), (QList<int>{4, -1, 6}), kWait);
        QCOMPARE(AppHarness::accessibleName(world.harness->find(QStringLiteral("compact-current-lyric"))),
                 QStringLiteral("Line 5"));

        world.play(QStringLiteral("t1"), milliseconds(9100));
        QTRY_COMPARE_WITH_TIMEOUT(compactRows(world), (QList<int>{8, -1}), kWait);

        setLineCount(world, 2);
        world.play(QStringLiteral("t1"), milliseconds(0));
        QTRY_COMPARE_WITH_TIMEOUT(compactRows(world), (QList<int>{-1, 1}), kWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(world.harness->guard);
    }

    // The active line wider than the view slides as it is sung, also between
    // the player's reports and with word-by-word lyrics off; its long
    // translation slides with it instead of being cut.
    void compactLineAndTranslationSlide()
    {
        LyricsWorld world(LyricsSwitches{.wordByWord = false, .synthesize = false}, QSize(320, 400));
        const QString line = QStringLiteral("A sung line that is far wider than this narrow compact view can show at once");
        const QString translation =
            QStringLiteral("Its translation, also far wider than the narrow compact view, slides along with it");
        world.setLyrics(QStringLiteral("t1"), lrc({{1000, line}, {1000, translation}, {9000, QStringLiteral("next")}}));
        world.play(QStringLiteral("t1"), milliseconds(4000));
        QVERIFY2(openLyrics(world, QStringLiteral("t1"), false), qPrintable(world.harness->error));
        QTRY_VERIFY_WITH_TIMEOUT(world.harness->find(QStringLiteral("compact-lyric-horizontal-scroll")), kWait);
        QQuickItem* scroller = world.harness->find(QStringLiteral("compact-lyric-horizontal-scroll"));
        QQuickItem* translated = world.harness->find(QStringLiteral("compact-translation-horizontal-scroll"));
        QVERIFY(translated);
        QTRY_VERIFY_WITH_TIMEOUT(scroller->property("contentX").toDouble() > 0, kWait);
        QVERIFY(translated->property("contentWidth").toDouble() > translated->width() + 50);
        QTRY_VERIFY_WITH_TIMEOUT(translated->property("contentX").toDouble() > 0, kWait);

        // After a report it moves on by itself for a moment.
        world.play(QStringLiteral("t1"), milliseconds(4200));
        const double reported = scroller->property("contentX").toDouble();
        QTRY_VERIFY_WITH_TIMEOUT(scroller->property("contentX").toDouble() > reported + 1, kWait);
        auto* clock = scroller->findChild<LyricLineScroll*>();
        QVERIFY(clock);
        QTRY_VERIFY_WITH_TIMEOUT(!clock->tickerRunning(), kWait);
        QCOMPARE(clock->displayedPositionValue(), 4'650'000.0);
        // A report a little behind what it shows does not pull it back.
        const double ahead = scroller->property("contentX").toDouble();
        world.play(QStringLiteral("t1"), milliseconds(4300));
        QCOMPARE(scroller->property("contentX").toDouble(), ahead);
        VELORUNE_VERIFY_NO_QML_WARNINGS(world.harness->guard);
    }

    // Untimed lyrics: the first cue is the active one and nothing seeks.
    void untimedLyricsStartAtTheFirstCue()
    {
        LyricsWorld world;
        world.setLyrics(QStringLiteral("t1"), QStringLiteral("first\nsecond\nthird\nfourth\n"));
        setLineCount(world, 3);
        world.play(QStringLiteral("t1"), milliseconds(60000));
        QVERIFY2(openLyrics(world, QStringLiteral("t1"), false), qPrintable(world.harness->error));
        QTRY_COMPARE_WITH_TIMEOUT(compactRows(world), (QList<int>{-1, 1, 2}), kWait);
        QQuickItem* current = world.harness->find(QStringLiteral("compact-current-lyric"));
        QCOMPARE(AppHarness::accessibleName(current), QStringLiteral("first"));
        QCOMPARE(current->property("timed").toBool(), false);
    }

    // A lyric line of millions of characters: the compact form shows it cut,
    // and following the position does not work out its timing again.
    void aLineOfMillionsOfCharactersIsShownCutAndTimedOnce()
    {
        LyricsWorld world;
        QString huge = QStringLiteral("[00:00.00]");
        for (int i = 0; i < 1'000'000; ++i)
            huge += QStringLiteral("la ");
        world.setLyrics(QStringLiteral("t1"), huge + QStringLiteral("\n[10:00.00]next"));
        setLineCount(world, 1);
        world.play(QStringLiteral("t1"), milliseconds(1000));
        QVERIFY2(openLyrics(world, QStringLiteral("t1"), false), qPrintable(world.harness->error));
        QTRY_VERIFY_WITH_TIMEOUT(world.harness->find(QStringLiteral("compact-current-lyric")), kWait);
        const QString shown = AppHarness::accessibleName(world.harness->find(QStringLiteral("compact-current-lyric")));
        QCOMPARE(shown.size(), kMaxShownLyricLength + 1);
        QVERIFY(shown.endsWith(QChar(0x2026)));

        const quint64 before = LineWordTiming::synthesisCount();
        for (int second = 2; second < 40; ++second) {
            world.play(QStringLiteral("t1"), milliseconds(second * 1000));
            QTest::qWait(0);
        }
        QCOMPARE(LineWordTiming::synthesisCount(), before);
        VELORUNE_VERIFY_NO_QML_WARNINGS(world.harness->guard);
    }

    // The full form: every cue in the list, the active one highlighted and
    // named for assistive technologies.
    void fullFormListsEveryCue()
    {
        LyricsWorld world;
        world.setLyrics(QStringLiteral("t1"), manyLines(30, 1000));
        world.play(QStringLiteral("t1"), milliseconds(12300));
        QQuickItem* view = openLyrics(world, QStringLiteral("t1"), true);
        QVERIFY2(view, qPrintable(world.harness->error));
        QTRY_VERIFY_WITH_TIMEOUT(world.harness->find(QStringLiteral("now-playing-lyrics-list")), kWait);
        QQuickItem* list = world.harness->find(QStringLiteral("now-playing-lyrics-list"));
        QTRY_COMPARE_WITH_TIMEOUT(list->property("activeIndex").toInt(), 12, kWait);
        QCOMPARE(AppHarness::accessibleName(list), QStringLiteral("Line 12"));
        QTRY_VERIFY_WITH_TIMEOUT(world.harness->find(QStringLiteral("timed-lyric-12")), kWait);
        QQuickItem* row = world.harness->find(QStringLiteral("timed-lyric-12"));
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(row->mapToItem(list, QPointF(0, row->height() / 2)).y() - list->height() / 2) < 2,
                                 kWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(world.harness->guard);
    }
};

VELORUNE_TEST_CLASS(NowPlayingLyricsRulesTest)
VELORUNE_TEST_CLASS(NowPlayingLyricsTest)

#include "now_playing_lyrics_test.moc"
