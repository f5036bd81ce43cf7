#pragma once

// The desktop's accessibility bus (at-spi2-core's launcher) on a session bus
// of one's own, as a screen reader's session has it: Qt's accessibility
// bridge in a program on that session bus finds it.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace velorune::testing {

// The program that starts the accessibility bus; empty when at-spi2-core is
// not installed.
QString accessibilityLauncher();

// Starts the launcher in `environment` and waits until it serves on the
// session bus at `busAddress`; what went wrong, empty on success. The
// launcher runs until `launcher` is stopped.
QString startAccessibilityBus(QProcess& launcher, const QProcessEnvironment& environment, const QString& busAddress);

} // namespace velorune::testing
