// What surrounds the audiobook player: its own sleep timer bound to chapters,
// and what the player bar asks of it (a seek from a tap on the progress
// line, a bookmark's position in the track).

#include "audiobook_player_fixture.h"
#include "features/audiobooks/application/audiobook_sleep_timer.h"
#include "features/audiobooks/presentation/audiobook_player_bar_model.h"
#include "features/playback/application/sleep_timer_controller.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

constexpr int kSleepWait = 5000;

qint64 sleepTestMs(microseconds value)
{
    return duration_cast<milliseconds>(value).count();
}

} // namespace

class AudiobookSleepTimerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<AudiobookPlayerFixture> f;

    std::shared_ptr<AudiobookPlayerController> player() { return f->player(); }
    AudiobookPlaybackState state() { return f->state(); }
    std::shared_ptr<SleepTimerController> timer() { return f->container->read(audiobookSleepTimerControllerProvider); }

    // Chapter `index` of the shared-track book playing, its stream confirmed.
    void playChapter(int index)
    {
        awaitTask(player()->open(sharedTrackBook(), index));
        f->backendPosition(0);
        QVERIFY(state().isPlaying);
    }

    // The deadline passed in after-chapter mode: the timer waits for the chapter's end.
    void waitForTheChapterEnd()
    {
        timer()->startFor(20ms, SleepTimerStopMode::afterCurrentTrack);
        QTRY_VERIFY_WITH_TIMEOUT(timer()->state()->isWaitingForTrackEnd, kSleepWait);
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<AudiobookPlayerFixture>();
        timer();
    }
    void cleanup() { f.reset(); }

    void immediatelyPausesAtTheDeadline()
    {
        playChapter(1);
        timer()->startFor(20ms, SleepTimerStopMode::immediately);
        QTRY_VERIFY_WITH_TIMEOUT(!state().isPlaying, kSleepWait);
        // The pause reported where the book stood.
        QTRY_VERIFY_WITH_TIMEOUT(!f->progress.isEmpty(), kSleepWait);
        QCOMPARE(f->progress.last().trackId, QStringLiteral("t1"));
        QVERIFY(!timer()->state()->isActive());
    }

    void afterTheChapterStopsAtItsEnd()
    {
        playChapter(0);
        waitForTheChapterEnd();
        QCOMPARE(player()->stopAfterChapterIndex(), std::optional<int>(0));
        // Chapter 0 plays to its end: the player pauses there instead of moving on.
        f->backendPosition(1000);
        f->backendPosition(599950);
        QVERIFY(!state().isPlaying);
        QCOMPARE(state().chapterIndex, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!timer()->state()->isActive(), kSleepWait);
        // The timer ended on a paused chapter: no stop is left for later.
        QCOMPARE(player()->stopAfterChapterIndex(), std::nullopt);
    }

    void whileWaiting_data()
    {
        QTest::addColumn<QString>("act");
        QTest::addColumn<int>("stopAfter"); // -1: none
        QTest::newRow("cancel") << "cancel" << -1;
        QTest::newRow("manual pause") << "pause" << -1;
        QTest::newRow("manual move") << "next" << 1;
    }
    void whileWaiting()
    {
        QFETCH(QString, act);
        QFETCH(int, stopAfter);
        playChapter(0);
        waitForTheChapterEnd();
        if (act == QLatin1String("cancel"))
            timer()->cancel();
        else if (act == QLatin1String("pause"))
            awaitTask(player()->pause());
        else
            awaitTask(player()->next());
        QTRY_VERIFY_WITH_TIMEOUT(!timer()->state()->isActive(), kSleepWait);
        QCOMPARE(player()->stopAfterChapterIndex(), stopAfter < 0 ? std::nullopt : std::optional<int>(stopAfter));
    }

    void aCountdownIgnoresChaptersAndPauses()
    {
        playChapter(0);
        timer()->startFor(1h, SleepTimerStopMode::afterCurrentTrack);
        awaitTask(player()->next());
        awaitTask(player()->pause());
        QVERIFY(timer()->state()->endAt.has_value());
        QCOMPARE(player()->stopAfterChapterIndex(), std::nullopt);
    }

    void itemKeys_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("key");
        QTest::newRow("first chapter") << 0 << "b1:0";
        QTest::newRow("third chapter") << 2 << "b1:2";
    }
    void itemKeys()
    {
        QFETCH(int, index);
        QFETCH(QString, key);
        QCOMPARE(audiobookSleepItemKey(AudiobookPlaybackState{}), std::nullopt);
        awaitTask(player()->open(sharedTrackBook(), index, std::nullopt, false));
        QCOMPARE(audiobookSleepItemKey(state()), std::optional<QString>(key));
    }
};

class AudiobookBarActionsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tapToSeek_data()
    {
        QTest::addColumn<qint64>("chapterMs");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("width");
        QTest::addColumn<qint64>("target");
        QTest::newRow("three quarters of 10 min") << qint64(600000) << 300.0 << 400.0 << qint64(450000);
        QTest::newRow("left of the line") << qint64(600000) << -20.0 << 400.0 << qint64(0);
        QTest::newRow("right of the line") << qint64(600000) << 450.0 << 400.0 << qint64(600000);
        QTest::newRow("nearest millisecond") << qint64(1001) << 1.0 << 2.0 << qint64(501);
        QTest::newRow("empty chapter") << qint64(0) << 200.0 << 400.0 << qint64(0);
        QTest::newRow("no width") << qint64(600000) << 0.0 << 0.0 << qint64(0);
    }
    void tapToSeek()
    {
        QFETCH(qint64, chapterMs);
        QFETCH(double, x);
        QFETCH(double, width);
        QFETCH(qint64, target);
        QCOMPARE(audiobookBarSeekTarget(chapterMs, x, width), target);
    }

    // A chapter that starts 10 minutes into a shared track, 1 minute in:
    // the bookmark is 11 minutes into the track.
    void aBookmarkKeepsThePositionInTheTrack()
    {
        AudiobookPlayerFixture f;
        awaitTask(f.player()->open(sharedTrackBook(), 1, 660000, false));
        QCOMPARE(sleepTestMs(f.state().chapterPosition()), qint64(60000));
        QCOMPARE(audiobookBookmarkPosition(f.state()), qint64(660000));
    }
};

VELORUNE_TEST_CLASS(AudiobookSleepTimerTest)
VELORUNE_TEST_CLASS(AudiobookBarActionsTest)
#include "audiobook_surroundings_test.moc"
