#include "support/accessibility_bus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>

namespace velorune::testing {

QString accessibilityLauncher()
{
    for (const char* path : {"/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"}) {
        if (QFile::exists(QString::fromLatin1(path)))
            return QString::fromLatin1(path);
    }
    return {};
}

QString startAccessibilityBus(QProcess& launcher, const QProcessEnvironment& environment, const QString& busAddress)
{
    const QString program = accessibilityLauncher();
    if (program.isEmpty())
        return QStringLiteral("at-spi2-core is not installed");
    if (busAddress.isEmpty())
        return QStringLiteral("the accessibility bus needs the session bus first");
    QProcessEnvironment env = environment;
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    launcher.setProcessEnvironment(env);
    launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    launcher.start(program, {QStringLiteral("--launch-immediately")});
    if (!launcher.waitForStarted(10000))
        return QStringLiteral("the accessibility bus did not start");
    const QString connectionName = QStringLiteral("accessibility-bus-%1").arg(quintptr(&launcher));
    QDBusConnection connection = QDBusConnection::connectToBus(busAddress, connectionName);
    QDeadlineTimer deadline(20000);
    bool up = false;
    while (!up && !deadline.hasExpired() && launcher.state() == QProcess::Running) {
        up = connection.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")).value();
        if (!up)
            launcher.waitForFinished(100);
    }
    QDBusConnection::disconnectFromBus(connectionName);
    return up ? QString() : QStringLiteral("the accessibility bus did not come up");
}

} // namespace velorune::testing
