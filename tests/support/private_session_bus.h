#pragma once

// A D-Bus session bus of the test's own: a dbus-daemon on a socket in a
// temporary folder, stopped with the object, with no service folders, so
// nothing can be activated on it. Nothing reaches the user's bus.

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

namespace velorune::testing {

class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    ~PrivateSessionBus()
    {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            if (!m_daemon.waitForFinished(5000))
                m_daemon.kill();
        }
    }

    static bool daemonInstalled() { return !daemonPath().isEmpty(); }

    // Empty on success, else what went wrong.
    QString start()
    {
        if (!daemonInstalled())
            return QStringLiteral("dbus-daemon is not installed");
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder for the bus");
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write the bus configuration");
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                       "<auth>EXTERNAL</auth><policy context=\"default\">"
                       "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                       "<allow own=\"*\"/></policy></busconfig>\n")
                       .arg(m_dir.path())
                       .toUtf8());
        file.close();
        m_daemon.start(daemonPath(), {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                      QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(5000))
            return QStringLiteral("dbus-daemon did not start");
        // The daemon prints its address once it listens.
        while (!m_daemon.canReadLine()) {
            if (!m_daemon.waitForReadyRead(5000))
                return QStringLiteral("dbus-daemon gave no address");
        }
        m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
        return m_address.isEmpty() ? QStringLiteral("dbus-daemon gave no address") : QString();
    }

    QString address() const { return m_address; }

    // Makes the bus this process's session bus; call before the first use of
    // QDBusConnection::sessionBus() (Qt keeps the first one it opens).
    void useAsSessionBus() const { qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8()); }

private:
    static QString daemonPath() { return QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")); }

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

} // namespace velorune::testing

// First thing in a test (which includes QTest) that needs a bus of its own: skips where dbus-daemon
// is missing, else starts `bus` and fails the test when it does not start.
#define VELORUNE_START_PRIVATE_SESSION_BUS(bus)                                                                        \
    do {                                                                                                               \
        if (!velorune::testing::PrivateSessionBus::daemonInstalled())                                                  \
            QSKIP("dbus-daemon is not installed");                                                                     \
        const QString busProblem = (bus).start();                                                                      \
        QVERIFY2(busProblem.isEmpty(), qPrintable(busProblem));                                                        \
    } while (false)
