#pragma once

// Waits for whichever of several signals fires first.
//
//     NextSignal next;
//     next.on(channel, &HttpStreamChannel::changed).on(control, &OfflineDownloadControl::paused);
//     co_await next;
//
// The waiting coroutine resumes from the event loop, never inside the
// signal's emission, so it may tear the senders down. A sender destroyed
// while waited for resumes the wait too. Wait once per object.

#include <QObject>

#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

namespace velorune {

class NextSignal {
public:
    NextSignal();
    ~NextSignal();
    NextSignal(const NextSignal&) = delete;
    NextSignal& operator=(const NextSignal&) = delete;

    template<class Sender, class Signal>
    NextSignal& on(Sender* sender, Signal signal)
    {
        if (sender) {
            m_connectors.push_back([sender, signal](std::function<void()> fire) {
                return std::vector<QMetaObject::Connection>{
                    QObject::connect(sender, signal, sender, [fire] { fire(); }),
                    QObject::connect(sender, &QObject::destroyed, [fire] { fire(); })};
            });
        }
        return *this;
    }

    // `co_await next` goes through this small copyable awaiter: g++ 12 copies
    // an lvalue that is its own awaiter, and this object must stay put.
    class Awaiter {
    public:
        explicit Awaiter(NextSignal* next) noexcept : m_next(next) {}
        bool await_ready() const noexcept { return m_next->m_connectors.empty(); }
        void await_suspend(std::coroutine_handle<> handle) { m_next->suspend(handle); }
        void await_resume() const noexcept {}

    private:
        NextSignal* m_next;
    };

    Awaiter operator co_await() & noexcept { return Awaiter(this); }

private:
    void suspend(std::coroutine_handle<> handle);

    struct State;
    std::vector<std::function<std::vector<QMetaObject::Connection>(std::function<void()>)>> m_connectors;
    std::shared_ptr<State> m_state;
};

} // namespace velorune
