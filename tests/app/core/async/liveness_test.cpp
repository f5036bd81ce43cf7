// After a co_await, a coroutine must see whether its owner is still there.

#include "core/async/delay.h"
#include "core/async/liveness.h"
#include "support/test_registry.h"
#include "support/await_task.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace velorune;
using namespace std::chrono_literals;

namespace {

// Checks that a liveness token tells a resumed coroutine whether its owner still exists. Owner
// hands out tokens from its guard and invalidates the guard on destruction; its coroutine tests
// the token after the delay and records the result in a shared tally that outlives both. The
// remaining tests cover copied and default tokens, tokens bound to a QObject, and the promise that
// a delay resumes through the event loop.
struct Outcomes {
    int applied = 0;
    int skipped = 0;
};

// An owner that starts coroutines and is destroyed while they wait.
class Owner {
public:
    explicit Owner(std::shared_ptr<Outcomes> outcomes) : m_outcomes(std::move(outcomes)) {}
    ~Owner() { m_liveness.invalidate(); }

    QCoro::Task<void> refresh()
    {
        // Taken before the suspension, while the owner certainly exists; after the wait, reading
        // m_liveness itself could touch a destroyed object.
        const LivenessToken alive = m_liveness.token();
        const auto outcomes = m_outcomes; // a local: readable whatever happens to *this
        co_await delay(10ms);
        // Nothing may use a member above this check: with the owner gone, even the increment of
        // m_value would write to freed memory.
        if (!alive) {
            ++outcomes->skipped;
            co_return;
        }
        ++m_value;
        ++outcomes->applied;
    }

    int value() const { return m_value; }

private:
    std::shared_ptr<Outcomes> m_outcomes;
    int m_value = 0;
    LivenessGuard m_liveness;
};

} // namespace

class LivenessTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void coroutineSeesItsOwnerGone()
    {
        const auto outcomes = std::make_shared<Outcomes>();
        Owner kept(outcomes);
        auto doomed = std::make_unique<Owner>(outcomes);
        auto a = kept.refresh();
        auto b = doomed->refresh();
        // Both coroutines are suspended in their delay now, so only the second one resumes without
        // an owner.
        doomed.reset();
        testing::awaitTask(a);
        testing::awaitTask(b);
        QCOMPARE(outcomes->applied, 1);
        QCOMPARE(outcomes->skipped, 1);
        QCOMPARE(kept.value(), 1);
    }

    void invalidateEndsEveryToken()
    {
        LivenessGuard guard;
        const LivenessToken before = guard.token();
        const LivenessToken copy = before;
        QVERIFY(before.alive());
        QVERIFY(copy);
        guard.invalidate();
        QVERIFY(!guard.isValid());
        QVERIFY(!before.alive());
        QVERIFY(!copy.alive());
        // A token requested after invalidation is born dead, just like a default-constructed one
        // below.
        QVERIFY(!guard.token().alive());
        QVERIFY(!LivenessToken().alive());
    }

    void objectTokenFollowsTheObject()
    {
        auto* object = new QObject;
        const LivenessToken token(object);
        QVERIFY(token.alive());
        object->deleteLater();
        // deleteLater only posts an event, so the object and its token stay alive until the event
        // loop runs.
        QVERIFY(token.alive());
        QTRY_VERIFY_WITH_TIMEOUT(!token.alive(), 5000);
        QVERIFY(!LivenessToken(nullptr).alive());
    }

    void delayResumesFromTheEventLoop()
    {
        bool loopRan = false;
        QTimer::singleShot(0, [&loopRan] { loopRan = true; });
        QElapsedTimer clock;
        clock.start();
        testing::awaitTask(delay(30ms));
        // Coarse timers may fire up to 5 % early.
        QVERIFY(clock.elapsed() >= 28);
        // The zero timer can fire only if the event loop turned during the wait, so a delay that
        // blocked the thread would fail here.
        QVERIFY(loopRan);
    }
};

#include "liveness_test.moc"
VELORUNE_TEST_CLASS(LivenessTest)
