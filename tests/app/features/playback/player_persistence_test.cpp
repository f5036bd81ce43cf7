// The queue and the resume point per account scope: what is written when,
// what a scope switch saves and restores, and that stores that fail or hang
// never hold the player up.

#include "player_fakes.h"
#include "core/platform/storage/file_per_key_shared_preferences.h"
#include "features/playback/data/shared_preferences_playback_resume_repository.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QRegularExpression>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// The ids t0, t1 and so on in order, so the number in an id is also its index: numberedIds(50) has
// t7 at index 7. Tests rely on this when they pair a trackId with a currentIndex in a snapshot.
QStringList numberedIds(int count)
{
    QStringList ids;
    for (int i = 0; i < count; ++i)
        ids.append(QStringLiteral("t%1").arg(i));
    return ids;
}

// Whole track records rather than ids, for setQueue. The prefix tells one queue from another and
// the rest of the id is the index, so the last of 100000 tracks under "c" is c99999.
QList<Track> longQueue(const QString& prefix, int count)
{
    QList<Track> tracks;
    tracks.reserve(count);
    for (int i = 0; i < count; ++i)
        tracks.append(makeTrack(prefix + QString::number(i)));
    return tracks;
}

} // namespace

// Qt Test runs each private slot as a test of its own, and a slot ending in _data supplies the
// rows for its namesake. Every test builds a fresh PlayerFixture, drives the controller through
// tasks it awaits, plays the engine's part by emitting positionChanged, and then reads the player
// state and what the stores recorded. Stored points are keyed by scope; tests that never enter a
// scope find theirs under QString().
class PlayerPersistenceTest : public QObject {
    Q_OBJECT

private slots:
    void switchingScopeSavesTheOldAndRestoresTheNew()
    {
        PlayerFixture f;
        f.catalogue(50);
        // Account B left off on t7 at 1:30 with 50 ids queued; its queue store is empty.
        f.resume->stored.insert(QStringLiteral("B"), PlaybackResumeSnapshot{.trackId = QStringLiteral("t7"),
                                                                             .position = 90s,
                                                                             .queueTrackIds = numberedIds(50),
                                                                             .currentIndex = 7});
        auto enteringA = f.controller()->switchPersistenceScope(QStringLiteral("A"));
        awaitTask(enteringA);
        auto playing = f.controller()->setQueueTrackIds(numberedIds(50), QStringLiteral("t3"));
        awaitTask(playing);
        // The player learns its position from this signal. 42 s differs from both the start and
        // B's 90 s, so the value saved for A can only have come from here.
        Q_EMIT f.backend->positionChanged(42s);

        // One call covers both halves: A's track, position and queue are saved first under A, then
        // B's point is loaded into the player.
        auto enteringB = f.controller()->switchPersistenceScope(QStringLiteral("B"));
        awaitTask(enteringB);

        const PlaybackResumeSnapshot savedA = f.resume->stored.value(QStringLiteral("A"));
        QCOMPARE(savedA.trackId, QStringLiteral("t3"));
        QCOMPARE(savedA.position, microseconds(42s));
        QCOMPARE(savedA.queueTrackIds.size(), 50);
        QVERIFY(f.queue->log.contains(QStringLiteral("save A ") + numberedIds(6).join(QLatin1Char(','))) ||
                f.queue->log.filter(QStringLiteral("save A ")).size() > 0);

        const PlaybackState s = f.state();
        QCOMPARE(s.currentTrack->id, QStringLiteral("t7"));
        // A restored track is paused, not playing: changing accounts must not start sound on its
        // own.
        QCOMPARE(s.status, PlaybackStatus::paused);
        QCOMPARE(s.queueTrackIds, numberedIds(50));
        QCOMPARE(s.currentIndex, 7);
        QCOMPARE(s.position, microseconds(90s));
        // The engine is told the position in milliseconds, so 90 s becomes "seek 90000". Checking
        // the state alone would miss a player that shows 1:30 while its engine still stands at
        // zero.
        QVERIFY(f.backend->calls.last().startsWith(QStringLiteral("seek 90000")) ||
                f.backend->calls.contains(QStringLiteral("seek 90000")));
    }

