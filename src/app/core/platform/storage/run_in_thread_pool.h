#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <memory>
#include <type_traits>
#include <utility>

namespace velorune::storage_detail {

// Runs blocking file or bus work off the event loop; the future can be
// co_awaited. `work` must not throw and must not touch event-loop objects.
template<typename Work>
QFuture<std::invoke_result_t<Work>> runInThreadPool(Work work)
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

} // namespace velorune::storage_detail
