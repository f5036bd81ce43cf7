/*
 * Brings up an accessibility bus for a given session bus and plays the part of a screen reader on
 * it. startAccessibilityBus() runs the launcher and waits until org.a11y.Bus has an owner. After
 * that connectScreenReader() asks this service for the address of the separate accessibility bus
 * and registers for events there, and registeredAccessibilityEvents() reads back what the registry
 * holds. The first two return an empty string on success and the reason on failure; the last
 * returns an empty list on failure.
 */
#include "support/accessibility_bus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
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

// The launcher process belongs to the caller and is left running after a success, so ending it is
// the caller's part.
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
    // Built from the launcher's address, as connectToBus() hands back the existing connection when
    // a name is already in use.
    const QString connectionName = QStringLiteral("accessibility-bus-%1").arg(quintptr(&launcher));
    QDBusConnection connection = QDBusConnection::connectToBus(busAddress, connectionName);
    QDeadlineTimer deadline(20000);
    bool up = false;
    while (!up && !deadline.hasExpired() && launcher.state() == QProcess::Running) {
        up = connection.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")).value();
        // Doubles as a pause of 100 ms, about 200 tries in the 20 seconds, that ends early when
        // the launcher exits and lets its state change be seen without an event loop.
        if (!up)
            launcher.waitForFinished(100);
    }
    QDBusConnection::disconnectFromBus(connectionName);
    return up ? QString() : QStringLiteral("the accessibility bus did not come up");
}

namespace {

const QString kRegistryService = QStringLiteral("org.a11y.atspi.Registry");
const QString kRegistryPath = QStringLiteral("/org/a11y/atspi/registry");

// The address of the session's accessibility bus, or what went wrong.
QDBusReply<QString> accessibilityBusAddress(const QDBusConnection& session, int timeoutMs)
{
    return session.call(QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
                        QDBus::Block, timeoutMs);
}

} // namespace

// After a success the connection stays open under connectionName, and closing it is left to the
// caller. The time-out applies to each call, so with 1000 ms the four calls can block for 4
// seconds.
QString connectScreenReader(const QDBusConnection& session, const QString& connectionName, int timeoutMs)
{
    const QDBusReply<QString> address = accessibilityBusAddress(session, timeoutMs);
    if (!address.isValid())
        return QStringLiteral("no accessibility bus: ") + address.error().message();
    QDBusConnection bus = QDBusConnection::connectToBus(address.value(), connectionName);
    if (!bus.isConnected())
        return QStringLiteral("cannot reach the accessibility bus at ") + address.value();
    for (const QString& event : {QStringLiteral("object:"), QStringLiteral("window:"), QStringLiteral("focus:")}) {
        QDBusMessage registration =
            QDBusMessage::createMethodCall(kRegistryService, kRegistryPath, kRegistryService, QStringLiteral("RegisterEvent"));
        registration << event;
        const QDBusMessage reply = bus.call(registration, QDBus::Block, timeoutMs);
        if (reply.type() == QDBusMessage::ErrorMessage)
            return QStringLiteral("the registry refused %1: %2").arg(event, reply.errorMessage());
    }
    return {};
}

// An empty list can mean a failed call as well as no listeners. An event held for two listeners
// appears twice.
QStringList registeredAccessibilityEvents(const QDBusConnection& session, int timeoutMs)
{
    const QDBusReply<QString> address = accessibilityBusAddress(session, timeoutMs);
    if (!address.isValid())
        return {};
    const QString connectionName = QStringLiteral("accessibility-registry-%1").arg(quintptr(&address));
    QStringList events;
    {
        // Lives in its own scope so that this handle is gone before the connection is closed by
        // name below.
        QDBusConnection bus = QDBusConnection::connectToBus(address.value(), connectionName);
        const QDBusMessage reply = bus.call(
            QDBusMessage::createMethodCall(kRegistryService, kRegistryPath, kRegistryService,
                                           QStringLiteral("GetRegisteredEvents")),
            QDBus::Block, timeoutMs);
        // An array of (bus name, event name).
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            const QDBusArgument array = reply.arguments().first().value<QDBusArgument>();
            array.beginArray();
            while (!array.atEnd()) {
                QString listener;
                QString event;
                array.beginStructure();
                // The listener's name is read though unused, because the fields of a structure
                // come out strictly in order.
                array >> listener >> event;
                array.endStructure();
                events.append(event);
            }
            array.endArray();
        }
    }
    QDBusConnection::disconnectFromBus(connectionName);
    return events;
}

} // namespace velorune::testing