    // The restore of scope A waits for the server's records while the account
    // changes twice: A's point is never applied, and nothing of A is saved
    // under the scopes that followed.
    void aRestoreOutlivedByTwoSwitchesTakesNoEffect()
    {
        PlayerFixture f;
        f.catalogue(10);
        f.resume->stored.insert(QStringLiteral("A"), PlaybackResumeSnapshot{.trackId = QStringLiteral("t5"),
                                                                             .position = 30s,
                                                                             .queueTrackIds = numberedIds(10),
                                                                             .currentIndex = 5});
        f.holdFetches = true;
        auto enteringA = f.controller()->switchPersistenceScope(QStringLiteral("A"));
        // Waits until the restore has really asked for records, so that the next two switches
        // arrive in the middle of it and not before it has begun.
        QTRY_VERIFY_WITH_TIMEOUT(!f.fetches.isEmpty(), 5000);
        auto enteringB = f.controller()->switchPersistenceScope(QStringLiteral("B"));
        auto enteringC = f.controller()->switchPersistenceScope(QStringLiteral("C"));
        // C is awaited while A's fetch is still held, so the switch also has to finish without
        // waiting for the abandoned restore.
        awaitTask(enteringC);
        // Holding is turned off before the release, so that a fetch made after this point is not
        // held in its turn.
        f.holdFetches = false;
        f.releaseFetches.setValue();
        awaitTask(enteringA);
        awaitTask(enteringB);
        // Gives the event loop a turn, so work queued by the late answer can run before the
        // checks. They look for things that must not happen and could otherwise pass too early.
        QTest::qWait(0);

        QVERIFY(!f.state().currentTrack);
        QVERIFY(f.state().effectiveQueueTrackIds().isEmpty());
        QCOMPARE(f.backend->count(QStringLiteral("open")), 0);
        // Saves under A are allowed here; only lines for B or C would mean that A's queue had
        // leaked into another account.
        QVERIFY2(f.queue->log.filter(QRegularExpression(QStringLiteral("^save [BC] "))).isEmpty(),
                 qPrintable(f.queue->log.join(QLatin1Char('\n'))));
        QVERIFY(!f.resume->stored.contains(QStringLiteral("B")));
        QVERIFY(!f.resume->stored.contains(QStringLiteral("C")));
    }

    // Signing out and in again in one turn of the event loop: the two
    // switches run one after the other and the player ends in the new
    // account, the old account's point saved under its own scope.
    void signingOutAndInWithinOneTurnEndsInTheNewAccount()
    {
        PlayerFixture f;
        f.catalogue(10);
        f.resume->stored.insert(QStringLiteral("B"), PlaybackResumeSnapshot{.trackId = QStringLiteral("t4"),
                                                                             .position = 20s,
                                                                             .queueTrackIds = numberedIds(10),
                                                                             .currentIndex = 4});
        auto enteringA = f.controller()->switchPersistenceScope(QStringLiteral("A"));
        awaitTask(enteringA);
        auto playing = f.controller()->setQueueTrackIds(numberedIds(3), QStringLiteral("t1"));
        awaitTask(playing);
        Q_EMIT f.backend->positionChanged(42s);
        // Drops the lines written while A was entered and played, so the loop at the end sees only
        // what the two switches write.
        f.resume->log.clear();

        // Neither task is awaited before the second switch is asked for, so the second finds the
        // first still under way. A scope of nullopt means that no account is signed in.
        auto signingOut = f.controller()->switchPersistenceScope(std::nullopt);
        auto signingIn = f.controller()->switchPersistenceScope(QStringLiteral("B"));
        awaitTask(signingOut);
        awaitTask(signingIn);
        QTest::qWait(0);

        const PlaybackState s = f.state();
        QVERIFY(s.currentTrack);
        QCOMPARE(s.currentTrack->id, QStringLiteral("t4"));
        QCOMPARE(s.status, PlaybackStatus::paused);
        QCOMPARE(s.position, microseconds(20s));
        QCOMPARE(f.resume->stored.value(QStringLiteral("A")).trackId, QStringLiteral("t1"));
        QCOMPARE(f.resume->stored.value(QStringLiteral("A")).position, microseconds(42s));
        // Only A's point was written: nothing under B, nothing for no account.
        for (const QString& line : std::as_const(f.resume->log))
            QVERIFY2(line.startsWith(QStringLiteral("save A ")), qPrintable(f.resume->log.join(QLatin1Char('\n'))));
    }

