#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QMessageLogContext>
#include <QMutex>
#include <QStringList>
#include <QTimer>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace velorune::testing {

// Collects the warnings of the storage log category while it lives; every other
// message goes on to the handler that was installed before.
class StorageLogCatcher {
public:
    StorageLogCatcher()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&StorageLogCatcher::handle);
    }
    ~StorageLogCatcher()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    StorageLogCatcher(const StorageLogCatcher&) = delete;
    StorageLogCatcher& operator=(const StorageLogCatcher&) = delete;

    QStringList warnings() const
    {
        QMutexLocker lock(&m_mutex);
        return m_warnings;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        auto* self = s_current;
        if (self && type == QtWarningMsg && context.category
            && std::strcmp(context.category, "velorune.storage") == 0) {
            QMutexLocker lock(&self->m_mutex);
            self->m_warnings.append(message);
            return;
        }
        if (self && self->m_previous)
            self->m_previous(type, context, message);
    }

    static inline StorageLogCatcher* s_current = nullptr;
    // Warnings may come from the thread pool.
    mutable QMutex m_mutex;
    QtMessageHandler m_previous = nullptr;
    QStringList m_warnings;
};

namespace detail {

template<typename T>
struct AwaitState {
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    QEventLoop loop;
    std::optional<Stored> result;
    std::exception_ptr error;
};

template<typename T>
QCoro::Task<void> runToEnd(QCoro::Task<T> task, std::shared_ptr<AwaitState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            state->result = true;
        } else {
            state->result = co_await task;
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->loop.quit();
}

} // namespace detail

// Runs the task to its end in a nested event loop and gives its result or
// rethrows its exception (QCoro::waitFor would hang on an exception). Gives up
// with an exception after `timeoutMs`.
template<typename T>
T awaitTask(QCoro::Task<T> task, int timeoutMs = 10000)
{
    auto state = std::make_shared<detail::AwaitState<T>>();
    detail::runToEnd(std::move(task), state);
    if (!state->result && !state->error) {
        QTimer::singleShot(timeoutMs, &state->loop, [loop = &state->loop] { loop->quit(); });
        state->loop.exec();
    }
    if (state->error)
        std::rethrow_exception(state->error);
    if (!state->result)
        throw std::runtime_error("the task did not finish in time");
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->result);
}

} // namespace velorune::testing
