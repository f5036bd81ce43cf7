/*
 * Sums drag steps until they reach a distance that flips the header's state; reset() returns to
 * the start.
 */
#include "core/widgets/chrome_auto_hide.h"

#include <cmath>

namespace velorune {

void ChromeAutoHide::reset()
{
    m_hidden = false;
    m_accumulator = 0;
    m_lockedUntilMs = 0;
}

bool ChromeAutoHide::update(double offset, double delta, bool fromDrag, qint64 nowMs)
{
    // The top is tested before the lock and the drag, so the header shows there at once.
    if (offset <= 0) {
        m_accumulator = 0;
        if (!m_hidden)
            return false;
        m_hidden = false;
        return true;
    }
    if (nowMs < m_lockedUntilMs || !fromDrag || std::abs(delta) < minimumDelta)
        return false;
    // Turning round restarts the sum: after +20, a step of -5 leaves -5, not 15.
    if ((m_accumulator > 0 && delta < 0) || (m_accumulator < 0 && delta > 0))
        m_accumulator = 0;
    m_accumulator += delta;
    if (!m_hidden && m_accumulator >= hideDistance)
        m_hidden = true;
    else if (m_hidden && m_accumulator <= -showDistance)
        m_hidden = false;
    else
        return false;
    m_accumulator = 0;
    m_lockedUntilMs = nowMs + lockMs;
    return true;
}

} // namespace velorune
