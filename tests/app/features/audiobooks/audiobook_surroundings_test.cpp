// What surrounds the audiobook player: its own sleep timer bound to chapters
// (apart from the music player's), and what the player bar asks of it (a seek from a tap on the progress
// line, a bookmark's position in the track).

#include "audiobook_player_fixture.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "features/audiobooks/application/audiobook_sleep_timer.h"
#include "features/audiobooks/presentation/audiobook_player_bar_model.h"
#include "features/playback/application/player_controller.h"
#include "features/playback/application/sleep_timer_controller.h"
#include "features/playback/application/sleep_timer_provider.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Drives the audiobook sleep timer through a fixture whose container hands out both player and
// timer, then checks two plain functions that the player bar uses. Most timer tests open a book,
// start a timer, move playback by feeding positions with backendPosition, and read the result back
// from the player and timer states. The deadlines that must pass are 20 ms of real time, so their
// effects are polled for up to this many milliseconds; one-hour timers stand for a countdown that
// cannot finish during a test. A second fixture puts a music player into the same container and
// compares one timer before and after the other acts.
constexpr int kSleepWait = 5000;

// Truncates toward zero, so 60000999 microseconds give 60000.
qint64 sleepTestMs(microseconds value)
{
    return duration_cast<milliseconds>(value).count();
}

// The music player at track `id` of the queue "a", "b" (200 s each) in this status.
void publishSleepApartMusic(PublishedPlayer& music, const QString& id, PlaybackStatus status, microseconds position)
{
    // Each call builds the whole state afresh, so nothing carries over from the state published
    // before it.
    PlaybackState next;
    next.queue = {makeTrack(QStringLiteral("a")), makeTrack(QStringLiteral("b"))};
    next.queueTrackIds = {QStringLiteral("a"), QStringLiteral("b")};
    // The index is looked up from the id, so "b" gives 1; an id outside the queue would give -1
    // and leave the index at odds with currentTrack.
    next.currentIndex = int(next.queueTrackIds.indexOf(id));
    next.currentTrack = makeTrack(id);
    next.status = status;
    next.position = position;
    next.duration = 200s;
    next.playbackMode = PlaybackMode::repeatAll;
    music.publish(std::move(next));
}

// What the test checks of one timer's side.
struct SleepApartSide {
    std::shared_ptr<SleepTimerController> timer;
    // Both functions read the live player when called, so a test can poll them; they must not
    // outlive the fixture that made them.
    std::function<bool()> playing;
    std::function<void()> endItem; // the waited item ends and playback moves on
};

// The parts of a timer's state that an action of the other timer must leave.
struct SleepApartArmed {
    // The deadline is part of the comparison, so a timer restarted with the same mode still shows
    // up as changed.
    std::optional<SleepTimerTimePoint> endAt;
    SleepTimerStopMode stopMode;
    bool waiting;
    std::optional<QString> waitingFor;

    // Copies the values out, so the snapshot stays as it was while the timer's own state moves on.
    explicit SleepApartArmed(const SleepTimerState& state)
        : endAt(state.endAt),
          stopMode(state.stopMode),
          waiting(state.isWaitingForTrackEnd),
          waitingFor(state.waitingTrackId)
    {
    }
    bool operator==(const SleepApartArmed&) const = default;
};

} // namespace

