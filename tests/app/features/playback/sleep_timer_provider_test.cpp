// The music player's sleep timer: "pause after the current track" pauses the
// track that follows once it plays, and nothing when playback has ended.

#include "core/state/provider_container.h"
#include "features/playback/application/player_controller.h"
#include "features/playback/application/sleep_timer_controller.h"
#include "features/playback/application/sleep_timer_provider.h"
#include "player_fakes.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

// Drives the sleep timer through its real provider wiring, with the player swapped for a fake that
// takes on each playback state a test publishes and counts the pauses asked of it. A test
// publishes a playing track, starts the timer with a one-millisecond deadline, then publishes the
// states a player would go through and checks the pause count. Timers and queued work run on the
// real event loop here, so results are polled for, and a short wait comes before checking that
// nothing more happened.
Track track(const QString& id)
{
    Track t;
    t.id = id;
    t.title = id;
    t.durationSeconds = 180;
    return t;
}

// The queue is the same two tracks each time, so `id` must be "a" or "b"; the index follows from
// it, "b" giving 1. Any other id would give index -1 beside a current track that is not in the
// queue.
PlaybackState stateOf(const QString& id, PlaybackStatus status, std::chrono::microseconds position,
                      PlaybackMode mode = PlaybackMode::repeatAll)
{
    PlaybackState state;
    state.queue = {track(QStringLiteral("a")), track(QStringLiteral("b"))};
    state.queueTrackIds = {QStringLiteral("a"), QStringLiteral("b")};
    state.currentIndex = int(state.queueTrackIds.indexOf(id));
    state.currentTrack = track(id);
    state.status = status;
    state.position = position;
    state.duration = 180s;
    state.playbackMode = mode;
    return state;
}

// Goes back from a name to its status by comparing with playbackStatusName, so data rows can carry
// readable strings. A misspelt row throws instead of quietly testing another status.
PlaybackStatus statusNamed(const QString& name)
{
    for (PlaybackStatus status : {PlaybackStatus::idle, PlaybackStatus::loading, PlaybackStatus::playing,
                                  PlaybackStatus::paused, PlaybackStatus::completed, PlaybackStatus::stopped,
                                  PlaybackStatus::error}) {
        if (playbackStatusName(status) == name)
            return status;
    }
    throw std::invalid_argument("unknown status");
}

} // namespace

class SleepTimerProviderTest : public QObject {
    Q_OBJECT

    std::shared_ptr<PublishedPlayer> player;
    std::unique_ptr<ProviderContainer> container;
    std::shared_ptr<SleepTimerController> timer;

