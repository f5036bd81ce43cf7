#pragma once

#include "support/await_task.h"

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

} // namespace velorune::testing
