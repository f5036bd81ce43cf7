#pragma once

// A desktop of the test's own for programs it starts: an X server (Xvfb),
// a private session bus and, when asked, the desktop's accessibility bus on
// it, as a screen reader's session has them. Nothing reaches the user's
// desktop; everything stops with the object.

#include "support/private_session_bus.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace velorune::testing {

class DesktopSession {
public:
    DesktopSession();
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    static bool displayInstalled();
    // The program that starts the accessibility bus; empty when at-spi2-core
    // is not installed.
    static QString accessibilityLauncher();

    // Each returns what went wrong, empty on success.
    QString startDisplay(QSize screen = {1600, 1000});
    QString startBus();
    // Needs the bus. Qt's accessibility bridge in a program on this desktop
    // is on once it finds this bus.
    QString startAccessibility();

    QByteArray display() const { return m_display; }
    PrivateSessionBus& bus() { return m_bus; }
    QString runtimeDirectory() const { return m_runtime.path(); }

    // For a program on this desktop: the X server through Qt's xcb platform,
    // the bus, a runtime folder of the session's own and, with the
    // accessibility bus, Qt's bridge always on.
    QProcessEnvironment environment() const;

private:
    QTemporaryDir m_runtime;
    QProcess m_xvfb;
    PrivateSessionBus m_bus;
    QProcess m_accessibility;
    QByteArray m_display;
};

// The failures a child test process printed, whole, without the rest of
// its log.
QString childFailures(const QByteArray& output);

// Runs the functions of the test class in a child process on a desktop of
// the test's own (with its accessibility bus when asked) and fails with the
// child's failures; skips where the desktop's programs are missing.
void runOnADesktop(const QString& testClass, const QStringList& functions, bool accessibility = false);

} // namespace velorune::testing
