#include "host/platform/single_instance.h"

#include "host/host_log.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace velorune::host {
namespace {

const QString kLockName = QStringLiteral("Velorune.Player.lock");
const QString kSocketName = QStringLiteral("Velorune.Player.socket");
const QByteArray kActivate = QByteArrayLiteral("activate\n");
// Anything longer than the one request is not ours.
constexpr qint64 kMaxRequest = 64;

// One request over a plain socket: a second start runs before (and instead
// of) any Qt application object.
bool sendActivation(const QByteArray& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool delivered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        qsizetype sent = 0;
        while (sent < kActivate.size()) {
            const ssize_t n = ::send(fd, kActivate.constData() + sent, size_t(kActivate.size() - sent), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            sent += n;
        }
        delivered = sent == kActivate.size();
    }
    ::close(fd);
    return delivered;
}

} // namespace

SingleInstance::SingleInstance(QString directory, QObject* parent)
    : QObject(parent)
    , m_directory(std::move(directory))
{
    // Qt insists on a runtime directory owned by the user with mode 0700 and
    // falls back to a private one of its own otherwise.
    if (m_directory.isEmpty())
        m_directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
    if (m_lock)
        m_lock->unlock();
}

QString SingleInstance::lockPath() const
{
    return m_directory.isEmpty() ? QString() : QDir(m_directory).filePath(kLockName);
}

QString SingleInstance::socketPath() const
{
    return m_directory.isEmpty() ? QString() : QDir(m_directory).filePath(kSocketName);
}

SingleInstance::Role SingleInstance::acquire()
{
    if (m_directory.isEmpty()) {
        qCCritical(lcHost) << "there is no runtime directory for the single-instance lock";
        return Role::Failed;
    }
    m_lock = std::make_unique<QLockFile>(lockPath());
    // Only a lock whose process is gone is stale, however old it is.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0))
        return Role::Primary;
    if (m_lock->error() == QLockFile::LockFailedError)
        return Role::Secondary;
    qCCritical(lcHost).noquote() << "the single-instance lock" << lockPath() << "cannot be taken";
    return Role::Failed;
}

bool SingleInstance::askRunningToActivate(int attempts, std::chrono::milliseconds interval)
{
    const QByteArray path = QFile::encodeName(socketPath());
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (sendActivation(path))
            return true;
        // The running player may still be starting.
        if (attempt < attempts)
            QThread::msleep(std::max<qint64>(0, interval.count()));
    }
    return false;
}

void SingleInstance::setRequestLimits(std::chrono::milliseconds timeout, int maxOpen)
{
    m_requestTimeout = timeout;
    m_maxOpenRequests = std::max(1, maxOpen);
}

bool SingleInstance::listen()
{
    if (!m_lock || !m_lock->isLocked())
        return false;
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        m_server->setMaxPendingConnections(m_maxOpenRequests);
        connect(m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* socket = m_server->nextPendingConnection())
                serve(socket);
        });
    }
    if (m_server->isListening())
        return true;
    // We hold the lock, so a socket file left here is a crashed player's.
    QLocalServer::removeServer(socketPath());
    if (!m_server->listen(socketPath())) {
        qCWarning(lcHost).noquote() << "later starts cannot reach this player:" << m_server->errorString();
        return false;
    }
    return true;
}

void SingleInstance::serve(QLocalSocket* socket)
{
    if (m_openRequests >= m_maxOpenRequests) {
        qCDebug(lcHost) << "too many open requests from later starts: one dropped";
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++m_openRequests;
    connect(socket, &QObject::destroyed, this, [this] { --m_openRequests; });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A later start has its line ready before it connects.
    QTimer::singleShot(m_requestTimeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        const QByteArray pending = socket->peek(kMaxRequest + 1);
        if (pending.size() < kActivate.size() && !pending.contains('\n'))
            return;  // wait for the rest of the line
        socket->readAll();
        if (pending == kActivate)
            Q_EMIT activationRequested();
        socket->disconnectFromServer();
    });
}

} // namespace velorune::host
