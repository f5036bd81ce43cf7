#pragma once

// Single flight: while an operation runs, every further caller joins it
// instead of starting another, and all of them get its one result.
//
//     SharedTask<QString> m_refresh;
//     QCoro::Task<QString> refreshToken() {
//         return m_refresh.run([this] { return fetchToken(); });
//     }
//
// `start` is called only when nothing is in flight; the callers that join an
// in-flight run have their `start` ignored. Each caller receives a copy of the
// value, or the same exception. Once the run settles, the next run() starts a
// fresh one. The SharedTask may be destroyed while a run is in flight: the run
// still finishes and its callers still get the result (but `start` must not
// touch a destroyed owner: guard it with a LivenessToken).

#include "core/async/shared_outcome.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace velorune {

template<class T>
class SharedTask {
public:
    using Start = std::function<QCoro::Task<T>()>;

    QCoro::Task<T> run(Start start)
    {
        if (!isRunning()) {
            m_flight = SharedOutcome<T>();
            // The driver holds `start` and the task it returns until the task ends.
            detail::settleFromCall<T>(*m_flight, std::move(start));
        }
        const SharedOutcome<T> flight = *m_flight;
        // No `this` after this point: the owner may be gone when the run ends.
        co_return co_await flight.wait();
    }

    bool isRunning() const { return m_flight && !m_flight->isSettled(); }

private:
    std::optional<SharedOutcome<T>> m_flight;
};

} // namespace velorune
