// The audiobook player's chapters: where a chapter lies inside its track,
// the position and length within the chapter, the moves between chapters,
// and seeks within a chapter with their clamp.

#include "audiobook_player_fixture.h"
#include "core/state/provider_container.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// `trackMs` is the length of the whole track, not of the chapter, although it goes into
// `durationMs`. Where a chapter ends follows from the chapters around it: "One" starts at 0 and
// "Two" at 600000 on the same track, so "One" lasts 600000.
AudiobookChapter chapter(const QString& title, const QString& trackId, qint64 startMs, qint64 trackMs)
{
    AudiobookChapter chapter;
    chapter.title = title;
    chapter.trackId = trackId;
    chapter.startMs = startMs;
    chapter.durationMs = trackMs;
    return chapter;
}

// Three chapters on one 30-minute track, then a 5-minute track of its own.
AudiobookDetail book()
{
    AudiobookDetail detail;
    detail.book = {.id = QStringLiteral("b1"), .title = QStringLiteral("The Long Road"), .author = QStringLiteral("Ann"),
                   .narrator = QStringLiteral("Ben")};
    // "Four" has a track to itself and still says that it starts at 4000, so that the tests can
    // show this start is ignored.
    detail.chapters = {chapter(QStringLiteral("One"), QStringLiteral("t1"), 0, 1800000),
                       chapter(QStringLiteral("Two"), QStringLiteral("t1"), 600000, 1800000),
                       chapter(QStringLiteral("Three"), QStringLiteral("t1"), 1200000, 1800000),
                       chapter(QStringLiteral("Four"), QStringLiteral("t2"), 4000, 300000)};
    return detail;
}

// Two marks at the same time on one track: "Prologue" holds nothing,
// "Part One" takes the span up to "Part Two".
AudiobookDetail markedBook()
{
    AudiobookDetail detail;
    detail.book = {.id = QStringLiteral("b2"), .title = QStringLiteral("Marks")};
    detail.chapters = {chapter(QStringLiteral("Opening"), QStringLiteral("t1"), 0, 1800000),
                       chapter(QStringLiteral("Prologue"), QStringLiteral("t1"), 600000, 1800000),
                       chapter(QStringLiteral("Part One"), QStringLiteral("t1"), 600000, 1800000),
                       chapter(QStringLiteral("Part Two"), QStringLiteral("t1"), 1200000, 1800000)};
    return detail;
}

} // namespace

