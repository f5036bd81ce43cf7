#pragma once

// The desktop's accessibility bus (at-spi2-core's launcher) on a session bus
// of one's own, as a screen reader's session has it: Qt's accessibility
// bridge in a program on that session bus finds it.

#include <QDBusConnection>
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

// Connects to the accessibility bus of `session` under `connectionName` as a
// screen reader does and asks the registry for the events a reader reads
// (what changes in the window, the windows, the focus): Qt's bridge sends
// them only while somebody has asked, for as long as the connection stays
// (QDBusConnection::disconnectFromBus ends it). What went wrong, empty on
// success.
QString connectScreenReader(const QDBusConnection& session, const QString& connectionName, int timeoutMs);

// The events the registry of `session`'s accessibility bus has listeners
// for, as it reports them; empty when it cannot be asked.
QStringList registeredAccessibilityEvents(const QDBusConnection& session, int timeoutMs);

} // namespace velorune::testing
