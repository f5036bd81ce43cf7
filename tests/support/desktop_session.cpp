#include "support/desktop_session.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>

namespace velorune::testing {

DesktopSession::DesktopSession()
{
    // The accessibility bus keeps its socket in the runtime folder, which
    // must be the user's alone.
    QFile::setPermissions(m_runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

DesktopSession::~DesktopSession()
{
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
    for (const char* path : {"/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"}) {
        if (QFile::exists(QString::fromLatin1(path)))
            return QString::fromLatin1(path);
    }
    return {};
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
    while (!number.contains('\n') && m_xvfb.waitForReadyRead(10000))
        number += m_xvfb.readAllStandardOutput();
    if (!number.contains('\n'))
        return QStringLiteral("Xvfb did not report its display");
    m_display = ':' + number.trimmed();
    return {};
}

QString DesktopSession::startBus()
{
    return m_bus.start();
}

QString DesktopSession::startAccessibility()
{
    const QString launcher = accessibilityLauncher();
    if (launcher.isEmpty())
        return QStringLiteral("at-spi2-core is not installed");
    if (m_bus.address().isEmpty())
        return QStringLiteral("the accessibility bus needs the session bus first");
    m_accessibility.setProcessEnvironment(environment());
    m_accessibility.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_accessibility.start(launcher, {QStringLiteral("--launch-immediately")});
    if (!m_accessibility.waitForStarted(10000))
        return QStringLiteral("the accessibility bus did not start");
    QDBusConnection connection = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("desktop-session"));
    QDeadlineTimer deadline(20000);
    bool up = false;
    while (!up && !deadline.hasExpired() && m_accessibility.state() == QProcess::Running) {
        up = connection.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")).value();
        if (!up)
            m_accessibility.waitForFinished(100);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("desktop-session"));
    return up ? QString() : QStringLiteral("the accessibility bus did not come up");
}

QProcessEnvironment DesktopSession::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(m_display));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("XAUTHORITY"));
    env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    if (!m_bus.address().isEmpty())
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    if (m_accessibility.state() != QProcess::NotRunning)
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    return env;
}

} // namespace velorune::testing
