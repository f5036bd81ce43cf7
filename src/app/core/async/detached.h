#pragma once

// Fire-and-forget coroutines.
//
//     runDetached(verifySession(), QStringLiteral("session verification"));
//
// The task runs on by itself; nobody awaits it. Any exception it ends with is
// caught and logged as a warning in the "velorune.async" category with `what`
// and the error's text; nothing escapes into the event loop. A detached task
// that touches an object after a co_await must guard it (LivenessToken).

#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QString>

#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcVeloruneAsync)

namespace velorune {

void runDetached(QCoro::Task<void> task, QString what);

// A task with a value: the value is dropped.
template<class T>
void runDetached(QCoro::Task<T> task, QString what)
{
    runDetached(
        [](QCoro::Task<T> inner) -> QCoro::Task<void> { co_await inner; }(std::move(task)),
        std::move(what));
}

} // namespace velorune
