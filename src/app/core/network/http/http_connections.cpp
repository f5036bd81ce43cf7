#include "core/network/http/http_connections.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <chrono>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/socket.h>
#endif

namespace velorune::detail {

namespace {

// Connections kept per origin, as many as may be in use at once.
constexpr int kKeptPerOrigin = 6;
// A kept connection unused this long is closed (servers close theirs after
// some seconds to minutes; one closed meanwhile costs a second attempt).
constexpr std::chrono::seconds kKeptFor{30};

} // namespace

QString httpOriginKey(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme + QLatin1String("://") + url.host().toLower() + QLatin1Char(':')
        + QString::number(url.port(scheme == QLatin1String("https") ? 443 : 80));
}

HttpConnections::HttpConnections() = default;

HttpConnections::~HttpConnections()
{
    closeAll();
}

QAbstractSocket* HttpConnections::create(const QUrl& url)
{
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return new QTcpSocket;
    auto* socket = new QSslSocket;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
    socket->setSslConfiguration(configuration);
    return socket;
}

void HttpConnections::connectTo(QAbstractSocket* socket, const QUrl& url)
{
    const bool secure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const auto port = quint16(url.port(secure ? 443 : 80));
    if (auto* tls = qobject_cast<QSslSocket*>(socket))
        tls->connectToHostEncrypted(url.host(), port);
    else
        socket->connectToHost(url.host(), port);
}

void HttpConnections::discard(QAbstractSocket* socket)
{
    if (!socket)
        return;
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
}

bool HttpConnections::isIdle(QAbstractSocket* socket)
{
    if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesAvailable() > 0)
        return false;
    if (const auto* tls = qobject_cast<QSslSocket*>(socket); tls && tls->encryptedBytesAvailable() > 0)
        return false;
#ifdef Q_OS_UNIX
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor < 0)
        return false;
    char byte = 0;
    // A byte waiting, or 0 for the server's end of the connection.
    if (::recv(int(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0)
        return false;
    return errno == EAGAIN || errno == EWOULDBLOCK;
#else
    return true;
#endif
}

QAbstractSocket* HttpConnections::takeKept(const QUrl& url)
{
    const auto found = m_kept.find(httpOriginKey(url));
    if (found == m_kept.end())
        return nullptr;
    QList<Kept>& kept = found.value();
    while (!kept.isEmpty()) {
        // The most recently used one: the least likely to have been closed.
        const Kept last = kept.takeLast();
        delete last.timer;
        last.socket->disconnect(this);
        if (isIdle(last.socket)) {
            if (kept.isEmpty())
                m_kept.erase(found);
            return last.socket;
        }
        discard(last.socket);
    }
    m_kept.erase(found);
    return nullptr;
}

void HttpConnections::keep(const QUrl& url, QAbstractSocket* socket)
{
    if (!socket)
        return;
    socket->disconnect();
    if (m_closed || !isIdle(socket)) {
        discard(socket);
        return;
    }
    QList<Kept>& kept = m_kept[httpOriginKey(url)];
    if (kept.size() >= kKeptPerOrigin) {
        const Kept oldest = kept.takeFirst();
        delete oldest.timer;
        discard(oldest.socket);
    }
    // Whatever a kept connection does (data, a close, an error) ends it.
    connect(socket, &QAbstractSocket::readyRead, this, [this, socket] { drop(socket); });
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { drop(socket); });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] { drop(socket); });
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, socket] { drop(socket); });
    timer->start(kKeptFor);
    kept.append({socket, timer});
}

void HttpConnections::drop(QAbstractSocket* socket)
{
    for (auto origin = m_kept.begin(); origin != m_kept.end(); ++origin) {
        QList<Kept>& kept = origin.value();
        for (qsizetype i = 0; i < kept.size(); ++i) {
            if (kept.at(i).socket != socket)
                continue;
            // Not deleted here: this may run inside the socket's or the timer's signal.
            kept.at(i).timer->deleteLater();
            kept.removeAt(i);
            if (kept.isEmpty())
                m_kept.erase(origin);
            discard(socket);
            return;
        }
    }
}

void HttpConnections::closeAll()
{
    m_closed = true;
    const auto kept = std::exchange(m_kept, {});
    for (const QList<Kept>& origin : kept) {
        for (const Kept& entry : origin) {
            delete entry.timer;
            discard(entry.socket);
        }
    }
}

} // namespace velorune::detail
