// One step at a time, in arrival order; a failure stays with its enqueuer.

#include "core/async/delay.h"
#include "core/async/serial_queue.h"
#include "core/util/errors.h"
#include "support/test_registry.h"
#include "support/await_task.h"

#include <QTest>

#include <memory>

using namespace velorune;
using namespace std::chrono_literals;

namespace {

using Log = std::shared_ptr<QStringList>;

// Checks that AsyncSerialQueue runs steps strictly one after another and hands each result or
// error to the task returned by its own enqueue call. Steps write start and end lines to a shared
// log, so an overlap or a changed order shows up as a different list. Tests often await the last
// task first: once it is done, the earlier steps must be done as well. Other cases cover steps
// that throw at once, void steps, a very long backlog and a queue destroyed while steps are
// pending.
QCoro::Task<int> loggedStep(Log log, int id, std::chrono::milliseconds duration, bool fail = false)
{
    log->append(QStringLiteral("start %1").arg(id));
    co_await delay(duration);
    log->append(QStringLiteral("end %1").arg(id));
    // Thrown after the end line, so a failing step leaves the same log entries as a successful
    // one.
    if (fail)
        throw StateError(QStringLiteral("step %1 failed").arg(id));
    co_return id;
}

} // namespace

class SerialQueueTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void runsStepsOneAtATimeInArrivalOrder()
    {
        AsyncSerialQueue queue;
        const Log log = std::make_shared<QStringList>();
        // The first step is the slowest: the others must still wait for it.
        auto a = queue.enqueue([log] { return loggedStep(log, 1, 30ms); });
        auto b = queue.enqueue([log] { return loggedStep(log, 2, 1ms); });
        auto c = queue.enqueue([log] { return loggedStep(log, 3, 10ms); });
        // An idle queue starts its step at once.
        QCOMPARE(*log, QStringList{"start 1"});

        // Awaiting the last step drives the event loop through all three; the other two tasks then
        // only hand over results they have kept.
        QCOMPARE(testing::awaitTask(c), 3);
        QCOMPARE(testing::awaitTask(a), 1);
        QCOMPARE(testing::awaitTask(b), 2);
        QCOMPARE(*log, (QStringList{"start 1", "end 1", "start 2", "end 2", "start 3", "end 3"}));
    }

    void failureReachesOnlyItsEnqueuer()
    {
        AsyncSerialQueue queue;
        const Log log = std::make_shared<QStringList>();
        auto a = queue.enqueue([log] { return loggedStep(log, 1, 5ms); });
        auto b = queue.enqueue([log] { return loggedStep(log, 2, 5ms, true); });
        auto c = queue.enqueue([log] { return loggedStep(log, 3, 5ms); });

        QCOMPARE(testing::awaitTask(c), 3);
        QCOMPARE(testing::awaitTask(a), 1);
        // The error of step 2 has been waiting in its task since before step 3 ran; it surfaces
        // only here, where that task is awaited.
        try {
            testing::awaitTask(b);
            QFAIL("the failed step's enqueuer got no error");
        } catch (const StateError& error) {
            QCOMPARE(error.message(), QStringLiteral("step 2 failed"));
        }
        QCOMPARE(*log, (QStringList{"start 1", "end 1", "start 2", "end 2", "start 3", "end 3"}));
    }

    void stepThatThrowsAtOnceDoesNotStopTheQueue()
    {
        AsyncSerialQueue queue;
        const Log log = std::make_shared<QStringList>();
        auto a = queue.enqueue([log] { return loggedStep(log, 1, 5ms); });
        // There is no co_ keyword in this lambda, so it is not a coroutine: the error leaves the
        // call itself before any task exists, and the queue has to turn it into a failed result.
        // The explicit int picks the result type.
        auto b = queue.enqueue<int>([]() -> QCoro::Task<int> { throw ArgumentError(QStringLiteral("bad step")); });
        auto c = queue.enqueue([log] { return loggedStep(log, 3, 1ms); });
        QCOMPARE(testing::awaitTask(c), 3);
        QVERIFY_THROWS_EXCEPTION(ArgumentError, testing::awaitTask(b));
        QCOMPARE(testing::awaitTask(a), 1);
    }

    void voidSteps()
    {
        AsyncSerialQueue queue;
        const Log log = std::make_shared<QStringList>();
        const std::function<QCoro::Task<void>()> step = [log]() -> QCoro::Task<void> {
            // The log size is read when the step starts, not when it is enqueued. The first step
            // sees 0 and adds two lines, so the second sees 2 and logs "start 2"; a second step
            // started too early would log another number.
            co_await loggedStep(log, log->size(), 1ms);
        };
        auto a = queue.enqueue<void>(step);
        auto b = queue.enqueue<void>(step);
        testing::awaitTask(b);
        // Only b was awaited, so this shows that a had finished by then.
        QVERIFY(a.isReady());
        QCOMPARE(*log, (QStringList{"start 0", "end 0", "start 2", "end 2"}));
    }

    void longChainOfQuickStepsKeepsTheStackFlat()
    {
        // Steps that end at once would nest one resumption per step if the
        // queue resumed the next step from inside the previous one.
        AsyncSerialQueue queue;
        const auto next = std::make_shared<int>(0);
        const auto outOfOrder = std::make_shared<int>(0);
        const int count = 50000;
        // Keeps the queue busy while the loop below runs, so the 50000 steps pile up instead of
        // running one by one as they are added.
        auto blocker = queue.enqueue([] { return delay(1ms); });
        std::vector<QCoro::Task<int>> steps;
        steps.reserve(count);
        for (int i = 0; i < count; ++i) {
            steps.push_back(queue.enqueue([next, outOfOrder, i]() -> QCoro::Task<int> {
                // Each step expects its own index, which the step before it has stored; a skipped
                // or swapped step raises the counter.
                if (*next != i)
                    ++*outOfOrder;
                *next = i + 1;
                // The inner coroutine gets the value as a parameter, which is copied into its
                // frame, and ends without suspending.
                return [](int value) -> QCoro::Task<int> { co_return value; }(i);
            }));
        }
        QCOMPARE(testing::awaitTask(steps.back()), count - 1);
        QCOMPARE(*next, count);
        QCOMPARE(*outOfOrder, 0);
    }

    void pendingStepsRunAfterTheQueueIsGone()
    {
        auto queue = std::make_unique<AsyncSerialQueue>();
        const Log log = std::make_shared<QStringList>();
        auto a = queue->enqueue([log] { return loggedStep(log, 1, 5ms); });
        auto b = queue->enqueue([log] { return loggedStep(log, 2, 1ms); });
        // Step 1 is suspended and step 2 has not started, so both must be kept alive by something
        // other than the queue object.
        queue.reset();
        QCOMPARE(testing::awaitTask(b), 2);
        QCOMPARE(*log, (QStringList{"start 1", "end 1", "start 2", "end 2"}));
    }
};

#include "serial_queue_test.moc"
VELORUNE_TEST_CLASS(SerialQueueTest)
