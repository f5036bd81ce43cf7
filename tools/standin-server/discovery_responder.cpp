/*
 * Answers service discovery over UDP on the loopback address. start() opens up to two sockets and
 * a wake pipe and hands them to one thread, which polls them, lets ssdpAnswerTo() or
 * probeAnswerTo() decide on each datagram, records it and sends the answer back to its sender.
 * stop() writes to the pipe, joins the thread and only then closes the descriptors. The
 * announcement is fixed while the thread runs; the datagram log is shared with callers under a
 * mutex, and the port numbers are atomics. start() and stop() do not lock against each other, so
 * they have to be called one at a time.
 */
#include "discovery_responder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace velorune::standin {
namespace {

// All of these are compared exactly, case included; the double quotes are part of the MAN value.
const QString kSearchLine = QStringLiteral("M-SEARCH * HTTP/1.1");
const QString kSearchTarget = QStringLiteral("urn:velorune:service:music:1");
const QString kDiscoverMan = QStringLiteral("\"ssdp:discover\"");
const QByteArray kProbeText = QByteArrayLiteral("VELORUNE_DISCOVER/1");

// The largest datagram UDP carries.
constexpr size_t kMaxDatagram = 65536;

// Resets the caller's variable to -1, so closing twice does nothing and cannot hit a descriptor
// number that has since been reused.
void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

// On success the caller owns the returned descriptor and has to close it. *bound is written only
// then. error must point to a string, as the failure paths write to it unconditionally.
int openLoopbackUdp(int requested, quint16* bound, const char* what, QString* error, const char* loopbackAddress)
{
    // Checked before the cast to quint16 below, which would quietly turn 70000 into 4464.
    if (requested != anyFreeUdpPort && (requested < 1 || requested > 65535)) {
        *error = QStringLiteral("invalid %1 port %2").arg(QLatin1String(what)).arg(requested);
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = QStringLiteral("cannot open a UDP socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Loopback only (127.0.0.0/8): nothing here ever listens elsewhere.
    if (::inet_pton(AF_INET, loopbackAddress, &address.sin_addr) != 1 || (ntohl(address.sin_addr.s_addr) >> 24) != 127) {
        *error = QStringLiteral("%1 is no loopback address").arg(QLatin1String(loopbackAddress));
        ::close(fd);
        return -1;
    }
    // Port 0 leaves the choice to the kernel; getsockname() then overwrites address with the port
    // really bound, which is what *bound reports.
    address.sin_port = htons(requested == anyFreeUdpPort ? 0 : quint16(requested));
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        *error = QStringLiteral("cannot listen for %1 on %4:%2: %3")
                     .arg(QLatin1String(what))
                     .arg(requested == anyFreeUdpPort ? 0 : requested)
                     .arg(QString::fromLocal8Bit(std::strerror(errno)), QLatin1String(loopbackAddress));
        ::close(fd);
        return -1;
    }
    *bound = ntohs(address.sin_port);
    return fd;
}

// Answers only when the request line, MAN and ST all match. The function touches no shared state,
// so it can be called without the responder.
std::optional<QByteArray> ssdpAnswerTo(const QByteArray& datagram, const DiscoveryAnnouncement& announcement)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    const QStringList lines = QString::fromUtf8(datagram).split(lineBreak);
    if (lines.isEmpty() || lines.first() != kSearchLine)
        return std::nullopt;
    QMap<QString, QString> headers;
    for (const QString& line : lines.mid(1)) {
        // Splits at the first colon only, so a value with a port in it stays whole. Lines without
        // a name are skipped, names are compared in lower case, and of a repeated header the last
        // one counts.
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0)
            headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    // A missing header reads as an empty string and so fails the comparison as well.
    if (headers.value(QStringLiteral("man")) != kDiscoverMan || headers.value(QStringLiteral("st")) != kSearchTarget)
        return std::nullopt;

    const QString answer = QStringLiteral("HTTP/1.1 200 OK\r\n")
        + QStringLiteral("CACHE-CONTROL: max-age=1800\r\n")
        + QStringLiteral("EXT:\r\n")
        + QStringLiteral("LOCATION: %1\r\n").arg(announcement.baseUrl)
        + QStringLiteral("SERVER: %1\r\n").arg(announcement.name)
        + QStringLiteral("ST: %1\r\n").arg(kSearchTarget)
        + QStringLiteral("x-velorune-port: %1\r\n").arg(announcement.port)
        + QStringLiteral("\r\n");
    return answer.toUtf8();
}

// The datagram has to be the probe text and nothing more; even a trailing newline leaves it
// unanswered.
std::optional<QByteArray> probeAnswerTo(const QByteArray& datagram, const DiscoveryAnnouncement& announcement)
{
    if (datagram != kProbeText)
        return std::nullopt;
    const QJsonObject answer{
        {QStringLiteral("service"), QStringLiteral("velorune")},
        {QStringLiteral("url"), announcement.baseUrl},
        {QStringLiteral("port"), int(announcement.port)},
        {QStringLiteral("name"), announcement.name},
    };
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

struct DiscoveryResponder::Private {
    DiscoveryAnnouncement announcement;     // fixed while the thread runs
    int ssdpFd = -1;
    int probeFd = -1;
    int wakeRead = -1;                       // a byte here ends the thread
    int wakeWrite = -1;
    std::thread thread;
    std::atomic<quint16> ssdpPort{0};
    std::atomic<quint16> probePort{0};

    mutable std::mutex logMutex;
    QList<DiscoveryDatagram> log;

    void run();
    void serve(int fd, DiscoveryChannel channel);
    void closeSockets();
};

void DiscoveryResponder::Private::run()
{
    QList<pollfd> watched{{wakeRead, POLLIN, 0}};
    // Runs parallel to watched: entry i belongs to the descriptor at i. Index 0 is the wake pipe
    // and needs a filler to keep the two lists aligned.
    QList<DiscoveryChannel> channels{DiscoveryChannel::ssdp};   // unused for the wake pipe
    if (ssdpFd >= 0) {
        watched.append({ssdpFd, POLLIN, 0});
        channels.append(DiscoveryChannel::ssdp);
    }
    if (probeFd >= 0) {
        watched.append({probeFd, POLLIN, 0});
        channels.append(DiscoveryChannel::probe);
    }
    for (;;) {
        // Waits without a timeout, so apart from an error only the wake pipe ends the loop. A
        // signal merely restarts the wait.
        if (::poll(watched.data(), nfds_t(watched.size()), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at before the sockets: once a stop is asked for, datagrams still queued are left
        // unread.
        if (watched.at(0).revents != 0)
            return;
        for (qsizetype i = 1; i < watched.size(); ++i) {
            if (watched.at(i).revents & POLLIN)
                serve(watched.at(i).fd, channels.at(i));
        }
    }
}

void DiscoveryResponder::Private::serve(int fd, DiscoveryChannel channel)
{
    QByteArray buffer(kMaxDatagram, Qt::Uninitialized);
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    // poll() can report a socket as readable and the datagram still turn out to be gone. A
    // blocking read would then hang here, and stop() would wait for this thread for ever.
    const ssize_t received = ::recvfrom(fd, buffer.data(), size_t(buffer.size()), MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (received < 0)
        return;
    // Cut to the bytes received. An empty datagram is valid too: it is recorded and goes
    // unanswered.
    buffer.truncate(received);

    const std::optional<QByteArray> answer = channel == DiscoveryChannel::ssdp ? ssdpAnswerTo(buffer, announcement)
                                                                               : probeAnswerTo(buffer, announcement);
    // Recorded first, so a client that got the answer finds the datagram in the log.
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
    {
        // Held for the append only, so a reader of the log does not wait for the send.
        std::scoped_lock lock(logMutex);
        log.append({.channel = channel,
                    .bytes = buffer,
                    .senderAddress = QString::fromLatin1(text),
                    .senderPort = ntohs(sender.sin_port),
                    .answered = answer.has_value()});
    }
    if (answer) {
        ::sendto(fd, answer->constData(), size_t(answer->size()), 0, reinterpret_cast<const sockaddr*>(&sender),
                 senderLength);
    }
}

void DiscoveryResponder::Private::closeSockets()
{
    closeFd(ssdpFd);
    closeFd(probeFd);
    closeFd(wakeRead);
    closeFd(wakeWrite);
}

DiscoveryResponder::DiscoveryResponder()
    : d(std::make_unique<Private>())
{
}

DiscoveryResponder::~DiscoveryResponder()
{
    // The thread uses Private through a raw pointer, so it has to be joined before that is
    // destroyed.
    stop();
}

bool DiscoveryResponder::start(const DiscoveryAnnouncement& announcement, int ssdpPort, int probePort,
                               QString* error)
{
    // A second start() replaces the first; the recorded datagrams are kept.
    stop();
    QString failure;
    // Undoes a half-finished start: if the probe port is taken, the SSDP socket already opened is
    // closed again.
    const auto fail = [&] {
        d->closeSockets();
        d->ssdpPort = 0;
        d->probePort = 0;
        if (error)
            *error = failure;
        return false;
    };
    // Written before the thread exists, so the thread can read it without a lock.
    d->announcement = announcement;
    quint16 bound = 0;
    if (ssdpPort != 0) {
        d->ssdpFd = openLoopbackUdp(ssdpPort, &bound, "SSDP", &failure);
        if (d->ssdpFd < 0)
            return fail();
        d->ssdpPort = bound;
    }
    if (probePort != 0) {
        d->probeFd = openLoopbackUdp(probePort, &bound, "discovery probe", &failure);
        if (d->probeFd < 0)
            return fail();
        d->probePort = bound;
    }
    // With both responders off there is nothing to poll; that counts as success, without a pipe or
    // a thread.
    if (d->ssdpFd < 0 && d->probeFd < 0)
        return true;

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        failure = QStringLiteral("cannot create a pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return fail();
    }
    d->wakeRead = pipeFds[0];
    d->wakeWrite = pipeFds[1];
    d->thread = std::thread([p = d.get()] { p->run(); });
    return true;
}

void DiscoveryResponder::stop()
{
    if (d->thread.joinable()) {
        const char wake = 1;
        // Repeated when a signal interrupts it; without the byte the join below would not return.
        while (::write(d->wakeWrite, &wake, 1) < 0 && errno == EINTR) {
        }
        d->thread.join();
    }
    // Only after the join, as the thread still polls these descriptors until then. Sockets without
    // a thread, left by a failed start, are closed here too.
    d->closeSockets();
}

quint16 DiscoveryResponder::ssdpPort() const
{
    return d->ssdpPort;
}

quint16 DiscoveryResponder::probePort() const
{
    return d->probePort;
}

QList<DiscoveryDatagram> DiscoveryResponder::datagrams() const
{
    // Returns a copy, so the caller can go through it while the thread goes on adding.
    std::scoped_lock lock(d->logMutex);
    return d->log;
}

void DiscoveryResponder::clearDatagrams()
{
    std::scoped_lock lock(d->logMutex);
    d->log.clear();
}

} // namespace velorune::standin
