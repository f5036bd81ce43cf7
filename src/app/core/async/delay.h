#pragma once

// co_await delay(std::chrono::milliseconds(250)): resumes from the event loop
// after the duration; nothing is blocked meanwhile.

#include <QCoro/QCoroTimer>

#include <chrono>

namespace velorune {

inline QCoro::Task<void> delay(std::chrono::milliseconds duration)
{
    return QCoro::sleepFor(duration);
}

} // namespace velorune