    void switchingToTheSameScopeDoesNothing()
    {
        PlayerFixture f;
        auto entering = f.controller()->switchPersistenceScope(QStringLiteral("A"));
        awaitTask(entering);
        auto playing = f.controller()->setQueue(f.catalogue(2), 0);
        awaitTask(playing);
        // Counted once playback is running. An equal count after the second switch shows that the
        // engine got no command at all, not even a stop followed by a new start, which the status
        // alone would not reveal.
        const int calls = int(f.backend->calls.size());
        auto again = f.controller()->switchPersistenceScope(QStringLiteral("A"));
        awaitTask(again);
        QCOMPARE(f.state().status, PlaybackStatus::playing);
        QCOMPARE(int(f.backend->calls.size()), calls);
    }

    void aSnapshotTrackOutsideItsQueueIsPutFirst()
    {
        PlayerFixture f;
        f.catalogue(3);
        // The server knows x, so its record can be fetched, but x is missing from the stored queue
        // ids and the snapshot sets no currentIndex.
        f.server.insert(QStringLiteral("x"), makeTrack(QStringLiteral("x")));
        f.resume->stored.insert(QStringLiteral("A"), PlaybackResumeSnapshot{.trackId = QStringLiteral("x"),
                                                                             .position = 5s,
                                                                             .queueTrackIds = numberedIds(3)});
        auto entering = f.controller()->switchPersistenceScope(QStringLiteral("A"));
        awaitTask(entering);
        // The three stored ids become four: x takes index 0 and t0 to t2 each move up by one,
        // which keeps the current track inside its queue.
        QCOMPARE(f.state().queueTrackIds, (QStringList{"x", "t0", "t1", "t2"}));
        QCOMPARE(f.state().currentIndex, 0);
    }

    void restoringWhilePlayingDoesNothing()
    {
        PlayerFixture f;
        auto playing = f.controller()->setQueue(f.catalogue(2), 1);
        awaitTask(playing);
        // The point names t0 while t1 is playing, so applying it would show at once as a change of
        // the current track.
        f.resume->stored.insert(QString(), PlaybackResumeSnapshot{.trackId = QStringLiteral("t0"), .position = 5s});
        auto restoring = f.controller()->restorePlaybackProgress();
        awaitTask(restoring);
        QCOMPARE(f.state().currentTrack->id, QStringLiteral("t1"));
    }

    void aQueueChangeDuringTheRestoreWins()
    {
        PlayerFixture f;
        f.catalogue(3);
        f.queue->storedIds.insert(QString(), numberedIds(3));
        // Keeps the load open, so restoreQueue is still waiting for the store when the track is
        // added.
        f.queue->hangLoads = true;
        auto restoring = f.controller()->restoreQueue();
        // Edited before the store's answer is taken in.
        auto adding = f.controller()->addToQueue(makeTrack(QStringLiteral("mine")));
        awaitTask(adding);
        // Released only once the edit is complete. The three stored ids then reach a queue that
        // has changed since they were asked for, and must neither replace it nor be merged into
        // it.
        f.queue->releaseLoads.setValue();
        awaitTask(restoring);
        QCOMPARE(f.state().queueTrackIds, QStringList{QStringLiteral("mine")});
    }

