#pragma once

#include "core/async/thread_pool_work.h"

#include <utility>

namespace velorune::storage_detail {

// Runs blocking file or bus work off the event loop (runOnThreadPool's rules).
template<typename Work>
auto runInThreadPool(Work work)
{
    return runOnThreadPool(std::move(work));
}

} // namespace velorune::storage_detail