    // Starts "after the current track" with a deadline that passes at once,
    // while `id` plays; returns once the timer waits for that track.
    void waitForTrackEnd(const QString& id, PlaybackMode mode)
    {
        // The track has to be current before the deadline passes, since the timer notes at that
        // moment which track it waits for.
        player->publish(stateOf(id, PlaybackStatus::playing, 60s, mode));
        timer->startFor(1ms, SleepTimerStopMode::afterCurrentTrack);
        QTRY_VERIFY(timer->state()->isWaitingForTrackEnd);
        QCOMPARE(timer->state()->waitingTrackId, std::optional<QString>(id));
    }

private Q_SLOTS:
    void init()
    {
        player = std::make_shared<PublishedPlayer>();
        // A local copy, because a lambda cannot capture a member by value. It shares the object
        // with `player`, so what a test publishes there reaches the player inside the container.
        const auto scripted = player;
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            playerControllerProvider.overrideWith([scripted] { return std::shared_ptr<PlayerController>(scripted); }),
        });
        timer = container->read(sleepTimerControllerProvider);
    }

    void cleanup()
    {
        // The container goes while the fake player is still held here, so the controllers are torn
        // down before the player they use.
        timer.reset();
        container.reset();
        player.reset();
    }

    void theFollowingTrackIsPausedWhenItPlays_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("successor");
        QTest::addColumn<QStringList>("successorStatuses");
        QTest::newRow("repeat all moves on") << int(PlaybackMode::repeatAll) << "b" << QStringList{"loading", "playing"};
        // The successor has the same id as the finished track, so a changed id cannot be the sign
        // that the next track has begun.
        QTest::newRow("repeat one starts again") << int(PlaybackMode::repeatOne) << "a"
                                                 << QStringList{"loading", "playing"};
        // The paused state in between must not use up the pending pause: the test ends on
        // "playing" and still expects the player to be paused.
        QTest::newRow("paused meanwhile, paused again at its start")
            << int(PlaybackMode::repeatAll) << "b" << QStringList{"loading", "paused", "playing"};
    }

    void theFollowingTrackIsPausedWhenItPlays()
    {
        QFETCH(int, mode);
        QFETCH(QString, successor);
        QFETCH(QStringList, successorStatuses);
        const auto playMode = PlaybackMode(mode);
        waitForTrackEnd(QStringLiteral("a"), playMode);

        // The finished track, still current, at its full length: the player moves on.
        player->publish(stateOf(QStringLiteral("a"), PlaybackStatus::loading, 180s, playMode));
        // The timer already reads as inactive here although nothing has been paused. The pause
        // still owed to the next track is therefore not visible in the timer's state.
        QTRY_VERIFY(!timer->state()->isActive());
        for (const QString& status : successorStatuses)
            player->publish(stateOf(successor, statusNamed(status), 0s, playMode));
        QTRY_COMPARE(player->pauses, 1);
        // The count alone would also pass if the pause had come too early, before the last
        // published state; ending up paused rules that out.
        QCOMPARE(player->state().status, PlaybackStatus::paused);
        QCOMPARE(player->state().currentTrack->id, successor);

        // Armed once: the next start plays on.
        player->publish(stateOf(successor, PlaybackStatus::playing, 1s, playMode));
        // Lets the event loop run, so that a second, late pause would show up before the count is
        // compared.
        QTest::qWait(50);
        QCOMPARE(player->pauses, 1);
    }

    void nothingIsPausedWhenPlaybackHasEnded_data()
    {
        QTest::addColumn<QString>("ended");
        QTest::newRow("completed") << "completed";
        QTest::newRow("idle") << "idle";
        QTest::newRow("stopped") << "stopped";
        QTest::newRow("error") << "error";
    }

    void nothingIsPausedWhenPlaybackHasEnded()
    {
        QFETCH(QString, ended);
        waitForTrackEnd(QStringLiteral("a"), PlaybackMode::sequential);
        if (ended == QStringLiteral("completed")) {
            // The end of a sequential queue.
            player->publish(stateOf(QStringLiteral("a"), PlaybackStatus::completed, 180s, PlaybackMode::sequential));
        } else {
            // The same kind of state that announces a finished track in the test above. The ending
            // published next, with no event loop turn between, must keep any pause from reaching a
            // later track.
            player->publish(stateOf(QStringLiteral("a"), PlaybackStatus::loading, 180s, PlaybackMode::sequential));
            // Within the same turn of the event loop, playback ends.
            player->publish(stateOf(QStringLiteral("a"), statusNamed(ended), 0s, PlaybackMode::sequential));
        }
        QTRY_VERIFY(!timer->state()->isActive());
        // Lets queued work finish, so track "b" starts as a separate, later playback.
        QTest::qWait(20);
        player->publish(stateOf(QStringLiteral("b"), PlaybackStatus::playing, 0s, PlaybackMode::sequential));
        QTest::qWait(50);
        QCOMPARE(player->pauses, 0);
        QCOMPARE(player->state().status, PlaybackStatus::playing);
    }

    void immediatelyPausesAtTheDeadline()
    {
        player->publish(stateOf(QStringLiteral("a"), PlaybackStatus::playing, 10s));
        timer->startFor(1ms, SleepTimerStopMode::immediately);
        QTRY_COMPARE(player->pauses, 1);
        QCOMPARE(player->state().status, PlaybackStatus::paused);
        // Checked right after the pause, with no polling: the timer is already idle by then.
        QVERIFY(!timer->state()->isActive());
    }

    void disposedWithTheContainer()
    {
        // A second reference keeps the object alive after the container is gone, so it can still
        // be asked whether it was disposed.
        const std::shared_ptr<SleepTimerController> kept = timer;
        // An hour is far longer than the test, so the container is dropped while a timer is still
        // running.
        kept->startFor(1h, SleepTimerStopMode::immediately);
        timer.reset();
        container.reset();
        QVERIFY(kept->isDisposed());
    }
};

#include "sleep_timer_provider_test.moc"
VELORUNE_TEST_CLASS(SleepTimerProviderTest)
