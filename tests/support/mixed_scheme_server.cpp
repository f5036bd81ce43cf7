/*
 * Listens on one loopback port and decides for each connection, from its first byte, whether to
 * speak TLS or plain HTTP. The listening server hands each raw descriptor to State::serve, which
 * wraps it in a socket able to do either, records the request, answers it and closes. All of this
 * runs from the event loop, so a client in the same thread must let the loop turn. start() also
 * changes the process-wide TLS defaults, which the destructor puts back.
 */
#include "support/mixed_scheme_server.h"

#include "support/self_signed_certificate.h"

#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>

#include <functional>

namespace velorune::testing {

namespace {

// Passes the descriptor on instead of making a QTcpSocket, as serve() needs a QSslSocket to be
// able to switch to TLS. The accept function must be set before listening, since calling an empty
// one throws.
class SniffingServer final : public QTcpServer {
public:
    std::function<void(qintptr)> accept;

protected:
    void incomingConnection(qintptr handle) override { accept(handle); }
};

} // namespace

struct MixedSchemeServer::State {
    SniffingServer server;
    // Copied when the state is made, before start() adds its certificate, so the destructor has
    // the earlier defaults to restore.
    QSslConfiguration trustedBefore = QSslConfiguration::defaultConfiguration();
    QSslCertificate certificate;
    QSslKey key;
    QList<Request> requests;

    void serve(qintptr handle)
    {
        auto* socket = new QSslSocket(&server);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(certificate);
        socket->setPrivateKey(key);
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QSslSocket::sslErrors, socket, [socket] { socket->ignoreSslErrors(); });
        // Shared between calls of the readyRead handler, because a request's head may come in
        // several pieces. The handler's copies keep both values alive as long as the connection.
        auto head = std::make_shared<QByteArray>();
        auto decided = std::make_shared<bool>(false);
        QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, head, decided] {
            if (!*decided) {
                char first = 0;
                // Peeking leaves the byte in the buffer, where the TLS handshake or the HTTP
                // parsing below still needs it.
                if (socket->peek(&first, 1) != 1)
                    return;
                *decided = true;
                // A TLS record of a handshake opens with 0x16.
                if (first == 0x16) {
                    // From here the socket handles the handshake itself. The handler runs again
                    // once decrypted data is there, and by then the choice is made.
                    socket->startServerEncryption();
                    return;
                }
            }
            *head += socket->readAll();
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> lines = head->first(end).split('\n');
            Request request;
            request.secure = socket->isEncrypted();
            const QList<QByteArray> words = lines.first().trimmed().split(' ');
            // "GET /a?b=1 HTTP/1.1" gives "/a?b=1"; a line with no second word gives an empty
            // path, not an access out of range.
            request.path = words.value(1);
            for (const QByteArray& line : lines.mid(1)) {
                const qsizetype colon = line.indexOf(':');
                // Lines without a name before the colon are dropped, and a repeated header keeps
                // its last value.
                if (colon > 0)
                    request.headers.insert(line.first(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
            }
            requests.append(request);
            head->clear();
            if (request.secure) {
                // The path alone: a token in the query is not handed on.
                const QByteArray path = request.path.split('?').constFirst();
                socket->write("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + QByteArray::number(server.serverPort())
                              + path + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            } else {
                socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            }
            // Closes only after the pending answer is written; the disconnected signal then
            // deletes the socket.
            socket->disconnectFromHost();
        });
    }
};

MixedSchemeServer::MixedSchemeServer()
    : d(std::make_unique<State>())
{
    d->server.accept = [state = d.get()](qintptr handle) { state->serve(handle); };
}

MixedSchemeServer::~MixedSchemeServer()
{
    QSslConfiguration::setDefaultConfiguration(d->trustedBefore);
}

QString MixedSchemeServer::start()
{
    if (!QSslSocket::supportsSsl())
        return QStringLiteral("no TLS backend");
    if (!makeSelfSignedCertificate(&d->certificate, &d->key))
        return QStringLiteral("no certificate");
    // A QSslSocket takes the default configuration when it is constructed, so client sockets made
    // before this point do not trust the certificate.
    QSslConfiguration trusting = d->trustedBefore;
    trusting.addCaCertificate(d->certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // bounded(12000) gives 0 to 11999, so ports run from 20000 to 31999. A port already taken
        // costs one attempt, and after 100 the last error is returned.
        if (d->server.listen(QHostAddress::LocalHost, quint16(20000 + QRandomGenerator::global()->bounded(12000))))
            return {};
    }
    return d->server.errorString();
}

quint16 MixedSchemeServer::port() const
{
    return d->server.serverPort();
}

QString MixedSchemeServer::httpsUrl(const QString& path) const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(port()) + path;
}

QList<MixedSchemeServer::Request> MixedSchemeServer::requests() const
{
    return d->requests;
}

QByteArray MixedSchemeServer::certificatePem() const
{
    return d->certificate.toPem();
}

QList<MixedSchemeServer::Request> MixedSchemeServer::plainRequests() const
{
    QList<Request> plain;
    for (const Request& request : d->requests) {
        if (!request.secure)
            plain.append(request);
    }
    return plain;
}

} // namespace velorune::testing
