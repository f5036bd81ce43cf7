// The sleep timer engine on a fake clock and scheduler: countdown, deadline,
// waiting for the track's end, refused input and clock jumps.

#include "core/util/errors.h"
#include "features/playback/application/sleep_timer_controller.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QSignalSpy>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

// Timers that run only when the test moves the clock.
class FakeScheduler final : public SleepTimerScheduler {
public:
    // Shared by the scheduler's list and the handle given to the controller, so a cancel through
    // the handle is seen by the next scan in advance(). `due` is measured in elapsed time, not on
    // the wall clock.
    struct Entry {
        std::chrono::microseconds due;
        std::chrono::microseconds interval; // 0: once
        std::function<void()> callback;
        // Also set once a single-shot entry has been picked to run, so it means "will not run
        // again".
        bool cancelled = false;
    };

    // Only cancel() stops the entry. Destroying the handle leaves it live, so live() shows up
    // timers that were dropped without being cancelled.
    class Task final : public SleepTimerTask {
    public:
        explicit Task(std::shared_ptr<Entry> entry) : m_entry(std::move(entry)) {}
        void cancel() override { m_entry->cancelled = true; }

    private:
        std::shared_ptr<Entry> m_entry;
    };

    std::unique_ptr<SleepTimerTask> schedule(std::chrono::microseconds delay, std::function<void()> callback) override
    {
        return add(delay, 0us, std::move(callback));
    }

    // The first run comes after one full interval, not at once.
    std::unique_ptr<SleepTimerTask> schedulePeriodic(std::chrono::microseconds interval,
                                                     std::function<void()> callback) override
    {
        return add(interval, interval, std::move(callback));
    }

    // Moves elapsed time (and, unless told otherwise, the wall clock) forward,
    // running due callbacks in time order.
    void advance(std::chrono::microseconds step)
    {
        // Fixed before any callback runs. A callback may schedule more work, and that work still
        // runs within this step if it falls due by then.
        const auto target = elapsed + step;
        // Searches the whole list again after each callback, because a callback may add or cancel
        // entries. The scan is over before the callback runs, so a growing vector cannot upset it.
        for (;;) {
            std::shared_ptr<Entry> next;
            for (const auto& entry : entries) {
                // Due times equal to the target count, so advancing by 1s runs a 1s timer. Among
                // entries due at the same moment, the strict comparison lets the one added first
                // win.
                if (!entry->cancelled && entry->due <= target && (!next || entry->due < next->due))
                    next = entry;
            }
            if (!next)
                break;
            // Must come before `elapsed` is overwritten, since the difference is taken from its
            // old value. Adding to the wall clock, not setting it, keeps any jump a test has made.
            wall += next->due - elapsed;
            elapsed = next->due;
            // Settled before the callback, so the entry is already in its final state if the
            // callback cancels it or schedules more. The next run is counted from the due time: a
            // 1s interval gives 1s, 2s, 3s, whatever the step size.
            if (next->interval > 0us)
                next->due += next->interval;
            else
                next->cancelled = true;
            next->callback();
        }
        // Covers what is left after the last callback. With a 1s tick, advancing by 1500ms moves
        // 1s, runs the tick, then moves the remaining 500ms.
        wall += target - elapsed;
        elapsed = target;
    }

    // A periodic entry counts as one for as long as it is not cancelled; single-shot entries drop
    // out when they run.
    int live() const
    {
        return int(std::count_if(entries.begin(), entries.end(), [](const auto& e) { return !e->cancelled; }));
    }

    // Time as the scheduler sees it. It is kept apart from the wall clock so a test can shift one
    // without moving the other.
    std::chrono::microseconds elapsed{0};
    // A fixed start, 24 * 365 * 50 = 438000 hours after the clock's epoch, so no result depends on
    // the real date.
    SleepTimerTimePoint wall = SleepTimerTimePoint(std::chrono::hours(24 * 365 * 50));
    // Entries are never removed, only flagged, so list order stays the order of scheduling.
    std::vector<std::shared_ptr<Entry>> entries;

private:
    // The delay counts from the current elapsed time. Inside a callback that is the callback's own
    // due time, even when the step goes further.
    std::unique_ptr<SleepTimerTask> add(std::chrono::microseconds delay, std::chrono::microseconds interval,
                                        std::function<void()> callback)
    {
        auto entry = std::make_shared<Entry>(Entry{elapsed + delay, interval, std::move(callback)});
        entries.push_back(entry);
        return std::make_unique<Task>(entry);
    }
};

