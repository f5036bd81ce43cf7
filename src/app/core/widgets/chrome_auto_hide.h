#pragma once

#include <QtGlobal>

namespace velorune {

// The rule of library pages whose header hides while the content is dragged:
// hidden after 24 px of dragging toward the end of the content, shown after
// 36 px back or at the top; each change blocks the next for 220 ms. Only
// drags count, and steps under 3 px are noise. Times are in milliseconds of
// a monotonic clock, given by the caller.
class ChromeAutoHide {
public:
    static constexpr double hideDistance = 24;
    static constexpr double showDistance = 36;
    static constexpr double minimumDelta = 3;
    static constexpr qint64 lockMs = 220;

    bool hidden() const { return m_hidden; }
    // Shown, nothing summed, no lock.
    void reset();
    // One scroll update: the offset from the top, the change (positive
    // toward the end) and whether a drag caused it. True when the header
    // changed.
    bool update(double offset, double delta, bool fromDrag, qint64 nowMs);

private:
    bool m_hidden = false;
    double m_accumulator = 0;
    qint64 m_lockedUntilMs = 0;
};

} // namespace velorune
