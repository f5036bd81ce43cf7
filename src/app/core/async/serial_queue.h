#pragma once

// Runs asynchronous steps one at a time, in the order they were enqueued.
//
//     AsyncSerialQueue m_writes;
//     QCoro::Task<void> save(Prefs p) {
//         return m_writes.enqueue([this, p]() -> QCoro::Task<void> { co_await writeFile(p); });
//     }
//
// A step starts only after the previous one has ended, whether it succeeded
// or failed. A step's result or exception goes to its own enqueuer only; a
// failed step never stops the queue. The next step is started from the event
// loop, not from inside the previous one, so long chains of quick steps do not
// grow the stack. The queue may be destroyed with steps pending: they still
// run in order (guard what they touch with a LivenessToken).

#include "core/async/shared_outcome.h"

#include <QCoro/QCoroTask>

#include <concepts>
#include <functional>

namespace velorune {

class AsyncSerialQueue {
public:
    template<class T>
    QCoro::Task<T> enqueue(std::function<QCoro::Task<T>()> step)
    {
        return enqueueStep<T>(std::move(step));
    }

    // Any callable returning QCoro::Task<T>, e.g. a coroutine lambda. The
    // callable is kept alive until its step ends.
    template<std::invocable F>
    QCoro::Task<TaskValueOf<F>> enqueue(F step)
    {
        return enqueueStep<TaskValueOf<F>>(std::move(step));
    }

private:
    // Opens the gate for the next step from the event loop when the step ends,
    // normally or by an exception.
    class GateOpener {
    public:
        explicit GateOpener(SharedOutcome<void> gate) : m_gate(std::move(gate)) {}
        GateOpener(const GateOpener&) = delete;
        GateOpener& operator=(const GateOpener&) = delete;
        ~GateOpener() { openLater(m_gate); }

    private:
        SharedOutcome<void> m_gate;
    };

    static void openLater(SharedOutcome<void> gate);

    template<class T, class Step>
    QCoro::Task<T> enqueueStep(Step step)
    {
        const SharedOutcome<void> previous = m_tail;
        const SharedOutcome<void> mine;
        m_tail = mine;
        // No `this` from here on.
        co_await previous.wait(); // never throws: gates only get values
        const GateOpener opener(mine);
        co_return co_await step();
    }

    SharedOutcome<void> m_tail = initialTail();

    static SharedOutcome<void> initialTail()
    {
        SharedOutcome<void> open;
        open.setValue();
        return open;
    }
};

} // namespace velorune
