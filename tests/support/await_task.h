#pragma once

// Drives a task to its end from a test, with a bound. QCoro 0.8's own
// QCoro::awaitTask never returns when the task ends with an exception; this one
// rethrows it. The bound guards against a hang, never measures speed: on a
// loaded machine a sign-in or a large list takes many times its usual second.

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace velorune::testing {

inline constexpr std::chrono::milliseconds kAwaitTaskLimit = std::chrono::seconds(60);

template<class T>
T awaitTask(QCoro::Task<T>& task, std::chrono::milliseconds limit = kAwaitTaskLimit)
{
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    struct State {
        std::optional<Stored> value;
        std::exception_ptr error;
        bool done = false;
        QEventLoop* loop = nullptr;
    };
    const auto state = std::make_shared<State>();
    // The runner holds the state: it may outlive this call when the limit hits.
    auto runner = [](QCoro::Task<T>& awaited, std::shared_ptr<State> shared) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await awaited;
                shared->value.emplace();
            } else {
                shared->value.emplace(co_await awaited);
            }
        } catch (...) {
            shared->error = std::current_exception();
        }
        shared->done = true;
        if (shared->loop)
            shared->loop->quit();
    }(task, state);
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        // The bound goes with its wait: a single shot left running piled up
        // in the event loop over thousands of waits.
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
        bound.start(limit);
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->done)
        throw std::runtime_error("the task did not end in time");
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

template<class T>
T awaitTask(QCoro::Task<T>&& task, std::chrono::milliseconds limit = kAwaitTaskLimit)
{
    return awaitTask(task, limit);
}

} // namespace velorune::testing
