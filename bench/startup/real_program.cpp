#include "real_program.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDevice>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sched.h>

namespace velorune::bench {

// Takes its list by value, so sorting leaves the caller's order alone. With an even count the two
// middle values are averaged: 4, 1, 3, 2 sorts to 1, 2, 3, 4, mid is 2, and the result is (2 + 3)
// / 2 = 2.5. An empty list gives -1.
double median(QList<double> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    const qsizetype mid = values.size() / 2;
    return values.size() % 2 ? values.at(mid) : (values.at(mid - 1) + values.at(mid)) / 2;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    // Keeps the first three space-separated fields, the 1, 5 and 15 minute averages, and drops the
    // task counts and last pid.
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// Counts the CPUs in the caller's affinity mask, so a run under taskset reports the restricted
// number, not the machine's; -1 when the mask cannot be read.
int pinnedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return -1;
    return CPU_COUNT(&set);
}

Display::~Display()
{
    // The notifier goes first because it watches the connection's descriptor, which xcb_disconnect
    // closes; the X server is stopped last, once its client is gone.
    delete m_notifier;
    if (m_connection)
        xcb_disconnect(m_connection);
    if (m_xvfb.state() != QProcess::NotRunning) {
        m_xvfb.terminate();
        m_xvfb.waitForFinished(5000);
    }
}

QString Display::start()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return QStringLiteral("Xvfb is not installed (Debian package xvfb)");
    // With -displayfd 1 the server picks a free display number itself and writes it to standard
    // output, so concurrent runs need not agree on one.
    m_xvfb.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QByteArray number;
    // The newline marks the number as complete; the wait fails on a timeout or when Xvfb exits,
    // which ends the loop without one.
    while (!number.contains('\n') && m_xvfb.waitForReadyRead(10000))
        number += m_xvfb.readAllStandardOutput();
    if (!number.contains('\n'))
        return QStringLiteral("Xvfb did not report its display");
    // Output of "99" and a newline becomes ":99".
    m_name = ':' + number.trimmed();
    m_connection = xcb_connect(m_name.constData(), nullptr);
    if (xcb_connection_has_error(m_connection))
        return QStringLiteral("cannot connect to the X server");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    // Selected on the root window, this mask reports the mapping of its direct children, the
    // top-level windows.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    // xcb buffers requests, so without the flush the event selection might not reach the server
    // before a window is mapped.
    xcb_flush(m_connection);
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { drain(); });
    return {};
}

void Display::drain()
{
    // Polls until nothing is left: xcb may move several events from the socket into its own queue
    // at once, and the notifier would not fire again for those already read.
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        // The top bit of response_type only marks events sent by another client, so it is masked
        // off before comparing.
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            // Override-redirect windows, such as menus and tooltips, bypass the window manager and
            // are not reported.
            if (!map->override_redirect && onMapped)
                onMapped();
        }
        free(event);
    }
}

// Leaves the address empty when pulseaudio is absent or does not come up. A rateHz of 0 or less
// keeps the sink's default rate; 48000 appends " rate=48000" to the module's arguments.
SilentSound::SilentSound(const QProcessEnvironment& env, int rateHz)
{
    const QString pulse = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (pulse.isEmpty())
        return;
    QString sink = QStringLiteral("--load=module-null-sink sink_name=silent");
    if (rateHz > 0)
        sink += QStringLiteral(" rate=%1").arg(rateHz);
    m_server.setProcessEnvironment(env);
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.start(pulse, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                           QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-level=error"), sink,
                           QStringLiteral("--load=module-native-protocol-unix")});
    if (!m_server.waitForStarted(5000))
        return;
    // Its socket appears once it serves.
    const QString socket = env.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/pulse/native");
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(socket) && waited.elapsed() < 10000 && m_server.state() == QProcess::Running)
        m_server.waitForFinished(50);
    if (QFile::exists(socket))
        m_address = QStringLiteral("unix:") + socket;
}

SilentSound::~SilentSound()
{
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(5000))
            m_server.kill();
    }
}

bool SilentSound::installed()
{
    return !QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty();
}

QString startServer(QProcess& server, const QString& dataDir, int tracks, const QStringList& more)
{
    server.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/standin-server"));
    // Port 0 lets the system choose a free port, so the address has to be read back from the
    // server's output.
    server.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--demo"),
                                    QStringLiteral("--data-dir"), dataDir, QStringLiteral("--tracks"),
                                    QString::number(tracks)}
                        + more);
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.start();
    if (!server.waitForStarted(5000))
        return {};
    const QRegularExpression address(QStringLiteral("server at (http://127\\.0\\.0\\.1:[0-9]+)"));
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000 && server.state() == QProcess::Running) {
        server.waitForReadyRead(200);
        output += server.readAllStandardOutput();
        const QRegularExpressionMatch match = address.match(QString::fromUtf8(output));
        if (match.hasMatch())
            return match.captured(1);
    }
    return {};
}

// Returns false with a message on stderr if either the bus or the server fails; the bus comes
// first, so no server is started without one.
bool RoundServer::start(int tracks, const QStringList& more)
{
    if (const QString error = bus.start(); !error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    url = startServer(server, data.path(), tracks, more);
    if (url.isEmpty())
        std::fprintf(stderr, "the stand-in server did not start (build the standin-server target)\n");
    return !url.isEmpty();
}

RoundServer::~RoundServer()
{
    // Runs before the members are destroyed, so the server has its data folder while it shuts
    // down.
    if (server.state() != QProcess::NotRunning) {
        server.terminate();
        server.waitForFinished(5000);
    }
}

QProcessEnvironment programEnvironment(const QString& home, const QString& runtime, const QByteArray& display,
                                       const QString& busAddress)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Inherited values here would lead the program to the user's own desktop, settings or sound
    // server; with the XDG folders unset, their defaults fall under the HOME given below.
    for (const char* name : {"WAYLAND_DISPLAY", "XAUTHORITY", "QT_MESSAGE_PATTERN", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                             "XDG_CACHE_HOME", "XDG_STATE_HOME", "QT_QUICK_CONTROLS_STYLE", "PULSE_SERVER"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("velorune.startup.debug=true"));
    // An empty busAddress still replaces the inherited one, with a socket path inside the runtime
    // folder: for /tmp/r it is unix:path=/tmp/r/no-bus.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               busAddress.isEmpty() ? QStringLiteral("unix:path=%1/no-bus").arg(runtime) : busAddress);
    return env;
}

// Sets mode 0700, the owner-only access that the XDG rules require of a runtime folder.
void makePrivate(const QString& folder)
{
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace velorune::bench
