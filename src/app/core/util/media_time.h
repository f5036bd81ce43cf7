#pragma once

// Bounds for times and lengths that come from outside (server records,
// lyrics, stored offsets, system controls), so that adding them to a
// position never overflows.

#include <QtGlobal>

#include <limits>
#include <optional>

namespace velorune {

// The longest length, offset or time stamp taken from outside: a thousand
// hours, in milliseconds. Far below what microseconds in 64 bits hold.
inline constexpr qint64 kMaxMediaMilliseconds = 1000LL * 60 * 60 * 1000;

// The value when it lies within 0..kMaxMediaMilliseconds (or, for
// signed values, within ±kMaxMediaMilliseconds); none otherwise.
constexpr std::optional<qint64> boundedMediaMilliseconds(std::optional<qint64> ms, bool allowNegative = false)
{
    if (!ms || *ms > kMaxMediaMilliseconds || *ms < (allowNegative ? -kMaxMediaMilliseconds : 0))
        return std::nullopt;
    return ms;
}

// a + b, held at the 64-bit limits instead of wrapping.
constexpr qint64 addSaturated(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

} // namespace velorune