// Each test gets a fresh fixture from init, so no armed timer or chapter stop passes from one test
// to the next. The timer's view (active, waiting) and the player's view (stopAfterChapterIndex)
// are checked side by side, since after-chapter mode needs the two to agree.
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
        // The stop on the player is set only once the deadline has passed, so tests that look at
        // stopAfterChapterIndex must wait for this state first.
        QTRY_VERIFY_WITH_TIMEOUT(timer()->state()->isWaitingForTrackEnd, kSleepWait);
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<AudiobookPlayerFixture>();
        // Reads the timer before a book is opened, so that it is already there when playback
        // starts.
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
        // Progress is kept by track, not by chapter: chapter 1 lies inside "t1", which it shares
        // with chapter 0.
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
        // Chapter 1 starts at 600000 ms in the same track, so 599950 is 50 ms short of the
        // boundary and already counts as the end of chapter 0.
        f->backendPosition(599950);
        QVERIFY(!state().isPlaying);
        QCOMPARE(state().chapterIndex, 0);
        // The pause is checked at once, but the timer's own end is polled, as it may follow later.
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
        // Moving on by hand ends the timer too, but the player keeps a stop, now after chapter 1,
        // the chapter moved to.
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
        // The table column holds a plain int, so -1 is turned back into an empty optional here.
        QCOMPARE(player()->stopAfterChapterIndex(), stopAfter < 0 ? std::nullopt : std::optional<int>(stopAfter));
    }

    // Paused when the deadline passes: nothing is left to wait for, and
    // nothing is armed for the next morning's listening.
    void aDeadlinePassedWhilePausedEndsTheTimer()
    {
        playChapter(0);
        awaitTask(player()->pause());
        timer()->startFor(20ms, SleepTimerStopMode::afterCurrentTrack);
        QTRY_VERIFY_WITH_TIMEOUT(!timer()->state()->isActive(), kSleepWait);
        QCOMPARE(player()->stopAfterChapterIndex(), std::nullopt);
        // Resumed, the chapter plays on past its end into the next.
        awaitTask(player()->play());
        f->backendPosition(1000);
        f->backendPosition(599950);
        // The same two positions that stop playback in afterTheChapterStopsAtItsEnd lead on to
        // chapter 1 here, because no stop is set.
        QTRY_COMPARE_WITH_TIMEOUT(state().chapterIndex, 1, kSleepWait);
        QVERIFY(state().isPlaying);
    }

    void aCountdownIgnoresChaptersAndPauses()
    {
        playChapter(0);
        // An hour cannot pass within the test, so the move and the pause both fall in the
        // countdown, before the timer has a chapter to wait for.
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
        // The number after the colon is the chapter index, so chapters that share a track still
        // have different keys.
        QTest::newRow("first chapter") << 0 << "b1:0";
        QTest::newRow("third chapter") << 2 << "b1:2";
    }
    void itemKeys()
    {
        QFETCH(int, index);
        QFETCH(QString, key);
        // A state with no book open has no key.
        QCOMPARE(audiobookSleepItemKey(AudiobookPlaybackState{}), std::nullopt);
        awaitTask(player()->open(sharedTrackBook(), index, std::nullopt, false));
        QCOMPARE(audiobookSleepItemKey(state()), std::optional<QString>(key));
    }
};

// The music player's sleep timer and the audiobook player's, in one
// container: arming, cancelling or ending one leaves the other as it was.
class SleepTimersApartTest : public QObject {
    Q_OBJECT

    std::shared_ptr<PublishedPlayer> music;
    std::unique_ptr<AudiobookPlayerFixture> books;

    std::shared_ptr<SleepTimerController> musicTimer() { return books->container->read(sleepTimerControllerProvider); }
    std::shared_ptr<SleepTimerController> bookTimer()
    {
        return books->container->read(audiobookSleepTimerControllerProvider);
    }

    // Gives both timers one shape, so the test body can run with either as the actor. For music,
    // the end of an item is played out as three states: "a" loading at its full 200 s, "b" loading
    // at 0, then "b" playing. For the book, it is the two positions that bring chapter 0 to its
    // end.
    SleepApartSide side(const QString& name)
    {
        if (name == QLatin1String("music")) {
            return {musicTimer(), [this] { return music->state().status == PlaybackStatus::playing; }, [this] {
                        publishSleepApartMusic(*music, QStringLiteral("a"), PlaybackStatus::loading, 200s);
                        publishSleepApartMusic(*music, QStringLiteral("b"), PlaybackStatus::loading, 0s);
                        publishSleepApartMusic(*music, QStringLiteral("b"), PlaybackStatus::playing, 0s);
                    }};
        }
        return {bookTimer(), [this] { return books->state().isPlaying; }, [this] {
                    books->backendPosition(1000);
                    books->backendPosition(599950);
                }};
    }

private Q_SLOTS:
    void init()
    {
        music = std::make_shared<PublishedPlayer>();
        // The override captures its own shared_ptr, so the container's player does not depend on
        // the member staying set.
        const auto published = music;
        books = std::make_unique<AudiobookPlayerFixture>(
            InMemorySharedPreferences::create(),
            std::vector<Override>{playerControllerProvider.overrideWith(
                [published] { return std::shared_ptr<PlayerController>(published); })});
        // If both providers gave the same controller, the comparisons below would prove nothing.
        QVERIFY(musicTimer() != bookTimer());
        publishSleepApartMusic(*music, QStringLiteral("a"), PlaybackStatus::playing, 60s);
        awaitTask(books->player()->open(sharedTrackBook(), 0));
        books->backendPosition(0);
        QVERIFY(books->state().isPlaying);
    }

    void cleanup()
    {
        // The fixture goes first, as its container hands out the music player.
        books.reset();
        music.reset();
    }

