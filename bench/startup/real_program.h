#pragma once

// What the benchmarks that run the real program share: an X server of their
// own, a silent sound server, the stand-in server in its own process with a
// private session bus, the environment the player starts in, and the
// machine's figures printed beside the results.

#include "support/private_session_bus.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

struct xcb_connection_t;
class QSocketNotifier;

namespace velorune::bench {

// The middle value (the mean of the two middle ones for an even count); -1 for none.
double median(QList<double> values);
// The first three fields of /proc/loadavg.
QString loadAverage();
// The CPUs this process may run on; -1 when unknown.
int pinnedCpus();

// An X server of the benchmark's own, and a connection to it that hears of
// every top-level window being mapped.
class Display {
public:
    Display() = default;
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;
    ~Display();

    // Empty on success, else what went wrong.
    QString start();
    QByteArray name() const { return m_name; }

    // Called with each ordinary top-level window that is mapped.
    std::function<void()> onMapped;
    void drain();

private:
    QProcess m_xvfb;
    QByteArray m_name;
    xcb_connection_t* m_connection = nullptr;
    QSocketNotifier* m_notifier = nullptr;
};

// A PulseAudio server with only a null sink ("silent"), serving in the
// runtime folder of the environment given (where the player's libpulse
// looks); nothing when PulseAudio is not installed (the player then has no
// sound server to play into, and libmpv plays without one).
class SilentSound {
public:
    // rateHz: the sink's rate; 0 keeps the server's default.
    explicit SilentSound(const QProcessEnvironment& env, int rateHz = 0);
    SilentSound(const SilentSound&) = delete;
    SilentSound& operator=(const SilentSound&) = delete;
    ~SilentSound();

    static bool installed();
    bool isRunning() const { return m_server.state() == QProcess::Running && !m_address.isEmpty(); }
    // "unix:<socket>": PULSE_SERVER for other clients (parec, the mpv program).
    QString address() const { return m_address; }

private:
    QProcess m_server;
    QString m_address;
};

// The stand-in server with a library of `tracks`, on a free loopback port;
// its address, or empty when it did not start.
QString startServer(QProcess& server, const QString& dataDir, int tracks, const QStringList& more = {});

// What a round with a server runs in: a private session bus and the
// stand-in server (its own process) over a temporary folder.
struct RoundServer {
    RoundServer() = default;
    RoundServer(const RoundServer&) = delete;
    RoundServer& operator=(const RoundServer&) = delete;
    ~RoundServer();

    bool start(int tracks, const QStringList& more = {});

    velorune::testing::PrivateSessionBus bus;
    QTemporaryDir data;
    QProcess server;
    QString url;
};

// The environment the program starts in: a fresh home and runtime folder,
// the X server, and the bus (none: an address where nothing listens, so
// nothing starts one either); the user's desktop settings left out.
QProcessEnvironment programEnvironment(const QString& home, const QString& runtime, const QByteArray& display,
                                       const QString& busAddress);

// A runtime folder only its owner may enter, as XDG_RUNTIME_DIR must be.
void makePrivate(const QString& folder);

} // namespace velorune::bench