// The callbacks capture `this`, so a Fixture must stay where it was built and not be copied or
// moved.
struct Fixture {
    Fixture()
        : scheduler(std::make_shared<FakeScheduler>())
    {
        SleepTimerController::Callbacks callbacks;
        // Reads the member when called, so a test can still change or clear the track after the
        // controller is built.
        callbacks.currentTrackId = [this] { return currentTrack; };
        callbacks.pause = [this]() -> QCoro::Task<void> {
            // Counted before the possible throw, so a failed attempt counts as well.
            ++pauses;
            if (failPause)
                throw StateError(QStringLiteral("pause failed"));
            // Makes the lambda a coroutine. An exception thrown in it is then kept in the task and
            // reaches whoever awaits it, not the code that made the call.
            co_return;
        };
        callbacks.pauseAfterCurrentTrack = [this]() -> QCoro::Task<void> {
            // A counter of its own, so tests can tell which of the two pause callbacks the
            // controller chose.
            ++pausesAfterTrack;
            if (failPause)
                throw StateError(QStringLiteral("pause failed"));
            co_return;
        };
        callbacks.onCancel = [this] { ++cancels; };
        const auto fake = scheduler;
        // The clock function reads `wall` at each call, so a jump made by a test counts from the
        // controller's next look at the time.
        controller = std::make_unique<SleepTimerController>(std::move(callbacks), [fake] { return fake->wall; },
                                                            scheduler);
    }

    // Returns a copy, which later ticks do not change.
    SleepTimerState state() const { return *controller->state(); }

    std::shared_ptr<FakeScheduler> scheduler;
    std::unique_ptr<SleepTimerController> controller;
    std::optional<QString> currentTrack = QStringLiteral("a");
    bool failPause = false;
    int pauses = 0;
    int pausesAfterTrack = 0;
    int cancels = 0;
};

// Gives the message of the ArgumentError, or an empty string if the call went through. Other
// exceptions pass on and fail the test.
template<class F>
QString argumentErrorOf(F&& call)
{
    try {
        call();
    } catch (const ArgumentError& error) {
        return error.message();
    }
    return {};
}

} // namespace

class SleepTimerTest : public QObject {
    Q_OBJECT

private slots:
    void countsDownOncePerTickAndPausesAtTheDeadline()
    {
        Fixture f;
        QSignalSpy changes(f.controller.get(), &SleepTimerController::stateChanged);
        f.controller->startFor(3s, SleepTimerStopMode::immediately);
        QVERIFY(f.state().isActive());
        QCOMPARE(f.state().remaining, std::chrono::microseconds(3s));
        QCOMPARE(f.state().endAt, f.scheduler->wall + 3s);

        f.scheduler->advance(1s);
        QCOMPARE(f.state().remaining, std::chrono::microseconds(2s));
        f.scheduler->advance(1s);
        QCOMPARE(f.state().remaining, std::chrono::microseconds(1s));
        // One change for the start and one for each of the two ticks: 3s, 2s, 1s.
        QCOMPARE(changes.count(), 3);
        QCOMPARE(f.pauses, 0);

        f.scheduler->advance(1s);
        // Polled with a limit in real time, as the pause is a coroutine and need not be finished
        // when advance() returns.
        QTRY_COMPARE_WITH_TIMEOUT(f.pauses, 1, 2000);
        QCOMPARE(f.controller->state(), SleepTimerState::idle());
        // The countdown tick and the deadline must both be gone.
        QCOMPARE(f.scheduler->live(), 0);
    }