    // The resume point read while the listener clears the queue or picks a
    // track without playing it: theirs stands, the point read is dropped.
    void aQueueChangeDuringTheResumeReadWins_data()
    {
        QTest::addColumn<bool>("clear");
        QTest::addColumn<QString>("current");
        QTest::newRow("cleared") << true << QString();
        QTest::newRow("a track picked, not started") << false << QStringLiteral("t2");
    }
    // The column current serves twice, as the id to pick and as the current track expected at the
    // end; it is empty in the cleared row. Nothing is playing in either row, so the change to the
    // queue must be enough by itself to drop the point read.
    void aQueueChangeDuringTheResumeReadWins()
    {
        QFETCH(bool, clear);
        QFETCH(QString, current);
        PlayerFixture f;
        f.catalogue(3);
        f.resume->stored.insert(QString(), PlaybackResumeSnapshot{.trackId = QStringLiteral("t0"),
                                                                  .position = 5s,
                                                                  .queueTrackIds = numberedIds(3)});
        f.resume->hangLoads = true;
        auto restoring = f.controller()->restorePlaybackProgress();
        if (clear) {
            auto clearing = f.controller()->clearQueue();
            awaitTask(clearing);
        } else {
            // The final false picks t2 without starting it. With playback running, the test would
            // repeat restoringWhilePlayingDoesNothing.
            auto picking = f.controller()->setQueueTrackIds(numberedIds(3), current, {}, false);
            awaitTask(picking);
        }
        f.resume->releaseLoads.setValue();
        awaitTask(restoring);
        // Having no current track is mapped to an empty id, so one comparison fits both rows.
        QCOMPARE(f.state().currentTrack ? f.state().currentTrack->id : QString(), current);
        QCOMPARE(f.state().queueTrackIds, clear ? QStringList() : numberedIds(3));
    }

    void aHangingResumeStoreDoesNotHoldTheSwitch()
    {
        PlayerFixture f;
        auto playing = f.controller()->setQueue(f.catalogue(2), 0);
        awaitTask(playing);
        // Set only after the queue is playing, so there is a track whose point needs saving when
        // the scope changes and the store has stopped answering.
        f.resume->hang = true;
        QElapsedTimer clock;
        clock.start();
        auto switching = f.controller()->switchPersistenceScope(QStringLiteral("B"));
        // The wait allows more time than the check below, so a slow switch fails on its measured
        // time and not inside the wait. The store is released only afterwards, so the switch has
        // to give up on it by itself.
        awaitTask(switching, 15s);
        QVERIFY(clock.elapsed() < 9000);
        // The old scope's track must not be carried into B, even though the store gave no answer.
        QVERIFY(!f.state().currentTrack);
        // Lets the held store calls end before the fixture is destroyed.
        f.resume->hang = false;
        f.resume->release.setValue();
    }

    void detachLeavesAnEmptyIdlePlayerWithTheMode()
    {
        PlayerFixture f;
        auto entering = f.controller()->switchPersistenceScope(QStringLiteral("A"));
        awaitTask(entering);
        // Any mode would do as long as it is set before the detach; it is the one setting expected
        // to survive when track, queue and cached records go.
        f.controller()->setPlaybackMode(PlaybackMode::repeatOne);
        auto playing = f.controller()->setQueue(f.catalogue(2), 0);
        awaitTask(playing);
        auto detaching = f.controller()->detachSessionRuntime();
        awaitTask(detaching);
        const PlaybackState s = f.state();
        QCOMPARE(s.status, PlaybackStatus::idle);
        QVERIFY(!s.currentTrack);
        QVERIFY(s.queueTrackCache.isEmpty());
        QCOMPARE(s.playbackMode, PlaybackMode::repeatOne);
        QCOMPARE(f.backend->calls.last(), QStringLiteral("stop"));
        QCOMPARE(f.resume->stored.value(QStringLiteral("A")).trackId, QStringLiteral("t0"));
        // The cache is empty: the same id is fetched again.
        f.fetches.clear();
        auto again = f.controller()->setQueueTrackIds({QStringLiteral("t0")}, QStringLiteral("t0"));
        awaitTask(again);
        // Had the record of t0 outlived the detach, no fetch would be needed and value(0) would
        // give an empty list.
        QCOMPARE(f.fetches.value(0), QStringList{QStringLiteral("t0")});
    }

