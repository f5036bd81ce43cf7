// Bounded waits: the time-out fires on time, a late result is dropped without
// harm, and a fast task is not disturbed.

#include "core/async/delay.h"
#include "core/async/timeout.h"
#include "core/util/errors.h"
#include "support/test_registry.h"
#include "support/await_task.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>

using namespace velorune;
using namespace std::chrono_literals;

namespace {

using Flag = std::shared_ptr<bool>;
using Log = std::shared_ptr<QStringList>;

// Checks that withTimeout ends the wait, not the task: after the limit the caller gets a
// TimeoutError while the task runs on to its end. The slow helpers set a shared flag when they
// finish, which lets a test first see the time-out and then wait for the abandoned task. Delays
// and limits are chosen far apart so that it is clear which of the two wins. The tests cover tasks
// and callables, with and without a result, that succeed or fail before or after the limit.
QCoro::Task<int> slowValue(std::chrono::milliseconds duration, int value, Flag finished)
{
    co_await delay(duration);
    *finished = true;
    co_return value;
}

QCoro::Task<int> slowFailure(std::chrono::milliseconds duration, Flag finished)
{
    co_await delay(duration);
    *finished = true;
    throw StateError(QStringLiteral("late failure"));
}

QCoro::Task<int> readyValue(int value)
{
    co_return value;
}

// Logs its own destruction (not that of moved-from shells).
class CaptureSentinel {
public:
    explicit CaptureSentinel(Log log) : m_log(std::move(log)) {}
    // Leaves the source with a null log, so however often the lambda is moved on its way into
    // withTimeout, only the last holder reports its destruction.
    CaptureSentinel(CaptureSentinel&& other) noexcept : m_log(std::exchange(other.m_log, nullptr)) {}
    CaptureSentinel(const CaptureSentinel&) = delete;
    CaptureSentinel& operator=(const CaptureSentinel&) = delete;
    CaptureSentinel& operator=(CaptureSentinel&&) = delete;
    ~CaptureSentinel()
    {
        if (m_log)
            m_log->append(QStringLiteral("captures released"));
    }
    // Needs a log, so it must not be called on a moved-from object.
    void note(const QString& text) const { m_log->append(text); }

private:
    Log m_log;
};

} // namespace

class TimeoutTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void slowTaskTimesOut()
    {
        const Flag finished = std::make_shared<bool>(false);
        QElapsedTimer clock;
        clock.start();
        // The limit of 20 ms passes long before the 300 ms task can finish.
        auto bounded = withTimeout(slowValue(300ms, 1, finished), 20ms);
        try {
            testing::awaitTask(bounded);
            QFAIL("no time-out");
        } catch (const TimeoutError& error) {
            QCOMPARE(error.message(), QStringLiteral("Operation timed out"));
        }
        // The bound lies between the limit and the task's 300 ms: it leaves room for a slow
        // machine, yet still fails if the wait lasted until the task was done.
        QVERIFY2(clock.elapsed() < 250, "the wait lasted as long as the task");
        QVERIFY(!*finished);

        // The abandoned task runs to its end; its value goes nowhere.
        QTRY_VERIFY_WITH_TIMEOUT(*finished, 5000);
    }

    void lateFailureIsDroppedQuietly()
    {
        // Set before the task starts, so a warning about the unobserved failure would fail the
        // test even after the time-out was reported.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        const Flag finished = std::make_shared<bool>(false);
        auto bounded = withTimeout(slowFailure(40ms, finished), 5ms);
        QVERIFY_THROWS_EXCEPTION(TimeoutError, testing::awaitTask(bounded));
        // The error is thrown right after this flag is set, about 35 ms after the caller has
        // stopped waiting.
        QTRY_VERIFY_WITH_TIMEOUT(*finished, 5000);
        QTest::qWait(1); // let anything the late failure set off run
    }

    void callableOutlivesTheTimeout()
    {
        // A coroutine lambda's captures live in the lambda object: it must be
        // kept until the task ends, not dropped when the wait gives up.
        const Log log = std::make_shared<QStringList>();
        const Flag finished = std::make_shared<bool>(false);
        auto bounded = withTimeout(
            [sentinel = CaptureSentinel(log), finished]() -> QCoro::Task<int> {
                co_await delay(40ms);
                // Reads a capture after the time-out has been reported; had the lambda been
                // destroyed by then, this would access freed memory.
                sentinel.note(QStringLiteral("task used its captures"));
                *finished = true;
                co_return 1;
            },
            5ms);
        QVERIFY_THROWS_EXCEPTION(TimeoutError, testing::awaitTask(bounded));
        // Still empty after the time-out: the task has not resumed, and the captures have not been
        // released.
        QVERIFY(log->isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(*finished, 5000);
        // The order matters: the release must come after the last use. It may also follow a little
        // after the flag, hence a second wait.
        QTRY_COMPARE_WITH_TIMEOUT(*log, (QStringList{"task used its captures", "captures released"}), 5000);
    }

    void fastTaskIsNotDisturbed()
    {
        const Flag finished = std::make_shared<bool>(false);
        auto bounded = withTimeout(slowValue(1ms, 42, finished), 5s);
        QCOMPARE(testing::awaitTask(bounded), 42);
        // Its timer is gone: nothing fires later.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QTest::qWait(5);
    }

    void fastFailurePassesThrough()
    {
        const Flag finished = std::make_shared<bool>(false);
        auto bounded = withTimeout(slowFailure(1ms, finished), 5s);
        // The error type tells the two cases apart: the task's own StateError arrives, not a
        // TimeoutError.
        QVERIFY_THROWS_EXCEPTION(StateError, testing::awaitTask(bounded));
    }

    void finishedTaskNeedsNoEventLoop()
    {
        // Even a limit of zero does not beat a task that is already finished when it is passed in.
        auto bounded = withTimeout(readyValue(9), 0ms);
        // Ready straight after the call, so neither a timer nor the event loop was needed.
        QVERIFY(bounded.isReady());
        QCOMPARE(testing::awaitTask(bounded), 9);
    }

    void callableForms()
    {
        // A named std::function is passed as an lvalue here, unlike the temporary lambdas below.
        const std::function<QCoro::Task<int>()> start = [] { return readyValue(3); };
        QCOMPARE(testing::awaitTask(withTimeout(start, 1s)), 3);

        // This lambda throws from the call itself, before there is a task to wait for; the error
        // still has to come out of the returned task.
        auto throwing = withTimeout([]() -> QCoro::Task<int> { throw ArgumentError(QStringLiteral("no")); }, 1s);
        QVERIFY_THROWS_EXCEPTION(ArgumentError, testing::awaitTask(throwing));

        auto slowVoid = withTimeout([] { return delay(200ms); }, 5ms);
        QVERIFY_THROWS_EXCEPTION(TimeoutError, testing::awaitTask(slowVoid));
        // Passes a void task directly instead of a callable that creates one.
        auto fastVoid = withTimeout(delay(1ms), 5s);
        testing::awaitTask(fastVoid);
        QVERIFY(fastVoid.isReady());
    }
};

#include "timeout_test.moc"
VELORUNE_TEST_CLASS(TimeoutTest)