    void afterCurrentTrackWaitsForThatTrack()
    {
        Fixture f;
        f.controller->startFor(2s, SleepTimerStopMode::afterCurrentTrack);
        f.scheduler->advance(2s);
        QVERIFY(f.state().isWaitingForTrackEnd);
        // With the deadline past there is no end time to show, and the remaining time stays at
        // zero.
        QVERIFY(!f.state().endAt);
        QCOMPARE(f.state().remaining, 0us);
        QCOMPARE(f.state().waitingTrackId, std::optional<QString>(QStringLiteral("a")));
        QCOMPARE(f.scheduler->live(), 0); // no timer runs while waiting

        // The end of another track, or of none, must not be taken for the end of "a".
        awaitTask(f.controller->notifyCurrentTrackCompleted(QStringLiteral("b")));
        awaitTask(f.controller->notifyCurrentTrackCompleted(std::nullopt));
        QVERIFY(f.state().isWaitingForTrackEnd);
        QCOMPARE(f.pausesAfterTrack, 0);

        awaitTask(f.controller->notifyCurrentTrackCompleted(QStringLiteral("a")));
        QCOMPARE(f.controller->state(), SleepTimerState::idle());
        QCOMPARE(f.pausesAfterTrack, 1);
        // The plain pause callback stays unused on this path.
        QCOMPARE(f.pauses, 0);
    }

    void afterCurrentTrackWithoutATrackPausesAtOnce()
    {
        Fixture f;
        f.currentTrack.reset();
        f.controller->startFor(1s, SleepTimerStopMode::afterCurrentTrack);
        f.scheduler->advance(1s);
        // With no track to wait for, the controller falls back to the plain pause, even in
        // afterCurrentTrack mode.
        QTRY_COMPARE_WITH_TIMEOUT(f.pauses, 1, 2000);
        QCOMPARE(f.pausesAfterTrack, 0);
        QCOMPARE(f.controller->state(), SleepTimerState::idle());
    }

    void completionWhileCountingChangesNothing()
    {
        Fixture f;
        f.controller->startFor(5s, SleepTimerStopMode::afterCurrentTrack);
        const auto before = f.controller->state();
        // A track ending before the deadline does not count; the timer waits for whichever track
        // is current when the deadline passes.
        awaitTask(f.controller->notifyCurrentTrackCompleted(QStringLiteral("a")));
        QCOMPARE(f.controller->state(), before);
        QCOMPARE(f.pausesAfterTrack, 0);
    }

    void badInputIsRefusedAndTheRunningTimerGoesOn()
    {
        Fixture f;
        f.controller->startFor(10s, SleepTimerStopMode::immediately);
        const auto running = f.controller->state();

        const QString zero = argumentErrorOf([&] { f.controller->startFor(0s, SleepTimerStopMode::immediately); });
        QVERIFY2(zero.contains(QStringLiteral("(duration)")) && zero.contains(QStringLiteral("Must be greater than zero.")),
                 qPrintable(zero));
        QVERIFY(!argumentErrorOf([&] { f.controller->startFor(-1s, SleepTimerStopMode::immediately); }).isEmpty());

        // An end time equal to the present is refused too, just as a zero duration is.
        const QString past = argumentErrorOf([&] { f.controller->startUntil(f.scheduler->wall, SleepTimerStopMode::immediately); });
        QVERIFY2(past.contains(QStringLiteral("(endAt)")) && past.contains(QStringLiteral("Must be in the future.")),
                 qPrintable(past));
        QVERIFY(!argumentErrorOf([&] { f.controller->startUntil(f.scheduler->wall - 1h, SleepTimerStopMode::immediately); })
                     .isEmpty());

        // Refused input has to be caught before the old timer is touched, or the running countdown
        // would be lost.
        QCOMPARE(f.controller->state(), running);
        f.scheduler->advance(10s);
        QTRY_COMPARE_WITH_TIMEOUT(f.pauses, 1, 2000);
    }

