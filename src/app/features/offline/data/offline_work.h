#pragma once

// File work of the offline store runs on the thread pool, never on the event
// loop: listings, reads, writes, flushes, digests.

#include <QCoro/QCoroTask>

#include <functional>

namespace velorune {

// Runs `work` on the global thread pool and resumes the caller on its own
// thread once it has ended; an exception `work` throws is thrown here. Hand
// results out through what `work` captures.
QCoro::Task<void> runOffLoop(std::function<void()> work);

} // namespace velorune
