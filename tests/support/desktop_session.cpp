/*
 * Starts Xvfb, a private session bus and, on request, the accessibility bus as child processes,
 * and builds the environment that points a program at them. runOnADesktop runs the current test
 * executable again in that environment, captures its merged output and turns the child's faults
 * into a failure of the calling test. The order of starts matters: environment() reports only what
 * is already up, and the accessibility bus is itself launched with that environment and the
 * session bus's address.
 */
#include "support/desktop_session.h"

#include "support/accessibility_bus.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

namespace velorune::testing {

DesktopSession::DesktopSession()
{
    // The accessibility bus keeps its socket in the runtime folder, which
    // must be the user's alone.
    QFile::setPermissions(m_runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

DesktopSession::~DesktopSession()
{
    // The accessibility process goes first, while the display and bus it was started with are
    // still up. The session bus stops later, in its own destructor, because members are destroyed
    // after this body has run.
    for (QProcess* process : {&m_accessibility, &m_xvfb}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(10000))
            process->kill();
    }
}

bool DesktopSession::displayInstalled()
{
    return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
}

QString DesktopSession::accessibilityLauncher()
{
    return velorune::testing::accessibilityLauncher();
}

QString DesktopSession::startDisplay(QSize screen)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return QStringLiteral("Xvfb is not installed");
    // Xvfb picks a free display itself and tells which on the pipe.
    m_xvfb.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                        QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!m_xvfb.waitForStarted(10000))
        return QStringLiteral("Xvfb did not start");
    QByteArray number;
    // The number may arrive in pieces, so reading goes on until its newline. A wait that fails,
    // after ten silent seconds or because Xvfb exited, ends the loop and is told apart by the
    // missing newline.
    while (!number.contains('\n') && m_xvfb.waitForReadyRead(10000))
        number += m_xvfb.readAllStandardOutput();
    if (!number.contains('\n'))
        return QStringLiteral("Xvfb did not report its display");
    // A reported "99\n" becomes ":99", the form DISPLAY takes.
    m_display = ':' + number.trimmed();
    return {};
}

QString DesktopSession::startBus()
{
    return m_bus.start();
}

QString DesktopSession::startAccessibility()
{
    return startAccessibilityBus(m_accessibility, environment(), m_bus.address());
}

QProcessEnvironment DesktopSession::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(m_display));
    // These three describe the user's own session. Left in, they could lead a program to the
    // user's compositor, to X credentials meant for another display or to the user's accessibility
    // bus.
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("XAUTHORITY"));
    env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    if (!m_bus.address().isEmpty())
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    // Not yet true when startAccessibility first calls this, since the environment is built before
    // the process is launched.
    if (m_accessibility.state() != QProcess::NotRunning)
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    return env;
}

QString childFailures(const QByteArray& output)
{
    // A message's lines run on up to its location; a fatal error's own line
    // comes before the failure that reports it, and a crash says only which
    // signal it was.
    QStringList failures;
    bool inFailure = false;
    for (const QByteArray& line : output.split('\n')) {
        // "FAIL!" opens a failure and the "   Loc" line closes it, so unindented lines of a long
        // message in between are kept. The location line itself turns the flag off and is let
        // through by the condition below.
        inFailure = (inFailure || line.startsWith("FAIL!")) && !line.startsWith("   Loc");
        if (inFailure || line.startsWith("   Loc") || line.startsWith("QINFO") || line.startsWith("QFATAL")
            || line.startsWith("Received signal") || line.startsWith("  "))
            failures << QString::fromUtf8(line);
    }
    return failures.join(QLatin1Char('\n'));
}

void runOnADesktop(const QString& testClass, const QStringList& functions, bool accessibility)
{
    if (!DesktopSession::displayInstalled() || (accessibility && DesktopSession::accessibilityLauncher().isEmpty()))
        QSKIP("needs Xvfb and at-spi2-core (scripts/setup installs them)");
    DesktopSession desktop;
    // The braces evaluate from left to right, so the display starts before the bus. Each start
    // reports a text instead of stopping the test, and the loop below fails on the first text that
    // is not empty.
    QStringList problems{desktop.startDisplay(), desktop.startBus()};
    if (accessibility)
        problems << desktop.startAccessibility();
    for (const QString& problem : problems)
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // Declared after the desktop and so destroyed before it: on an early return a child still
    // running is killed while its display and buses are there.
    QProcess child;
    QProcessEnvironment environment = desktop.environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Every page of the route table takes a while: the test's own time holds.
    environment.insert(QStringLiteral("QTEST_FUNCTION_TIMEOUT"), QStringLiteral("580000"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), QStringList{testClass} + functions);
    QVERIFY(child.waitForStarted(10000));
    // Ten seconds more than the limit given to the child, so a single function that hangs can be
    // ended by the child itself, which then prints its own report.
    const bool finished = child.waitForFinished(590000);
    const QByteArray output = child.readAll();
    QVERIFY2(finished, output.constData());
    // A crash has no meaningful exit code, so the exit status is asked as well.
    const bool passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    // Whole: the failure's own message is cut short.
    if (!passed)
        qWarning().noquote() << childFailures(output);
    QVERIFY2(passed, "the child found faults (above)");
    // A skipped function still leaves exit code 0, so a child that tested nothing would otherwise
    // pass.
    QVERIFY2(!output.contains("SKIP"), output.constData());
}

} // namespace velorune::testing