    // Quitting stops the player, which saves where it stopped; neither the
    // zero position the engine reports afterwards nor the disposal that
    // follows may write over the saved point.
    void disposingAfterAStopKeepsThePointItStoppedAt()
    {
        PlayerFixture f;
        f.catalogue(3);
        auto entering = f.controller()->switchPersistenceScope(QStringLiteral("A"));
        awaitTask(entering);
        auto playing = f.controller()->setQueueTrackIds(numberedIds(3), QStringLiteral("t1"));
        awaitTask(playing);
        Q_EMIT f.backend->positionChanged(42s);
        auto stopping = f.controller()->stop();
        awaitTask(stopping);
        QCOMPARE(f.state().status, PlaybackStatus::stopped);
        QCOMPARE(f.resume->stored.value(QStringLiteral("A")).position, microseconds(42s));
        // The engine's late report of zero. If it were taken as progress, the saved 42 s would be
        // lost and the next start would begin the track from the top.
        Q_EMIT f.backend->positionChanged(0s);

        // There is no task to await here, so the point is checked directly after the call returns.
        f.controller()->dispose();
        QCOMPARE(f.resume->stored.value(QStringLiteral("A")).trackId, QStringLiteral("t1"));
        QCOMPARE(f.resume->stored.value(QStringLiteral("A")).position, microseconds(42s));
    }

