// Single flight: joiners share the run in flight; a settled run is never
// reused.

#include "core/async/delay.h"
#include "core/async/shared_task.h"
#include "core/util/errors.h"
#include "support/test_registry.h"
#include "support/await_task.h"

#include <QTest>

#include <memory>

using namespace velorune;
using namespace std::chrono_literals;

namespace {

using Counter = std::shared_ptr<int>;

// Checks that SharedTask lets callers who arrive during a run share it, and starts a new run once
// the last one has settled. The helpers count their starts before they suspend, so the counter
// shows at once how many callables were really invoked, while the differing values passed by the
// callers show whose run supplied the result. Further tests cover failures, runs that end without
// suspending, starting a run from a resumed caller, and destroying the SharedTask during a run.
QCoro::Task<int> countedValue(Counter starts, int value)
{
    ++*starts;
    co_await delay(10ms);
    co_return value;
}

QCoro::Task<int> countedFailure(Counter starts, QString message)
{
    ++*starts;
    co_await delay(10ms);
    throw StateError(message);
}

QCoro::Task<int> immediateValue(Counter starts)
{
    // Returns the count itself, so the result tells which run it came from.
    ++*starts;
    co_return *starts;
}

QCoro::Task<void> countedVoid(Counter starts)
{
    ++*starts;
    co_await delay(5ms);
}

} // namespace

class SharedTaskTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void callersInFlightShareOneRun()
    {
        SharedTask<int> shared;
        const Counter starts = std::make_shared<int>(0);
        auto a = shared.run([starts] { return countedValue(starts, 1); });
        auto b = shared.run([starts] { return countedValue(starts, 2); });
        auto c = shared.run([starts] { return countedValue(starts, 3); });
        QVERIFY(shared.isRunning());
        // Only the first callable was invoked; the ones returning 2 and 3 were dropped, which is
        // why all three callers get 1 below.
        QCOMPARE(*starts, 1);

        QCOMPARE(testing::awaitTask(a), 1);
        // Checked without turning the event loop again: settling the run has completed the joiners
        // together with the first caller.
        QVERIFY(b.isReady() && c.isReady());
        QCOMPARE(testing::awaitTask(b), 1);
        QCOMPARE(testing::awaitTask(c), 1);
        QCOMPARE(*starts, 1);
        QVERIFY(!shared.isRunning());
    }

    void failureReachesEveryCaller()
    {
        SharedTask<int> shared;
        const Counter starts = std::make_shared<int>(0);
        const auto start = [starts] { return countedFailure(starts, QStringLiteral("refresh refused")); };
        auto a = shared.run(start);
        auto b = shared.run(start);
        auto c = shared.run(start);
        // Each caller has its own task, so the one failure has to be thrown once per task.
        for (auto* task : {&a, &b, &c}) {
            try {
                testing::awaitTask(*task);
                QFAIL("the failure did not reach a caller");
            } catch (const StateError& error) {
                QCOMPARE(error.message(), QStringLiteral("refresh refused"));
            }
        }
        QCOMPARE(*starts, 1);

        // A failed run is over: the next caller starts afresh.
        auto retry = shared.run([starts] { return countedValue(starts, 7); });
        QCOMPARE(testing::awaitTask(retry), 7);
        // One start for the three callers that failed together and one for the retry.
        QCOMPARE(*starts, 2);
    }

    void settledRunIsNeverReused()
    {
        SharedTask<int> shared;
        const Counter starts = std::make_shared<int>(0);
        QCOMPARE(testing::awaitTask(shared.run([starts] { return countedValue(starts, 1); })), 1);
        // The same SharedTask is used again right after its first run settled; a stale result
        // would give 1 here.
        QCOMPARE(testing::awaitTask(shared.run([starts] { return countedValue(starts, 2); })), 2);
        QCOMPARE(*starts, 2);
    }

    void callerResumedByARunCanStartTheNext()
    {
        SharedTask<int> shared;
        const Counter starts = std::make_shared<int>(0);
        // Takes its data as parameters, not captures, because the lambda object is gone once this
        // statement ends while the coroutine is still suspended.
        auto twice = [](SharedTask<int>* shared, Counter starts) -> QCoro::Task<int> {
            auto running = shared->run([starts] { return countedValue(starts, 1); });
            const int first = co_await running;
            // Resumed from inside the settling run: it must be over already.
            auto next = shared->run([starts] { return countedValue(starts, 2); });
            // If the finished run still counted as running, this call would have joined it and
            // received 1.
            const int second = co_await next;
            co_return first * 10 + second;
        }(&shared, starts);
        // The two results form the digits: 1 * 10 + 2 = 12, whereas a reused first run would give
        // 11.
        QCOMPARE(testing::awaitTask(twice), 12);
        QCOMPARE(*starts, 2);
    }

    void runThatEndsAtOnce()
    {
        SharedTask<int> shared;
        const Counter starts = std::make_shared<int>(0);
        auto first = shared.run([starts] { return immediateValue(starts); });
        // No event loop has run, so the result must have been delivered within the run call
        // itself.
        QVERIFY(first.isReady());
        QVERIFY(!shared.isRunning());
        auto second = shared.run([starts] { return immediateValue(starts); });
        QCOMPARE(testing::awaitTask(first), 1);
        // The first run had already ended, so this call started another and got count 2 instead of
        // joining.
        QCOMPARE(testing::awaitTask(second), 2);
    }

    void startThatThrowsFailsTheRun()
    {
        SharedTask<int> shared;
        // A plain function that throws before it returns a task, not a coroutine that fails; the
        // error must still arrive through the returned task.
        auto failed = shared.run([]() -> QCoro::Task<int> { throw ArgumentError(QStringLiteral("no server")); });
        QVERIFY_THROWS_EXCEPTION(ArgumentError, testing::awaitTask(failed));
        // A run that never got going must not stay marked as running, or later callers would join
        // it and wait for nothing.
        QVERIFY(!shared.isRunning());
    }

    void voidRuns()
    {
        SharedTask<void> shared;
        const Counter starts = std::make_shared<int>(0);
        auto a = shared.run([starts] { return countedVoid(starts); });
        auto b = shared.run([starts] { return countedVoid(starts); });
        QVERIFY(shared.isRunning());
        testing::awaitTask(a);
        QVERIFY(b.isReady());
        QCOMPARE(*starts, 1);
        QVERIFY(!shared.isRunning());
    }

    void runOutlivesItsOwner()
    {
        auto shared = std::make_unique<SharedTask<int>>();
        const Counter starts = std::make_shared<int>(0);
        auto a = shared->run([starts] { return countedValue(starts, 5); });
        auto b = shared->run([starts] { return countedValue(starts, 6); });
        // Destroyed while the run is suspended in its delay with two callers waiting.
        shared.reset();
        QCOMPARE(testing::awaitTask(a), 5);
        // Gets 5 and not 6, because this caller had joined the run of the first one.
        QCOMPARE(testing::awaitTask(b), 5);
    }
};

#include "shared_task_test.moc"
VELORUNE_TEST_CLASS(SharedTaskTest)
