#pragma once

#include <memory>

namespace velorune {

// Taken before a co_await, checked after it: false once the owner (a
// provider's element, a notifier or a view-model) has been disposed, so a
// finishing coroutine knows not to touch it.
//
//     const auto alive = liveness();
//     const auto page = co_await api->fetchPage(...);
//     if (!alive)
//         co_return;
class LivenessToken {
public:
    LivenessToken() = default;
    explicit LivenessToken(std::weak_ptr<const void> alive)
        : m_alive(std::move(alive))
    {
    }

    bool isAlive() const { return !m_alive.expired(); }
    explicit operator bool() const { return isAlive(); }

private:
    std::weak_ptr<const void> m_alive;
};

} // namespace velorune
