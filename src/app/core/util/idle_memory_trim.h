#pragma once

#include <QTimer>

#include <chrono>
#include <functional>

namespace velorune {

// Gives memory that the allocator keeps after large frees back to the
// system once the program has been quiet for a while. glibc keeps freed
// memory of every thread's arena resident until it is trimmed; a page left
// behind, a dropped answer or start-up's passing allocations stay counted
// otherwise. Each request restarts the wait, so a burst of navigation trims
// once, after it.
class IdleMemoryTrim {
public:
    IdleMemoryTrim(std::chrono::milliseconds quiet, std::function<void()> trim);
    IdleMemoryTrim(const IdleMemoryTrim&) = delete;
    IdleMemoryTrim& operator=(const IdleMemoryTrim&) = delete;

    void request();
    bool pending() const { return m_timer.isActive(); }

    // The process's own, on the main thread: malloc_trim where glibc is the allocator.
    static IdleMemoryTrim& process();

private:
    QTimer m_timer;
    std::function<void()> m_trim;
};

// Asks the process's trim (call on the main thread).
void requestIdleMemoryTrim();

} // namespace velorune
