/*
 * Gathers QML warnings in one process-wide list, fed by a message handler and by the warnings
 * signal of watched engines. Guards may overlap: the first clears the list and installs the
 * handler, the last to go restores the previous one, and all of them share what was collected. The
 * mutex protects this state because messages can come from different threads.
 */
#include "qml_warning_guard.h"

#include <QMutex>
#include <QQmlEngine>
#include <QtGlobal>

namespace velorune::testing {
namespace {

QMutex mutex;
QStringList collected;
int guardDepth = 0;
QtMessageHandler previousHandler = nullptr;

bool isQmlMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return false;
    const QLatin1String category(context.category ? context.category : "");
    if (category == QLatin1String("qml") || category == QLatin1String("js")
        || category.startsWith(QLatin1String("qt.qml")))
        return true;
    // Binding and type errors arrive on the default category with a QML location.
    return message.contains(QLatin1String(".qml:")) || message.startsWith(QLatin1String("qrc:"));
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (isQmlMessage(type, context, message)) {
        // Held only for this block, so the previous handler runs without the lock.
        QMutexLocker lock(&mutex);
        collected.append(message);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

QmlWarningGuard::QmlWarningGuard(QQmlEngine* engine)
{
    QMutexLocker lock(&mutex);
    if (guardDepth++ == 0) {
        collected.clear();
        previousHandler = qInstallMessageHandler(handler);
    }
    // Released before watch(): a message logged from there would enter the handler, which takes
    // the same non-recursive mutex.
    lock.unlock();
    if (engine)
        watch(engine);
}

QmlWarningGuard::~QmlWarningGuard()
{
    QMutexLocker lock(&mutex);
    if (--guardDepth == 0) {
        qInstallMessageHandler(previousHandler);
        previousHandler = nullptr;
    }
}

void QmlWarningGuard::watch(QQmlEngine* engine)
{
    // The engine prints its warnings through the message handler only when
    // outputWarningsToStandardError is on; take them from the signal instead.
    engine->setOutputWarningsToStandardError(true);
    // Tied to the engine and not to the guard, so the connection lasts until the engine is
    // destroyed.
    QObject::connect(engine, &QQmlEngine::warnings, engine, [](const QList<QQmlError>& errors) {
        QMutexLocker lock(&mutex);
        for (const auto& error : errors)
            if (!collected.contains(error.toString()))
                collected.append(error.toString());
    });
}

QStringList QmlWarningGuard::warnings() const
{
    QMutexLocker lock(&mutex);
    QStringList unique;
    // The handler appends without looking for repeats, so they are dropped here, keeping the order
    // of first appearance.
    for (const auto& w : collected)
        if (!unique.contains(w))
            unique.append(w);
    return unique;
}

} // namespace velorune::testing