// Checks the arithmetic on plain values, without a player: first the spans that AudiobookDetail
// derives from its chapter list, then the position and length that AudiobookPlaybackState derives
// from those spans and its own track position.
class AudiobookChaptersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void chapterStretchesInsideTheirTracks_data()
    {
        // QFETCH has to name the same type as the column, which is why the numbers in the rows are
        // wrapped in qint64.
        QTest::addColumn<int>("index");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("end");
        // The end is the start of the next chapter on the same track, 600000.
        QTest::newRow("first of a shared track") << 0 << qint64(0) << qint64(600000);
        // No later chapter lies on t1, and the next one is on t2, so the end is the track's
        // length.
        QTest::newRow("last of a shared track ends with it") << 2 << qint64(1200000) << qint64(1800000);
        QTest::newRow("a whole track starts at 0 whatever it says") << 3 << qint64(0) << qint64(300000);
        // An index outside the list is allowed and gives an empty span at 0, so callers may pass
        // the -1 that stands for no chapter.
        QTest::newRow("before the list") << -1 << qint64(0) << qint64(0);
        QTest::newRow("after the list") << 4 << qint64(0) << qint64(0);
    }
    void chapterStretchesInsideTheirTracks()
    {
        QFETCH(int, index);
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        const AudiobookDetail detail = book();
        QCOMPARE(detail.mediaStartMsAt(index), start);
        QCOMPARE(detail.mediaEndMsAt(index), end);
        QCOMPARE(detail.chapterDurationMsAt(index), end - start);
    }

    // No span is played twice: the earlier of two marks at one time is
    // empty, and a position there belongs to the later one.
    void twoMarksAtTheSameTime_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<bool>("empty");
        QTest::newRow("before the marks") << 0 << qint64(0) << qint64(600000) << false;
        // Start and end are both 600000, so the length is 0, and that is what makes the mark
        // empty.
        QTest::newRow("the earlier mark") << 1 << qint64(600000) << qint64(600000) << true;
        QTest::newRow("the later mark") << 2 << qint64(600000) << qint64(1200000) << false;
        QTest::newRow("after them") << 3 << qint64(1200000) << qint64(1800000) << false;
    }
    void twoMarksAtTheSameTime()
    {
        QFETCH(int, index);
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        QFETCH(bool, empty);
        const AudiobookDetail detail = markedBook();
        QCOMPARE(detail.mediaStartMsAt(index), start);
        QCOMPARE(detail.mediaEndMsAt(index), end);
        QCOMPARE(detail.chapterDurationMsAt(index), end - start);
        QCOMPARE(detail.isEmptyMarkAt(index), empty);
        // Both marks start at 600000 and the later one, index 2, is the answer. These last four
        // checks do not use the row's values; they hold for the book as a whole.
        QCOMPARE(detail.chapterAtTrackPosition(QStringLiteral("t1"), 600000), std::optional<qsizetype>(2));
        QCOMPARE(detail.chapterAtTrackPosition(QStringLiteral("t1"), 900000), std::optional<qsizetype>(2));
        // The second argument is the direction. From the empty mark at 1 the search goes on to 2,
        // or back to 0.
        QCOMPARE(detail.playableChapterFrom(1, 1), qsizetype(2));
        QCOMPARE(detail.playableChapterFrom(1, -1), qsizetype(0));
    }

    void chaptersListedOutOfOrderEndWithTheirTrack()
    {
        AudiobookDetail detail;
        detail.chapters = {chapter(QStringLiteral("Later"), QStringLiteral("t1"), 600000, 1800000),
                           chapter(QStringLiteral("Earlier"), QStringLiteral("t1"), 0, 1800000)};
        // The next chapter in the list starts at 0, before this one's 600000. Taken as the end it
        // would give a negative length, so the track's length is used instead.
        QCOMPARE(detail.mediaEndMsAt(0), qint64(1800000));
        // Nothing follows this one in the list, so it runs to the track's end, although "Later"
        // starts inside it.
        QCOMPARE(detail.mediaEndMsAt(1), qint64(1800000));
    }

    void positionWithinTheChapter_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<qint64>("trackPositionMs");
        QTest::addColumn<qint64>("chapterPositionMs");
        QTest::addColumn<qint64>("chapterDurationMs");
        QTest::newRow("inside the second chapter") << 1 << qint64(660000) << qint64(60000) << qint64(600000);
        // 10000 lies before the start at 600000; the difference would be negative and is held at
        // 0.
        QTest::newRow("before the chapter's start") << 1 << qint64(10000) << qint64(0) << qint64(600000);
        // 1500000 less 600000 is 900000, which is held at the chapter's length of 600000.
        QTest::newRow("past the chapter's end") << 1 << qint64(1500000) << qint64(600000) << qint64(600000);
        QTest::newRow("no chapter: the track's own") << -1 << qint64(42000) << qint64(42000) << qint64(90000);
        // The answer gave the track no length: the stream's, from the start.
        QTest::newRow("last chapter, no track length") << 5 << qint64(1220000) << qint64(20000) << qint64(1800000 - 1200000);
    }
    void positionWithinTheChapter()
    {
        QFETCH(int, index);
        QFETCH(qint64, trackPositionMs);
        QFETCH(qint64, chapterPositionMs);
        QFETCH(qint64, chapterDurationMs);
        AudiobookPlaybackState state;
        state.detail = book();
        // Two chapters of a single-file book whose answer gave no track length.
        state.detail->chapters << chapter(QStringLiteral("Five"), QStringLiteral("t5"), 0, 0)
                               << chapter(QStringLiteral("Six"), QStringLiteral("t5"), 1200000, 0);
        state.chapterIndex = index;
        state.position = milliseconds(trackPositionMs);
        // Only the row without a track length needs the stream's 1800 s. The others get 90 s, far
        // less than their chapters, so a length of 600000 there shows that the chapter list is
        // preferred.
        state.duration = index == 5 ? 1800s : 90s;
        QCOMPARE(state.chapterPosition(), microseconds(milliseconds(chapterPositionMs)));
        QCOMPARE(state.chapterDuration(), microseconds(milliseconds(chapterDurationMs)));
    }
};

// Drives the controller through the fixture, which is built anew for each test. The controller's
// calls return tasks, so each is awaited before the state is read or the next call is made.
class AudiobookPlayerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<AudiobookPlayerFixture> fixture;

    std::shared_ptr<AudiobookPlayerController> player() { return fixture->player(); }
    AudiobookPlaybackState state() { return fixture->state(); }

