#pragma once

#include "core/async/shared_outcome.h"

#include <QCoro/QCoroTask>

#include <deque>
#include <exception>
#include <functional>
#include <optional>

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
        // Frees the slot should this run be dropped while it downloads.
        SlotRelease slot(*this);
        std::optional<T> result;
        std::exception_ptr failure;
        try {
            auto task = download();
            result = co_await task;
        } catch (...) {
            failure = std::current_exception();
        }
        // Handed over at once: the next download starts now, not after
        // whatever the event loop does first (a frame of a page being built).
        slot.releaseNow();
        if (failure)
            std::rethrow_exception(failure);
        co_return std::move(*result);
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
        ~SlotRelease()
        {
            if (!m_released)
                m_limiter.release(false);
        }
        void releaseNow()
        {
            m_released = true;
            m_limiter.release(true);
        }

    private:
        ArtworkFetchLimiter& m_limiter;
        bool m_released = false;
    };

    QCoro::Task<void> acquire();
    // The slot to the first waiter: resumed here when `now`, else from the
    // event loop (a run dropped while it downloaded is being destroyed).
    void release(bool now);

    int m_limit;
    int m_running = 0;
    std::deque<SharedOutcome<void>> m_waiters;
};

// The one limiter of the process: at most 4 artwork downloads at a time
// across all repositories and views.
ArtworkFetchLimiter& artworkFetchLimiter();

} // namespace velorune
