#include "core/artwork/artwork_fetch_limiter.h"

#include "core/artwork/artwork_cache_keys.h"

#include <QTimer>

#include <algorithm>

namespace velorune {

ArtworkFetchLimiter::ArtworkFetchLimiter(int limit)
    : m_limit(std::max(1, limit))
{
}

QCoro::Task<void> ArtworkFetchLimiter::acquire()
{
    if (m_running < m_limit) {
        ++m_running;
        co_return;
    }
    const SharedOutcome<void> turn;
    m_waiters.push_back(turn);
    // The slot is handed over by release(); the count stays as it is.
    co_await turn.wait();
}

void ArtworkFetchLimiter::release(bool now)
{
    if (m_waiters.empty()) {
        --m_running;
        return;
    }
    SharedOutcome<void> next = m_waiters.front();
    m_waiters.pop_front();
    if (now) {
        next.setValue();
        return;
    }
    // Not from inside a run being destroyed.
    QTimer::singleShot(0, [next]() mutable { next.setValue(); });
}

ArtworkFetchLimiter& artworkFetchLimiter()
{
    static ArtworkFetchLimiter limiter(kArtworkFetchLimit);
    return limiter;
}

} // namespace velorune