private Q_SLOTS:
    void init() { fixture = std::make_unique<AudiobookPlayerFixture>(); }
    void cleanup() { fixture.reset(); }

    void opensAChapterAtItsStart()
    {
        // With no position given the chapter opens at its start, 1200 s into the track, and the
        // false leaves it paused.
        awaitTask(player()->open(book(), 2, std::nullopt, false));
        QCOMPARE(state().chapterIndex, 2);
        QCOMPARE(state().position, microseconds(1200s));
        QCOMPARE(state().chapterPosition(), 0us);
        QVERIFY(!state().isPlaying);

        // An index past the end opens the last chapter, 3. Without the last argument the book
        // starts to play.
        awaitTask(player()->open(book(), 9));
        QCOMPARE(state().chapterIndex, 3);
        QVERIFY(state().isPlaying);
    }

    void seeksStayInsideTheChapter_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<qint64>("targetMs");
        QTest::addColumn<qint64>("trackPositionMs");
        QTest::newRow("inside") << 1 << qint64(90000) << qint64(690000);
        // A target past the end is held 250 ms before it: 600000 less 250 is 599750 in the
        // chapter, and with the start of 600000 that is 1199750 in the track. The seek so never
        // lands in the next chapter.
        QTest::newRow("past the end: 250 ms before it") << 1 << qint64(3600000) << qint64(1199750);
        QTest::newRow("before the start") << 1 << qint64(-5000) << qint64(600000);
        // The chapter starts at 0 of its own track and lasts 300000, so the 600000 asked for
        // becomes 299750.
        QTest::newRow("a whole-track chapter") << 3 << qint64(600000) << qint64(299750);
    }
    void seeksStayInsideTheChapter()
    {
        QFETCH(int, index);
        QFETCH(qint64, targetMs);
        QFETCH(qint64, trackPositionMs);
        awaitTask(player()->open(book(), index));
        awaitTask(player()->seekChapter(milliseconds(targetMs)));
        QCOMPARE(state().position, microseconds(milliseconds(trackPositionMs)));
    }

    void skipsMoveFromTheChapterPosition_data()
    {
        QTest::addColumn<qint64>("fromMs");
        QTest::addColumn<qint64>("offsetMs");
        QTest::addColumn<qint64>("chapterPositionMs");
        QTest::newRow("back 30 s") << qint64(100000) << qint64(-30000) << qint64(70000);
        // 10000 less 30000 is negative, so the skip stops at the chapter's start and does not go
        // back into the chapter before.
        QTest::newRow("back 30 s near the start") << qint64(10000) << qint64(-30000) << qint64(0);
        QTest::newRow("forward 30 s") << qint64(100000) << qint64(30000) << qint64(130000);
        // 590000 plus 30000 is 620000, past the length of 600000, so the same 250 ms are kept as
        // in a seek.
        QTest::newRow("forward 30 s near the end") << qint64(590000) << qint64(30000) << qint64(599750);
    }
    void skipsMoveFromTheChapterPosition()
    {
        QFETCH(qint64, fromMs);
        QFETCH(qint64, offsetMs);
        QFETCH(qint64, chapterPositionMs);
        awaitTask(player()->open(book(), 1));
        // Sets the place the skip is measured from, and so has to be finished before it.
        awaitTask(player()->seekChapter(milliseconds(fromMs)));
        awaitTask(player()->skip(milliseconds(offsetMs)));
        QCOMPARE(state().chapterPosition(), microseconds(milliseconds(chapterPositionMs)));
    }

    void movesBetweenChaptersWithinTheBook()
    {
        awaitTask(player()->open(book(), 0, 30000, false));
        // On the first chapter this does nothing at all: the position stays at 30 s and does not
        // go back to 0.
        awaitTask(player()->previous());
        QCOMPARE(state().chapterIndex, 0);
        QCOMPARE(state().position, microseconds(30s));

        awaitTask(player()->next());
        QCOMPARE(state().chapterIndex, 1);
        QCOMPARE(state().chapterPosition(), 0us);
        // A move keeps the player as it was: paused here, and still playing after the two moves
        // below, the second of which also changes the track from t1 to t2.
        QVERIFY(!state().isPlaying);

        awaitTask(player()->togglePlayback());
        QVERIFY(state().isPlaying);
        awaitTask(player()->next());
        awaitTask(player()->next());
        QCOMPARE(state().chapterIndex, 3);
        QVERIFY(state().isPlaying);
        // On the last chapter there is nothing to move to, so the index stays and the book does
        // not start over.
        awaitTask(player()->next());
        QCOMPARE(state().chapterIndex, 3);
        awaitTask(player()->togglePlayback());
        QVERIFY(!state().isPlaying);
    }

    // An empty mark is passed over: opened, the chapter after it opens; the
    // moves between chapters step past it.
    void anEmptyMarkIsPassedOver()
    {
        awaitTask(player()->open(markedBook(), 1, std::nullopt, false));
        QCOMPARE(state().chapterIndex, 2);
        QCOMPARE(state().position, microseconds(600s));
        QCOMPARE(state().chapterDuration(), microseconds(600s));
        // One step back from 2 would be the empty mark at 1, so the move goes on to 0. The next
        // one passes over it the same way, from 0 to 2.
        awaitTask(player()->previous());
        QCOMPARE(state().chapterIndex, 0);
        awaitTask(player()->next());
        QCOMPARE(state().chapterIndex, 2);
        awaitTask(player()->next());
        QCOMPARE(state().chapterIndex, 3);
    }

    // Without a book nothing moves and nothing plays.
    void withoutABookNothingHappens()
    {
        awaitTask(player()->play());
        awaitTask(player()->next());
        awaitTask(player()->seekChapter(10s));
        // Compares the whole state with an untouched one, so a change in any compared field shows,
        // not only in the index or the position.
        QCOMPARE(state(), AudiobookPlaybackState{});
    }
};

VELORUNE_TEST_CLASS(AudiobookChaptersTest)
VELORUNE_TEST_CLASS(AudiobookPlayerTest)
#include "audiobook_player_test.moc"
