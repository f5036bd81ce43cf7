/*
 * Awaits the tasks one after another in vector order; if tasks 2 and 3 both throw, task 2's
 * exception is rethrown after the loop.
 */
#include "core/async/await_all.h"

namespace velorune {

QCoro::Task<void> awaitAll(VoidTasks tasks)
{
    std::exception_ptr failure;
    for (auto& task : tasks) {
        try {
            co_await task;
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace velorune
