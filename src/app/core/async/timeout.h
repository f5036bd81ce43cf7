#pragma once

// Bounded waits.
//
//     const auto reply = co_await withTimeout(api->detach(), std::chrono::seconds(8));
//     co_await withTimeout([this] { return flushQueue(); }, m_settings.flushTimeout);
//
// When the task has not ended after `timeout`, the wait throws TimeoutError.
// The task itself is not cancelled (QCoro tasks cannot be): it is kept alive
// until it ends on its own, and its late value or exception is dropped
// without a trace. Cancel the underlying work yourself if it must stop.

#include "core/async/shared_outcome.h"
#include "core/util/errors.h"

#include <QCoro/QCoroTask>
#include <QTimer>

#include <chrono>
#include <concepts>
#include <functional>
#include <memory>

namespace velorune {

namespace detail {

// A single-shot timer owned by a coroutine frame. It is released with
// deleteLater: the frame may end inside the timer's own timeout signal.
class FrameTimer {
public:
    FrameTimer(std::chrono::milliseconds timeout, std::function<void()> onTimeout)
        : m_timer(new QTimer)
    {
        m_timer->setSingleShot(true);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(onTimeout));
        m_timer->start(timeout);
    }
    FrameTimer(const FrameTimer&) = delete;
    FrameTimer& operator=(const FrameTimer&) = delete;
    ~FrameTimer()
    {
        m_timer->stop();
        m_timer->deleteLater();
    }

private:
    QTimer* m_timer;
};

template<class T>
QCoro::Task<T> awaitWithTimeout(SharedOutcome<T> outcome, std::chrono::milliseconds timeout)
{
    if (outcome.isSettled())
        co_return co_await outcome.wait();
    const FrameTimer timer(timeout, [outcome]() mutable {
        outcome.setException(std::make_exception_ptr(TimeoutError()));
    });
    co_return co_await outcome.wait();
}

} // namespace detail

template<class T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds timeout)
{
    SharedOutcome<T> outcome;
    detail::settleFromTask(outcome, std::move(task));
    return detail::awaitWithTimeout(std::move(outcome), timeout);
}

// Calls `start` now and bounds the wait for its task. `start` (and so a
// coroutine lambda's captures) stays alive until that task ends, even after a
// time-out.
template<std::invocable F>
QCoro::Task<TaskValueOf<F>> withTimeout(F start, std::chrono::milliseconds timeout)
{
    SharedOutcome<TaskValueOf<F>> outcome;
    detail::settleFromCall(outcome, std::move(start));
    return detail::awaitWithTimeout(std::move(outcome), timeout);
}

} // namespace velorune
