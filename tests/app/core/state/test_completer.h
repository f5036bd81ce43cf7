#pragma once

// A value the test hands to waiting coroutines when it chooses, so async
// builds can be finished (or failed) in any order without timers.

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velorune::testing {

template<class T>
class Completer {
public:
    QCoro::Task<T> wait() const { return waitOn(m_state); }

    void complete(T value)
    {
        m_state->value = std::move(value);
        finish();
    }

    template<class E>
    void fail(E error)
    {
        m_state->error = std::make_exception_ptr(std::move(error));
        finish();
    }

    bool isWaitedOn() const { return !m_state->waiters.empty(); }

private:
    struct State;

    static QCoro::Task<T> waitOn(std::shared_ptr<State> state)
    {
        if (!state->done) {
            Awaiter awaiter{state}; // named: see the note on co_await temporaries
            co_await awaiter;
        }
        if (state->error)
            std::rethrow_exception(state->error);
        co_return *state->value;
    }

    struct State {
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> handle) const { state->waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };

    void finish()
    {
        m_state->done = true;
        auto waiters = std::move(m_state->waiters);
        m_state->waiters.clear();
        for (auto handle : waiters)
            handle.resume();
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

namespace detail {

template<class T>
QCoro::Task<void> capture(QCoro::Task<T>& task, std::optional<T>* value, std::exception_ptr* error)
{
    try {
        value->emplace(co_await task);
    } catch (...) {
        *error = std::current_exception();
    }
}

} // namespace detail

// The outcome of a finished task: its value, or its exception rethrown.
// (QCoro::waitFor never returns when the task throws.)
template<class T>
T resultOf(QCoro::Task<T>& task)
{
    if (!task.isReady())
        throw std::logic_error("the task has not finished");
    std::optional<T> value;
    std::exception_ptr error;
    detail::capture(task, &value, &error);
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

template<class T>
T resultOf(QCoro::Task<T>&& task)
{
    return resultOf(task);
}

} // namespace velorune::testing
