#pragma once

#include <QList>
#include <QQmlError>
#include <QStringList>

class QQmlEngine;

namespace velorune::testing {

// Collects every QML warning or error while alive (from the engine's warnings
// signal and from the "qml"/"js" logging categories), so a test can fail on any.
class QmlWarningGuard {
public:
    explicit QmlWarningGuard(QQmlEngine* engine = nullptr);
    ~QmlWarningGuard();
    QmlWarningGuard(const QmlWarningGuard&) = delete;
    QmlWarningGuard& operator=(const QmlWarningGuard&) = delete;

    void watch(QQmlEngine* engine);
    QStringList warnings() const;
    bool isClean() const { return warnings().isEmpty(); }
    QString report() const { return warnings().join(QLatin1Char('\n')); }
};

} // namespace velorune::testing

// Fails the current test function when any QML warning was seen.
#define VELORUNE_VERIFY_NO_QML_WARNINGS(guard) QVERIFY2((guard).isClean(), qPrintable((guard).report()))