    void aNewStartReplacesTheOldTimer()
    {
        Fixture f;
        f.controller->startFor(2s, SleepTimerStopMode::afterCurrentTrack);
        f.scheduler->advance(2s);
        QVERIFY(f.state().isWaitingForTrackEnd);
        f.controller->startFor(5s, SleepTimerStopMode::immediately);
        QCOMPARE(f.state().endAt, f.scheduler->wall + 5s);
        // The new start has dropped the wait for "a", so its end means nothing now.
        awaitTask(f.controller->notifyCurrentTrackCompleted(QStringLiteral("a")));
        QCOMPARE(f.pausesAfterTrack, 0);

        f.controller->startFor(1h, SleepTimerStopMode::immediately);
        f.scheduler->advance(5s); // the replaced deadline passes silently
        QCOMPARE(f.pauses, 0);
        // The countdown tick and the deadline of the one-hour timer. More than two would mean a
        // replaced timer was left running.
        QCOMPARE(f.scheduler->live(), 2);
    }

    void wallClockJumps()
    {
        Fixture f;
        f.controller->startFor(10s, SleepTimerStopMode::immediately);
        // Set back: the deadline task fires early and waits for the rest.
        f.scheduler->wall -= 5s;
        f.scheduler->advance(10s);
        QCOMPARE(f.pauses, 0);
        // The end was set 10s after the start. The wall clock went back 5s and then forward 10s,
        // so it stands at 5s and 5s remain.
        QCOMPARE(f.state().remaining, std::chrono::microseconds(5s));
        f.scheduler->advance(5s);
        QTRY_COMPARE_WITH_TIMEOUT(f.pauses, 1, 2000);

        // Set forward: the next countdown tick ends the timer.
        Fixture g;
        g.controller->startFor(1h, SleepTimerStopMode::immediately);
        g.scheduler->wall += 2h;
        // In elapsed time the deadline is still almost an hour off, so only the tick, comparing
        // with the wall clock, can notice that the end has passed.
        g.scheduler->advance(1s);
        QTRY_COMPARE_WITH_TIMEOUT(g.pauses, 1, 2000);
        QCOMPARE(g.controller->state(), SleepTimerState::idle());
    }

    void cancelCallsOnCancelButAnIdleControllerStaysSilent()
    {
        Fixture f;
        QSignalSpy changes(f.controller.get(), &SleepTimerController::stateChanged);
        f.controller->cancel();
        // The callback runs even with no timer to cancel, while stateChanged stays quiet because
        // the state is the same.
        QCOMPARE(f.cancels, 1);
        QCOMPARE(changes.count(), 0);

        f.controller->startFor(3s, SleepTimerStopMode::immediately);
        f.controller->cancel();
        QCOMPARE(f.cancels, 2);
        // One change for the start, one for the cancel.
        QCOMPARE(changes.count(), 2);
        f.scheduler->advance(5s);
        QCOMPARE(f.pauses, 0);
    }

    void failingPauseLeavesTheControllerIdle()
    {
        Fixture f;
        f.failPause = true;
        f.controller->startFor(1s, SleepTimerStopMode::afterCurrentTrack);
        f.scheduler->advance(1s);
        // Returns without throwing: the controller keeps the failure of the callback to itself.
        awaitTask(f.controller->notifyCurrentTrackCompleted(QStringLiteral("a")));
        QCOMPARE(f.pausesAfterTrack, 1);
        QCOMPARE(f.controller->state(), SleepTimerState::idle());
    }

    void disposedControllerRefusesStartsAndIgnoresTheRest()
    {
        Fixture f;
        f.controller->startFor(3s, SleepTimerStopMode::immediately);
        f.controller->dispose();
        // A second dispose must do no harm.
        f.controller->dispose();
        QCOMPARE(f.scheduler->live(), 0);
        try {
            f.controller->startUntil(f.scheduler->wall + 1h, SleepTimerStopMode::immediately);
            QFAIL("started");
        } catch (const StateError& error) {
            QCOMPARE(error.message(), QStringLiteral("SleepTimerController has been disposed."));
        }
        // The duration check comes first.
        QVERIFY(!argumentErrorOf([&] { f.controller->startFor(0s, SleepTimerStopMode::immediately); }).isEmpty());
        f.controller->cancel();
        // Unlike on an idle controller, cancel() no longer reaches the callback after disposal.
        QCOMPARE(f.cancels, 0);
    }
};

VELORUNE_TEST_CLASS(SleepTimerTest)
#include "sleep_timer_test.moc"
