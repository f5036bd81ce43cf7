#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <memory>
#include <type_traits>
#include <utility>

namespace velorune {

// Runs `work` on the global thread pool; the future can be co_awaited, and
// the awaiting coroutine goes on in its own thread's event loop. `work` reads
// only what it owns: capture by value (a copy of an implicitly shared Qt
// value is safe to read there), never a reference or pointer to data of the
// event loop's thread, which may change or go away meanwhile. It must not
// throw and must not touch event-loop objects.
template<typename Work>
QFuture<std::invoke_result_t<Work>> runOnThreadPool(Work work)
{
    using Result = std::invoke_result_t<Work>;
    auto promise = std::make_shared<QPromise<Result>>();
    promise->start();
    auto future = promise->future();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        if constexpr (std::is_void_v<Result>) {
            work();
        } else {
            promise->addResult(work());
        }
        promise->finish();
    });
    return future;
}

} // namespace velorune
