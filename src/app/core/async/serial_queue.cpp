#include "core/async/serial_queue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace velorune {

void AsyncSerialQueue::openLater(SharedOutcome<void> gate)
{
    auto* const app = QCoreApplication::instance();
    if (!app) {
        // No event loop to defer to (only at shutdown): open at once.
        gate.setValue();
        return;
    }
    QMetaObject::invokeMethod(app, [gate]() mutable { gate.setValue(); }, Qt::QueuedConnection);
}

} // namespace velorune