    // A long queue is put in order and stored off the event loop: while the
    // thread pool is held busy the queue is not set yet and a timer keeps
    // firing. Three long queues set one after another without waiting leave
    // the last one in the files, its records and its resume point alike.
    void longQueuesAreSetOffTheEventLoopAndTheLastIsStored()
    {
        // Declared before the fixture and so destroyed after it: the folder outlives the player
        // that writes into it.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const std::shared_ptr<SharedPreferences> files = FilePerKeySharedPreferences::open(folder.path());
        // Real file-backed stores replace the fakes. Both share one preferences object, so queue
        // and resume point end up in the same folder.
        PlayerFixture f([&files](PlayerControllerDependencies& deps) {
            deps.queueRepository = std::make_shared<SharedPreferencesQueueRepository>(files);
            deps.playbackResumeRepository = std::make_shared<SharedPreferencesPlaybackResumeRepository>(files);
        });
        constexpr int length = 100000;
        {
            QThreadPool* pool = QThreadPool::globalInstance();
            const int threads = pool->maxThreadCount();
            // Its threads wait until the end of this block, whatever happens.
            const auto held = std::make_shared<QSemaphore>();
            // QTRY_VERIFY and QVERIFY return from the test when they fail. Without this guard the
            // pool's threads would then stay blocked. The semaphore is shared because a worker may
            // still be using it after this block has been left.
            const auto release = qScopeGuard([held, threads] { held->release(threads); });
            // One blocking job for each thread the pool may have, so no other work given to it can
            // start.
            for (int i = 0; i < threads; ++i)
                pool->start([held] { held->acquire(); });
            int ticks = 0;
            QTimer timer;
            timer.setInterval(1);
            QObject::connect(&timer, &QTimer::timeout, &timer, [&ticks] { ++ticks; });
            timer.start();
            auto setting = f.controller()->setQueue(longQueue(QStringLiteral("a"), length), length - 1);
            // The timer fires only when the event loop turns, so three ticks show that the loop is
            // running while the queue is still being prepared.
            QTRY_VERIFY(ticks >= 3);
            // With every thread held, a queue already at full length would mean that the work had
            // been done on the calling thread.
            QVERIFY(f.state().queueTrackIds.size() != length);
            // Frees the pool so that setting can finish. The guard releases the same number again
            // at the end of the block, which merely leaves permits nobody takes.
            held->release(threads);
            awaitTask(setting, seconds(60));
            QCOMPARE(f.state().queueTrackIds.size(), length);
        }

        const QList<Track> last = longQueue(QStringLiteral("c"), length);
        // All three are started before any is awaited, so they overlap. Whichever finishes last,
        // the player must end on c99999, the last index of the queue set last.
        auto settingA = f.controller()->setQueue(longQueue(QStringLiteral("a"), length), length - 1);
        auto settingB = f.controller()->setQueue(longQueue(QStringLiteral("b"), length), length - 1);
        auto settingC = f.controller()->setQueue(last, length - 1);
        awaitTask(settingA, seconds(60));
        awaitTask(settingB, seconds(60));
        awaitTask(settingC, seconds(60));
        QCOMPARE(f.state().currentTrack->id, QStringLiteral("c99999"));

        // Read back as the next start reads it (a store opened anew): the
        // records the track cache holds (the last ones of the queue) and the
        // whole queue's ids with the resume point.
        const QStringList kept = trackIdsOf(last).mid(length - PlayerController::kTrackCacheLimit);
        // Opens the folder again on each call, so every retry below reads what has been written by
        // then and not what the player's own store may hold in memory.
        const auto storedQueue = [&folder] {
            SharedPreferencesQueueRepository queues(FilePerKeySharedPreferences::open(folder.path()));
            auto loading = queues.loadQueue();
            return trackIdsOf(awaitTask(loading));
        };
        const auto storedPoint = [&folder] {
            SharedPreferencesPlaybackResumeRepository points(FilePerKeySharedPreferences::open(folder.path()));
            auto loading = points.load();
            // While no point has been stored yet this gives an empty snapshot, so the comparison
            // below simply tries again.
            return awaitTask(loading).value_or(PlaybackResumeSnapshot{});
        };
        // The setting tasks may finish before the files are written, hence the polling for up to
        // 20 s instead of a single comparison.
        QTRY_COMPARE_WITH_TIMEOUT(storedQueue(), kept, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(storedPoint().queueTrackIds, trackIdsOf(last), 20000);
        QCOMPARE(storedPoint().trackId, QStringLiteral("c99999"));
        QCOMPARE(storedPoint().currentIndex, length - 1);
    }

    void aClearIsNotOvertakenByAnOlderSave()
    {
        PlayerFixture f;
        auto playing = f.controller()->setQueue(f.catalogue(2), 0);
        awaitTask(playing);
        // Leaves only lines written from here on, so the last line can be compared with the clear.
        f.resume->log.clear();
        f.resume->hang = true;
        // A save is in flight, another one waits behind it; then the queue is cleared.
        Q_EMIT f.backend->positionChanged(6s);
        Q_EMIT f.backend->positionChanged(11s);
        auto clearing = f.controller()->clearQueue();
        // The store is let go after the clear has been asked for, so the held saves finish with
        // the clear already pending behind them.
        f.resume->hang = false;
        f.resume->release.setValue();
        awaitTask(clearing);
        QTRY_VERIFY_WITH_TIMEOUT(f.resume->log.contains(QStringLiteral("clear ")), 5000);
        // The clear has to be the last thing written. A save landing after it would bring the
        // emptied queue back at the next start.
        QCOMPARE(f.resume->log.last(), QStringLiteral("clear "));
        QVERIFY(!f.resume->stored.contains(QString()));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included below, after
// the class; without it the meta-object code that finds and runs the slots would be missing.
VELORUNE_TEST_CLASS(PlayerPersistenceTest)

#include "player_persistence_test.moc"
