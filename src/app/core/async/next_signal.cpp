/*
 * Parks the waiting coroutine until the first connected signal fires. suspend() stores the handle
 * before it runs the connectors; the first firing sets fired, drops the connections and queues the
 * resume. The lambdas hold the state weakly, so destroying the object also cancels a resume that
 * is still queued.
 */
#include "core/async/next_signal.h"

#include <QCoreApplication>
#include <QTimer>

namespace velorune {

struct NextSignal::State {
    std::vector<QMetaObject::Connection> connections;
    std::coroutine_handle<> handle;
    bool fired = false;

    void disconnectAll()
    {
        for (const auto& connection : connections)
            QObject::disconnect(connection);
        connections.clear();
    }
};

NextSignal::NextSignal() : m_state(std::make_shared<State>()) {}

NextSignal::~NextSignal()
{
    m_state->disconnectAll();
    m_state->handle = {};
}

void NextSignal::suspend(std::coroutine_handle<> handle)
{
    m_state->handle = handle;
    const std::weak_ptr<State> weak = m_state;
    const auto fire = [weak] {
        const auto state = weak.lock();
        if (!state || state->fired)
            return;
        state->fired = true;
        state->disconnectAll();
        QTimer::singleShot(0, QCoreApplication::instance(), [weak] {
            const auto alive = weak.lock();
            if (!alive)
                return;
            // The handle is taken out before resume(), so it can't be resumed twice even if the
            // coroutine destroys this object.
            if (auto resumed = std::exchange(alive->handle, {}))
                resumed.resume();
        });
    };
    for (const auto& connect : m_connectors) {
        for (auto& connection : connect(fire))
            m_state->connections.push_back(std::move(connection));
    }
}

} // namespace velorune
