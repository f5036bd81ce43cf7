// One outcome, many awaiting coroutines.

#include "core/async/shared_outcome.h"
#include "core/util/errors.h"
#include "support/test_registry.h"
#include "support/await_task.h"

#include <QTest>

#include <memory>

using namespace velorune;

namespace {

using Log = std::shared_ptr<QStringList>;

// Checks that SharedOutcome delivers one value or error to any number of waiting coroutines. Each
// waiter holds its own copy of the handle, all copies refer to the same state, and the result is
// written to a shared log. Settling resumes the waiters inside the setValue or setException call,
// in the order they began to wait, so the tests compare the log right afterwards without an event
// loop. Only the first settlement counts.
QCoro::Task<void> waitAndLog(SharedOutcome<QString> outcome, Log log, QString name)
{
    try {
        const QString value = co_await outcome.wait();
        log->append(name + QLatin1Char('=') + value);
    } catch (const StateError& error) {
        log->append(name + QStringLiteral(" caught ") + error.message());
    }
}

} // namespace

class SharedOutcomeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void resumesEveryWaiterInWaitingOrder()
    {
        SharedOutcome<QString> outcome;
        const Log log = std::make_shared<QStringList>();
        auto a = waitAndLog(outcome, log, QStringLiteral("a"));
        auto b = waitAndLog(outcome, log, QStringLiteral("b"));
        auto c = waitAndLog(outcome, log, QStringLiteral("c"));
        // All three coroutines have run up to their co_await and stopped there, since nothing is
        // settled yet.
        QVERIFY(log->isEmpty());
        QVERIFY(!outcome.isSettled());

        QVERIFY(outcome.setValue(QStringLiteral("v")));
        QCOMPARE(*log, (QStringList{"a=v", "b=v", "c=v"}));
        QVERIFY(a.isReady() && b.isReady() && c.isReady());

        // A late waiter gets the value without suspending.
        auto late = waitAndLog(outcome, log, QStringLiteral("late"));
        QVERIFY(late.isReady());
        QCOMPARE(log->last(), QStringLiteral("late=v"));
    }

    void firstSettlementWins()
    {
        SharedOutcome<QString> outcome;
        const SharedOutcome<QString> copy = outcome; // handles share one state
        QVERIFY(copy.isSettled() == false);
        QVERIFY(outcome.setValue(QStringLiteral("first")));
        QVERIFY(copy.isSettled());
        // The return value tells whether this call settled the outcome, so a value and an error
        // that come too late are both refused.
        QVERIFY(!outcome.setValue(QStringLiteral("second")));
        QVERIFY(!outcome.setException(std::make_exception_ptr(StateError(QStringLiteral("late")))));

        const Log log = std::make_shared<QStringList>();
        // Waits on the copy, so "w=first" proves both that the state is shared and that the later
        // attempts left it unchanged.
        auto waiter = waitAndLog(copy, log, QStringLiteral("w"));
        QCOMPARE(*log, QStringList{"w=first"});
    }

    void errorReachesEveryWaiter()
    {
        SharedOutcome<QString> outcome;
        const Log log = std::make_shared<QStringList>();
        auto a = waitAndLog(outcome, log, QStringLiteral("a"));
        auto b = waitAndLog(outcome, log, QStringLiteral("b"));
        outcome.setException(std::make_exception_ptr(StateError(QStringLiteral("boom"))));
        // Each waiter rethrows the same stored exception in its own frame, so one waiter catching
        // it does not use it up for the next.
        QCOMPARE(*log, (QStringList{"a caught boom", "b caught boom"}));
    }

    void voidOutcome()
    {
        SharedOutcome<void> done;
        // The handle is passed as a parameter rather than captured: the lambda object dies at the
        // end of this statement while its coroutine is still suspended, and only parameters are
        // copied into the frame.
        auto waiter = [](SharedOutcome<void> outcome) -> QCoro::Task<int> {
            co_await outcome.wait();
            co_return 1;
        }(done);
        QVERIFY(!waiter.isReady());
        QVERIFY(done.setValue());
        QVERIFY(waiter.isReady());
        QCOMPARE(testing::awaitTask(waiter), 1);
    }

    void waiterMayDropTheOtherHandles()
    {
        // The first resumed waiter destroys the very handle that is settling;
        // the waiters after it must still be resumed with the value.
        auto outcome = std::make_unique<SharedOutcome<QString>>();
        const Log log = std::make_shared<QStringList>();
        // Gets a copy of the handle to wait on plus a pointer to the owning unique_ptr, so it can
        // destroy the original from within its own resumption.
        auto dropper = [](SharedOutcome<QString> handle, std::unique_ptr<SharedOutcome<QString>>* owner,
                          Log out) -> QCoro::Task<void> {
            const QString value = co_await handle.wait();
            // Runs while setValue is still executing on the object destroyed here, so setValue
            // must not rely on that object once it begins to resume waiters.
            owner->reset();
            out->append(QStringLiteral("dropper=") + value);
        }(*outcome, &outcome, log);
        // Begins to wait second, so it is resumed only after the original handle is gone.
        auto after = waitAndLog(*outcome, log, QStringLiteral("after"));
        outcome->setValue(QStringLiteral("v"));
        QVERIFY(!outcome);
        QCOMPARE(*log, (QStringList{"dropper=v", "after=v"}));
    }
};

#include "shared_outcome_test.moc"
VELORUNE_TEST_CLASS(SharedOutcomeTest)