    void oneTimerLeavesTheOtherAlone_data()
    {
        QTest::addColumn<QString>("actor");
        QTest::addColumn<QString>("act");
        QTest::addColumn<QString>("other");
        // Two actors, three acts and two states of the other timer make 12 rows, with names such
        // as "music timer: cancel; other counting down".
        for (const char* actor : {"music", "book"}) {
            for (const char* act : {"cancel", "end now", "end after the item"}) {
                for (const char* other : {"counting down", "waiting for its item"}) {
                    QTest::addRow("%s timer: %s; other %s", actor, act, other) << actor << act << other;
                }
            }
        }
    }
    void oneTimerLeavesTheOtherAlone()
    {
        QFETCH(QString, actor);
        QFETCH(QString, act);
        QFETCH(QString, other);
        const SleepApartSide acting = side(actor);
        const SleepApartSide resting = side(actor == QLatin1String("music") ? QStringLiteral("book") : QStringLiteral("music"));
        const bool restingIsBook = actor == QLatin1String("music");

        if (other == QLatin1String("counting down")) {
            resting.timer->startFor(1h, SleepTimerStopMode::afterCurrentTrack);
        } else {
            resting.timer->startFor(20ms, SleepTimerStopMode::afterCurrentTrack);
            QTRY_VERIFY_WITH_TIMEOUT(resting.timer->state()->isWaitingForTrackEnd, kSleepWait);
        }
        // Taken after the resting timer has reached its state and before the acting one starts, so
        // a later difference comes from what happens in between.
        const SleepApartArmed armed(*resting.timer->state());
        const std::optional<int> stopAfter = books->player()->stopAfterChapterIndex();
        // Only a book timer that is already waiting puts a stop on the player, after chapter 0; a
        // countdown or a music timer leaves it empty.
        QCOMPARE(stopAfter, restingIsBook && armed.waiting ? std::optional<int>(0) : std::nullopt);

        if (act == QLatin1String("cancel")) {
            acting.timer->startFor(1h, SleepTimerStopMode::immediately);
            acting.timer->cancel();
            // Cancelling must not pause the acting side either.
            QVERIFY(acting.playing());
        } else if (act == QLatin1String("end now")) {
            acting.timer->startFor(20ms, SleepTimerStopMode::immediately);
            QTRY_VERIFY_WITH_TIMEOUT(!acting.playing(), kSleepWait);
        } else {
            acting.timer->startFor(20ms, SleepTimerStopMode::afterCurrentTrack);
            QTRY_VERIFY_WITH_TIMEOUT(acting.timer->state()->isWaitingForTrackEnd, kSleepWait);
            acting.endItem();
            QTRY_VERIFY_WITH_TIMEOUT(!acting.playing(), kSleepWait);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!acting.timer->state()->isActive(), kSleepWait);
        books->settle();

        QVERIFY(SleepApartArmed(*resting.timer->state()) == armed);
        QVERIFY(resting.playing());
        if (restingIsBook) {
            QCOMPARE(books->player()->stopAfterChapterIndex(), stopAfter);
            QCOMPARE(books->state().chapterIndex, 0);
        } else {
            // The count also catches a pause followed by a resume, which playing() alone would
            // miss.
            QCOMPARE(music->pauses, 0);
            QCOMPARE(music->state().currentTrack->id, QStringLiteral("a"));
        }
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
        // 300 of 400 is 0.75 of the line, and 0.75 of 600000 ms is 450000.
        QTest::newRow("three quarters of 10 min") << qint64(600000) << 300.0 << 400.0 << qint64(450000);
        // Taps beyond either end are clamped: -20 gives the start, and 450 on a line of 400 gives
        // the full chapter length.
        QTest::newRow("left of the line") << qint64(600000) << -20.0 << 400.0 << qint64(0);
        QTest::newRow("right of the line") << qint64(600000) << 450.0 << 400.0 << qint64(600000);
        // Half of 1001 is 500.5, which rounds up to 501; truncation would give 500.
        QTest::newRow("nearest millisecond") << qint64(1001) << 1.0 << 2.0 << qint64(501);
        QTest::newRow("empty chapter") << qint64(0) << 200.0 << 400.0 << qint64(0);
        // A line with no width gives 0 instead of dividing by zero.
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
        // The position passed in counts from the start of the track. The chapter must start later
        // than 0 for this test to tell the two positions apart: 660000 - 600000 leaves 60000
        // within the chapter, while the bookmark keeps 660000.
        awaitTask(f.player()->open(sharedTrackBook(), 1, 660000, false));
        QCOMPARE(sleepTestMs(f.state().chapterPosition()), qint64(60000));
        QCOMPARE(audiobookBookmarkPosition(f.state()), qint64(660000));
    }
};

// The Q_OBJECT classes are defined in this source file, so the moc include has to stay below them,
// where their definitions are complete.
VELORUNE_TEST_CLASS(AudiobookSleepTimerTest)
VELORUNE_TEST_CLASS(SleepTimersApartTest)
VELORUNE_TEST_CLASS(AudiobookBarActionsTest)
#include "audiobook_surroundings_test.moc"
