#pragma once

#include "core/async/shared_outcome.h"

#include <QCoro/QCoroTask>

#include <deque>
#include <functional>

namespace velorune {

// Bounds how many artwork downloads run at once. A download starts at once
// while fewer than `limit` run; otherwise it waits at the end of a
// first-in, first-out queue. A finished download, successful or not, hands
// its slot to the first waiter.
class ArtworkFetchLimiter {
public:
    explicit ArtworkFetchLimiter(int limit);
    ArtworkFetchLimiter(const ArtworkFetchLimiter&) = delete;
    ArtworkFetchLimiter& operator=(const ArtworkFetchLimiter&) = delete;

    // Runs `download` once a slot is free; its result or failure is passed on.
    // The limiter must outlive the runs it started.
    template<class T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> download)
    {
        auto acquiring = acquire();
        co_await acquiring;
        const SlotRelease slot(*this);
        auto task = download();
        T result = co_await task;
        co_return result;
    }

    int limit() const { return m_limit; }
    int running() const { return m_running; }
    int waiting() const { return static_cast<int>(m_waiters.size()); }

private:
    class SlotRelease {
    public:
        explicit SlotRelease(ArtworkFetchLimiter& limiter) : m_limiter(limiter) {}
        SlotRelease(const SlotRelease&) = delete;
        SlotRelease& operator=(const SlotRelease&) = delete;
        ~SlotRelease() { m_limiter.release(); }

    private:
        ArtworkFetchLimiter& m_limiter;
    };

    QCoro::Task<void> acquire();
    void release();

    int m_limit;
    int m_running = 0;
    std::deque<SharedOutcome<void>> m_waiters;
};

// The one limiter of the process: at most 4 artwork downloads at a time
// across all repositories and views.
ArtworkFetchLimiter& artworkFetchLimiter();

} // namespace velorune
