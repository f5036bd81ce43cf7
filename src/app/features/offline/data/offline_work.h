#pragma once

// File work of the offline store runs on the thread pool, never on the event
// loop: listings, reads, writes, flushes, digests.

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace velorune {

// Runs `work` on the global thread pool and resumes the caller on its own
// thread once it has ended; an exception `work` throws is thrown here. Hand
// results out through what `work` captures.
QCoro::Task<void> runOffLoop(std::function<void()> work);

// Work off the loop, one job after another in the order given. A job given
// while another runs starts on the same pool thread as soon as that one
// ends, with no trip through the event loop in between; no thread is held
// while nothing is queued. Jobs already given run to their end even when
// this is destroyed.
class OfflineSerialWork {
public:
    OfflineSerialWork();
    ~OfflineSerialWork();
    OfflineSerialWork(const OfflineSerialWork&) = delete;
    OfflineSerialWork& operator=(const OfflineSerialWork&) = delete;

    // Queues `work` and resumes the caller once it has ended; an exception
    // `work` throws is thrown here. The job is queued before this returns.
    QCoro::Task<void> run(std::function<void()> work);
    // Queues work that nobody waits for; it must not throw.
    void post(std::function<void()> work);

private:
    struct State;
    std::shared_ptr<State> d;
};

} // namespace velorune
