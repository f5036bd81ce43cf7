/*
 * Finds the process's own TCP connections by their endpoints and acts on the raw sockets: shutting
 * them down, making their close abortive, or writing bytes to them. The public functions go
 * through one walk over the open descriptors, which keeps connected sockets on the given local
 * port, and three of them then narrow it to a single peer. No descriptor is closed here; that
 * stays with the code that owns it.
 */
#include "connection_sockets.h"

#include <QDir>
#include <QList>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velorune::standin {
namespace {

struct Endpoint {
    QString address;
    int port = -1;
};

// Ports are converted from network to host order so that they compare with plain numbers. Other
// families, such as Unix sockets, give nothing and are skipped.
std::optional<Endpoint> endpointOf(const sockaddr_storage& storage)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        return Endpoint{QString::fromLatin1(text), ntohs(in->sin_port)};
    }
    if (storage.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        return Endpoint{QString::fromLatin1(text), ntohs(in6->sin6_port)};
    }
    return std::nullopt;
}

QList<int> openDescriptors()
{
    QList<int> descriptors;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    if (fds.exists()) {
        // QDir::System is needed because the entries of sockets are links to targets that don't
        // exist as files, which QDir otherwise leaves out.
        for (const QString& name : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
            bool ok = false;
            const int fd = name.toInt(&ok);
            if (ok)
                descriptors.append(fd);
        }
        return descriptors;
    }
    // Without /proc these are only candidate numbers, at most 0 to 4095; those that aren't open
    // fail getsockname later.
    const long limit = std::min(::sysconf(_SC_OPEN_MAX), 4096L);
    for (int fd = 0; fd < limit; ++fd)
        descriptors.append(fd);
    return descriptors;
}

// Calls visit(fd, peer) for each connected socket whose local port is localPort.
template <typename Visit>
void forEachConnection(quint16 localPort, Visit visit)
{
    for (const int fd : openDescriptors()) {
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
            continue;
        const auto localEndpoint = endpointOf(local);
        if (!localEndpoint || localEndpoint->port != localPort)
            continue;
        sockaddr_storage peer{};
        // getsockname has overwritten the length, so it must be reset to the full buffer size.
        length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
            continue;   // the listening socket
        if (const auto peerEndpoint = endpointOf(peer))
            visit(fd, *peerEndpoint);
    }
}

// An IPv4 peer on an IPv6 socket is written with the "::ffff:" prefix; removing it lets both
// spellings match.
bool sameAddress(const QString& a, const QString& b)
{
    const QLatin1String mapped("::ffff:");
    const QString left = a.startsWith(mapped) ? a.mid(mapped.size()) : a;
    const QString right = b.startsWith(mapped) ? b.mid(mapped.size()) : b;
    return left == right;
}

} // namespace

bool shutdownConnection(quint16 localPort, const QString& peerAddress, int peerPort)
{
    bool found = false;
    forEachConnection(localPort, [&](int fd, const Endpoint& peer) {
        // The call stands before "|| found" so that it runs for every match and a later failure
        // doesn't erase an earlier success.
        if (peer.port == peerPort && sameAddress(peer.address, peerAddress))
            found = ::shutdown(fd, SHUT_RDWR) == 0 || found;
    });
    return found;
}

bool resetOnClose(quint16 localPort, const QString& peerAddress, int peerPort)
{
    bool found = false;
    forEachConnection(localPort, [&](int fd, const Endpoint& peer) {
        if (peer.port != peerPort || !sameAddress(peer.address, peerAddress))
            return;
        // Lingering switched on with a time of zero makes the later close send a reset and discard
        // unsent data. Nothing happens to the connection until then.
        const linger abortive{1, 0};
        found = ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive) == 0 || found;
    });
    return found;
}

bool writeToConnection(quint16 localPort, const QString& peerAddress, int peerPort, const QByteArray& bytes)
{
    bool written = false;
    forEachConnection(localPort, [&](int fd, const Endpoint& peer) {
        if (written || peer.port != peerPort || !sameAddress(peer.address, peerAddress))
            return;
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // could end the process. A partial write counts as failure, although some bytes went out.
        written = ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    });
    return written;
}

// Counts the successful shutdowns. The listening socket has no peer, so the walk skips it and it
// stays open.
int shutdownConnections(quint16 localPort)
{
    int count = 0;
    forEachConnection(localPort, [&](int fd, const Endpoint&) {
        if (::shutdown(fd, SHUT_RDWR) == 0)
            ++count;
    });
    return count;
}

} // namespace velorune::standin
