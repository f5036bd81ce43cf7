#pragma once

// A result that is set once and awaited by any number of coroutines.
// QCoro::Task can be awaited only once; this is the piece that lets several
// callers share one outcome (SharedTask, withTimeout, AsyncSerialQueue).
//
//     SharedOutcome<int> loaded;             // a handle; copies share one state
//     ... co_await loaded.wait() ...         // in any number of coroutines
//     loaded.setValue(42);                   // resumes them all, in waiting order
//
// Waiters are resumed synchronously inside setValue/setException. Each waiter
// gets its own copy of the value (T must be copyable) or the same exception.

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace velorune {

template<class T>
class SharedOutcome {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    using Result = std::variant<Stored, std::exception_ptr>;

    struct State {
        std::optional<Result> result;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        bool await_ready() const noexcept { return m_state->result.has_value(); }
        void await_suspend(std::coroutine_handle<> waiter) { m_state->waiters.push_back(waiter); }
        T await_resume() const
        {
            const Result& result = *m_state->result;
            if (const auto* error = std::get_if<std::exception_ptr>(&result))
                std::rethrow_exception(*error);
            if constexpr (!std::is_void_v<T>)
                return std::get<Stored>(result);
        }

    private:
        std::shared_ptr<State> m_state; // keeps the result while the waiter resumes
    };

    SharedOutcome() : m_state(std::make_shared<State>()) {}

    bool isSettled() const noexcept { return m_state->result.has_value(); }

    // Settle with a value or an error. The first settlement wins; later ones
    // return false and change nothing.
    template<class... Args>
    bool setValue(Args&&... args)
    {
        if (isSettled())
            return false;
        return settle(Result(std::in_place_index<0>, std::forward<Args>(args)...));
    }
    bool setException(std::exception_ptr error)
    {
        if (isSettled())
            return false;
        return settle(Result(std::in_place_index<1>, std::move(error)));
    }

    // co_await outcome.wait(): the value (a copy) or the exception, once settled.
    Awaiter wait() const { return Awaiter(m_state); }

private:
    bool settle(Result result)
    {
        const std::shared_ptr<State> state = m_state; // a waiter may drop this handle
        state->result = std::move(result);
        const auto waiters = std::exchange(state->waiters, {});
        for (const std::coroutine_handle<> waiter : waiters)
            waiter.resume();
        return true;
    }

    std::shared_ptr<State> m_state;
};

namespace detail {

// Awaits `task` (kept alive in this frame until it ends) and settles
// `outcome` with its result; a late result on a settled outcome is dropped.
template<class T>
QCoro::Task<void> settleFromTask(SharedOutcome<T> outcome, QCoro::Task<T> task)
{
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            value.emplace();
        } else {
            value.emplace(co_await task);
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        outcome.setException(error);
    else if constexpr (std::is_void_v<T>)
        outcome.setValue();
    else
        outcome.setValue(std::move(*value));
}

// Calls `start` and settles `outcome` from the task it returns. `start` stays
// alive in this frame until the task ends, so a coroutine lambda's captures do
// too. A throw from `start` itself settles the outcome with that error.
template<class T, class Start>
QCoro::Task<void> settleFromCall(SharedOutcome<T> outcome, Start start)
{
    QCoro::Task<T> task;
    try {
        task = start();
    } catch (...) {
        outcome.setException(std::current_exception());
        co_return;
    }
    co_await settleFromTask(outcome, std::move(task));
}

template<class>
struct TaskValue;
template<class T>
struct TaskValue<QCoro::Task<T>> {
    using type = T;
};

} // namespace detail

// The value type of the task a callable returns: TaskValueOf<F> is T when F()
// gives QCoro::Task<T>.
template<class F>
using TaskValueOf = typename detail::TaskValue<std::decay_t<std::invoke_result_t<F&>>>::type;

} // namespace velorune
