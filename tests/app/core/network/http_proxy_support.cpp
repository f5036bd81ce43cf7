/*
 * Local servers and process-wide settings for tests of proxied traffic. The proxy listens on
 * loopback, buffers each client's bytes until a whole request or handshake step has arrived,
 * records it, and then refuses it, answers it, streams without end, or joins the client to a
 * routed loopback port. HTTP and SOCKS clients are parsed apart but end in the same tunnel code. A
 * scripted proxy factory decides which proxy Qt is told to use and logs what it was asked, under a
 * mutex. The TLS origin makes its own certificate and adds it to the default trust until it is
 * destroyed.
 */
#include "http_proxy_support.h"

#include "support/self_signed_certificate.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>
#include <QtEndian>

#include <optional>

namespace velorune::testing {

namespace {

// Size of one chunk in the refusal that never ends. Four times this, 65536 bytes, is also the
// level up to which writeWithoutEnd() fills a socket.
constexpr qint64 kStubRefusalChunk = 16 * 1024;

struct StubRequestHead {
    QByteArray method;
    QByteArray target;
    // Names are in lower case and values trimmed, so look fields up in lower case. A repeated
    // field keeps its last value.
    QMap<QByteArray, QByteArray> headers;
};

// The head at the start of `buffer` once it is whole; its length in `size`.
std::optional<StubRequestHead> takeStubRequestHead(const QByteArray& buffer, qsizetype* size)
{
    // Nothing is taken out of the buffer here: the caller removes `size` bytes itself. For "GET /
    // HTTP/1.1" and a blank line, `end` is 14 and `size` becomes 18. While the head is incomplete
    // `size` is left untouched.
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return std::nullopt;
    // Splitting at the line feed leaves a carriage return on each line, which the trimming below
    // takes off.
    const QList<QByteArray> lines = buffer.first(end).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    StubRequestHead head;
    // value() gives an empty array for a missing part, so a malformed first line yields empty
    // fields where at() would be out of range.
    head.method = requestLine.value(0);
    head.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Only the first colon separates, so a value such as "localhost:80" stays whole. Lines
        // without a name before the colon are skipped.
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0)
            head.headers.insert(lines.at(i).first(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
    }
    *size = end + 4;
    return head;
}

// Bytes from each side go to the other; either end closing closes both.
void spliceSockets(QTcpSocket* a, QTcpSocket* b)
{
    // The context object is the socket being written to, so each link disappears when that socket
    // is deleted.
    QObject::connect(a, &QTcpSocket::readyRead, b, [a, b] { b->write(a->readAll()); });
    QObject::connect(b, &QTcpSocket::readyRead, a, [a, b] { a->write(b->readAll()); });
    // disconnectFromHost() lets queued bytes go out before it closes, so the last data of one side
    // still reaches the other.
    QObject::connect(a, &QTcpSocket::disconnected, b, &QTcpSocket::disconnectFromHost);
    QObject::connect(b, &QTcpSocket::disconnected, a, &QTcpSocket::disconnectFromHost);
    // Bytes that arrived before the sockets were joined have already had their readyRead and would
    // otherwise lie here until more came.
    if (a->bytesAvailable() > 0)
        b->write(a->readAll());
}

} // namespace

StubProxy::StubProxy(QByteArray name, Kind kind) : m_name(std::move(name)), m_kind(kind)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // The number identifies the connection in the recorded requests and is what
            // writeToClient() takes.
            const int connection = ++m_connections;
            m_clients.insert(connection, socket);
            if (m_kind == Kind::socks)
                serveSocks(socket, connection);
            else
                serveHttp(socket, connection);
        }
    });
    // No port is given, so the system picks a free one; port() tells which.
    m_server.listen(QHostAddress::LocalHost);
}

StubProxy::~StubProxy() = default;

quint16 StubProxy::port() const
{
    return m_server.serverPort();
}

// Gives the settings that lead a client to this stub, with the proxy type matching the protocol it
// serves.
QNetworkProxy StubProxy::proxy(const QString& user, const QString& password) const
{
    return QNetworkProxy(m_kind == Kind::socks ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy,
                         QStringLiteral("127.0.0.1"), port(), user, password);
}

// `target` is "host:port" exactly as the proxy works it out from the request, for example
// "example.test:80" for a plain URL without a port. The connection then goes to `port` on
// loopback, whatever the host name, so no name is ever looked up.
void StubProxy::route(const QByteArray& target, quint16 port)
{
    m_routes.insert(target, port);
}

// Affects serveHttp() only. CONNECT gets an empty 407, while other requests that are not forwarded
// get a 407 whose body has no end. Either way the connection is not read for further requests,
// unlike with challenge().
void StubProxy::askForSignIn()
{
    m_asksForSignIn = true;
}

// Pushes bytes to one client outside the normal answers. Gives false for an unknown connection or
// when not all bytes were accepted.
bool StubProxy::writeToClient(int connection, const QByteArray& bytes)
{
    QTcpSocket* socket = m_clients.value(connection);
    if (!socket)
        return false;
    // Not held back for the client's acknowledgement of what went before.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (socket->write(bytes) != bytes.size())
        return false;
    // flush() is true only if it could hand something to the system right away, so false may also
    // mean that the bytes are still queued.
    return socket->flush();
}

// Takes effect for CONNECT and goes before any route. An empty `piece` switches it off, since
// serveHttp() tests for that.
void StubProxy::answerConnectWithoutEnd(const QByteArray& start, const QByteArray& piece)
{
    m_endlessStart = start;
    m_endlessPiece = piece;
}

// Checked before anything else in serveHttp(). An empty list turns it off; a list without an
// `accepted` function refuses every request.
void StubProxy::challenge(const QList<QByteArray>& challenges, std::function<bool(const ProxiedRequest&)> accepted)
{
    m_challenges = challenges;
    m_accepts = std::move(accepted);
}

// An empty user name means that no sign-in is asked for.
void StubProxy::askForSocksSignIn(const QByteArray& user, const QByteArray& password)
{
    m_socksUser = user;
    m_socksPassword = password;
}

// Takes requests off the buffer one by one. The order of the checks decides the answer: challenge,
// CONNECT, forwarding to a route, the endless refusal, and last the proxy's own JSON reply.
void StubProxy::serveHttp(QTcpSocket* socket, int connection)
{
    // Shared with the lambda, because a request may arrive in several reads and its first part has
    // to survive between them.
    auto buffer = std::make_shared<QByteArray>();
    // In this proxy's name, so that a tunnel takes the connection over.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, connection, buffer] {
        *buffer += socket->readAll();
        // One read can bring several requests, so this goes on until what is left is not a whole
        // one.
        for (;;) {
            qsizetype headSize = 0;
            const std::optional<StubRequestHead> head = takeStubRequestHead(*buffer, &headSize);
            if (!head)
                return;
            // A missing length counts as 0. With a head of 100 bytes and a length of 20, nothing
            // happens until 120 bytes are there.
            const qsizetype length = head->headers.value("content-length", "0").toLongLong();
            if (buffer->size() < headSize + length)
                return;
            ProxiedRequest request{head->method, head->target, head->headers, buffer->mid(headSize, length), connection};
            // Removed before answering, so that whatever remains is either the next request or
            // early tunnel data.
            buffer->remove(0, headSize + length);
            m_received.append(request);
            if (!m_challenges.isEmpty() && !(m_accepts && m_accepts(request))) {
                QByteArray refusal = "HTTP/1.1 407 Proxy Authentication Required\r\n";
                for (const QByteArray& challenge : m_challenges)
                    refusal += "Proxy-Authenticate: " + challenge + "\r\n";
                socket->write(refusal + "Content-Length: 6\r\n\r\ndenied");
                // The connection stays open and served, so the client can try again on it with
                // credentials.
                continue;
            }
            if (head->method == "CONNECT") {
                // Stops the parsing, as later bytes belong to the tunnel or to nobody. The
                // deleteLater link has the socket as its receiver and therefore survives.
                socket->disconnect(this);
                if (m_asksForSignIn) {
                    socket->write("HTTP/1.1 407 Proxy Authentication Required\r\n"
                                  "Proxy-Authenticate: Basic realm=\"stub\"\r\nContent-Length: 0\r\n\r\n");
                } else if (!m_endlessPiece.isEmpty()) {
                    writeWithoutEnd(socket, m_endlessStart, m_endlessPiece, &m_endlessBytes);
                } else if (m_routes.contains(head->target)) {
                    // A client may send data right behind its CONNECT head without waiting; those
                    // bytes are handed on to be the first that upstream gets.
                    openTunnel(socket, head->target, std::exchange(*buffer, {}),
                               "HTTP/1.1 200 Connection established\r\n\r\n");
                } else {
                    socket->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                }
                return;
            }
            // Forwarding needs a target in absolute form. One like "/path" has no host and falls
            // through to the answers below.
            if (const QUrl url(QString::fromLatin1(head->target));
                m_forwards && url.isValid() && !url.host().isEmpty()) {
                const QByteArray authority = url.host().toLatin1() + ':' + QByteArray::number(url.port(80));
                if (m_routes.contains(authority)) {
                    socket->disconnect(this);
                    QByteArray forwarded = head->method + ' '
                        + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment) + " HTTP/1.1\r\n";
                    // Proxy credentials are meant for this hop alone. The connection field is
                    // replaced with "close", because after the splice nothing is parsed any more
                    // and a second request on this connection would miss its route.
                    for (auto field = head->headers.cbegin(); field != head->headers.cend(); ++field) {
                        if (field.key() != "proxy-authorization" && field.key() != "connection")
                            forwarded += field.key() + ": " + field.value() + "\r\n";
                    }
                    forwarded += "Connection: close\r\n\r\n" + request.body + std::exchange(*buffer, {});
                    openTunnel(socket, authority, forwarded, {});
                    return;
                }
            }
            if (m_asksForSignIn) {
                socket->disconnect(this);
                // Each piece is one whole chunk: its size in hex, 16384 being "4000", then the
                // data. The zero-length chunk that would end the body is never sent.
                writeWithoutEnd(socket,
                                "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"stub\"\r\n"
                                "Content-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n",
                                QByteArray::number(kStubRefusalChunk, 16) + "\r\n" + QByteArray(kStubRefusalChunk, 'r') + "\r\n",
                                &m_refusalBytes);
                return;
            }
            // Names the proxy and the target it was asked for, so a test can tell which proxy a
            // request went through.
            const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("proxy"), QString::fromLatin1(m_name)},
                                                              {QStringLiteral("target"), QString::fromLatin1(head->target)}})
                                        .toJson(QJsonDocument::Compact);
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                          + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        }
    });
}

// Sends `start` and then `piece` over and over while the socket is connected. `piece` must not be
// empty, or the loop below would never fill the socket. `count` may be null; otherwise it must
// stay valid as long as the socket can still write, and it counts bytes handed to the socket, not
// bytes the client has read.
void writeWithoutEnd(QTcpSocket* socket, const QByteArray& start, const QByteArray& piece, qint64* count)
{
    const auto add = [count](qint64 bytes) {
        if (count)
            *count += bytes;
    };
    socket->write(start);
    add(start.size());
    const auto more = [socket, piece, add] {
        // Only as much as the connection takes: the client's reading is what is measured.
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * kStubRefusalChunk) {
            socket->write(piece);
            add(piece.size());
        }
    };
    // Whenever the connection takes some bytes the queue is topped up again, so a client that
    // stops reading also stops the count.
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
    more();
}

// Data rows for answers to CONNECT whose head is never complete: no piece, however often repeated,
// brings the blank line that ends a head.
void addEndlessConnectAnswerRows()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("piece");
    QTest::newRow("a field without end")
        << QByteArray("HTTP/1.1 200 Connection established\r\nX-Pad: ") << QByteArray(16 * 1024, 'a');
    // 13 bytes repeated 1024 times, so each piece is 13312 bytes of complete fields.
    QTest::newRow("fields without end")
        << QByteArray("HTTP/1.1 200 Connection established\r\n") << QByteArray("X-Pad: aaaa\r\n").repeated(1024);
    QTest::newRow("a first line without end") << QByteArray("HTTP/1.1 200 ") << QByteArray(16 * 1024, 'b');
}

// Connects to the routed port and joins both sides. Callers check the route and drop their own
// readyRead handler first, so the client's bytes stay in the socket until the splice picks them
// up.
void StubProxy::openTunnel(QTcpSocket* socket, const QByteArray& target, QByteArray early, const QByteArray& answer)
{
    // A child of the client socket, so it is deleted together with it.
    auto* upstream = new QTcpSocket(socket);
    // The answer waits for the upstream connection, so success is not reported too soon.
    // m_withAnswer goes out in the same write, which puts its bytes directly behind the answer.
    connect(upstream, &QTcpSocket::connected, socket, [socket, upstream, early, answer = answer + m_withAnswer] {
        if (!answer.isEmpty())
            socket->write(answer);
        upstream->write(early);
        spliceSockets(socket, upstream);
    });
    // If upstream cannot be reached, the client's connection is closed without any answer.
    connect(upstream, &QTcpSocket::errorOccurred, socket, [socket] { socket->disconnectFromHost(); });
    upstream->connectToHost(QHostAddress::LocalHost, m_routes.value(target));
}

// Walks through the greeting, the optional sign-in and the connect request. Each stage returns
// while its bytes are incomplete and falls into the next when done, so it does not matter how the
// client splits its data.
void StubProxy::serveSocks(QTcpSocket* socket, int connection)
{
    auto buffer = std::make_shared<QByteArray>();
    // These mark the stages already passed, so the next read resumes at the right one.
    auto greeted = std::make_shared<bool>(false);
    auto signedIn = std::make_shared<std::optional<QByteArray>>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, connection, buffer, greeted, signedIn] {
        *buffer += socket->readAll();
        const bool asks = !m_socksUser.isEmpty();
        if (!*greeted) {
            // Version, the number of methods, the methods.
            if (buffer->size() < 2 || buffer->size() < 2 + quint8(buffer->at(1)))
                return;
            // The count is read as unsigned because char may be signed: a byte above 127 would
            // otherwise give a negative length.
            const QByteArray methods = buffer->mid(2, quint8(buffer->at(1)));
            buffer->remove(0, 2 + quint8(buffer->at(1)));
            // In SOCKS5, method 2 is user name and password, and 0 is no sign-in.
            const char method = asks ? '\x02' : '\x00';
            if (!methods.contains(method)) {
                // 0xff tells the client that none of its methods is acceptable.
                socket->write(QByteArray("\x05\xff", 2));
                socket->disconnectFromHost();
                return;
            }
            socket->write(QByteArray("\x05", 1) + method);
            *greeted = true;
        }
        if (asks && !signedIn->has_value()) {
            // Version 1, the user name and the password, each after its length.
            if (buffer->size() < 2 || buffer->size() < 3 + quint8(buffer->at(1)))
                return;
            // For user "bob" and password "pw" the message has 8 bytes: the password's length is
            // at index 5 and the password starts at 6. The check above guarantees that index 5
            // exists before it is read.
            const int userSize = quint8(buffer->at(1));
            const int passwordSize = quint8(buffer->at(2 + userSize));
            if (buffer->size() < 3 + userSize + passwordSize)
                return;
            const QByteArray user = buffer->mid(2, userSize);
            const QByteArray password = buffer->mid(3 + userSize, passwordSize);
            buffer->remove(0, 3 + userSize + passwordSize);
            if (user != m_socksUser || password != m_socksPassword) {
                // A failed sign-in is recorded too, with the user name offered but without the
                // password.
                m_received.append(ProxiedRequest{"SIGN-IN", {}, {{"user", user}}, {}, connection});
                socket->write(QByteArray("\x01\x01", 2));
                socket->disconnectFromHost();
                return;
            }
            // The length is given because the reply contains a zero byte, at which a plain literal
            // would end.
            socket->write(QByteArray("\x01\x00", 2));
            *signedIn = user;
        }
        // Version, command, reserved, address type, the address, the port.
        if (buffer->size() < 5)
            return;
        QByteArray host;
        // Index of the address; the cases below move it on until it points at the port.
        qsizetype at = 4;
        switch (buffer->at(3)) {
        case 0x01:
            // Four address bytes and two for the port, so 10 bytes in all.
            if (buffer->size() < at + 6)
                return;
            host = QHostAddress(qFromBigEndian<quint32>(buffer->constData() + at)).toString().toLatin1();
            at += 4;
            break;
        case 0x03: {
            // A host name comes after its own length byte: with 11 characters the whole request is
            // 4 + 1 + 11 + 2 = 18 bytes.
            const int size = quint8(buffer->at(4));
            if (buffer->size() < at + 1 + size + 2)
                return;
            host = buffer->mid(at + 1, size);
            at += 1 + size;
            break;
        }
        default:
            // Any other address type drops the connection at once, without a reply.
            socket->abort();
            return;
        }
        const quint16 port = qFromBigEndian<quint16>(buffer->constData() + at);
        const QByteArray target = host + ':' + QByteArray::number(port);
        QMap<QByteArray, QByteArray> headers;
        // Lets a test see which user a connection was opened for; absent when no sign-in was
        // asked.
        if (signedIn->has_value())
            headers.insert("user", **signedIn);
        m_received.append(ProxiedRequest{"CONNECT", target, headers, {}, connection});
        // Anything behind the port was sent before the reply and is passed on to upstream first.
        QByteArray early = buffer->mid(at + 2);
        socket->disconnect(this);
        if (!m_routes.contains(target)) {
            // Reply code 4 means host unreachable. The bound address and port are left as zeros,
            // which makes up the 10 bytes.
            socket->write(QByteArray("\x05\x04\x00\x01\x00\x00\x00\x00\x00\x00", 10));
            socket->disconnectFromHost();
            return;
        }
        openTunnel(socket, target, early, QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    });
}

// Owned jointly by the test's object and the installed factory, so it lasts as long as either of
// them.
struct ScriptedProxies::Shared {
    // Guards both members below, as proxy queries can come from another thread than the test's.
    mutable QMutex mutex;
    Answer answer;
    QList<QNetworkProxyQuery> queries;
};

class ScriptedProxies::Factory : public QNetworkProxyFactory {
public:
    explicit Factory(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        // Held while the answer function runs, so that function must not call queries() or
        // setAnswer(): the mutex is not recursive and would deadlock.
        const QMutexLocker lock(&m_shared->mutex);
        m_shared->queries.append(query);
        QList<QNetworkProxy> proxies = m_shared->answer(query);
        // Qt expects at least one entry, so an empty answer is turned into a direct connection.
        if (proxies.isEmpty())
            proxies.append(QNetworkProxy(QNetworkProxy::NoProxy));
        return proxies;
    }

private:
    std::shared_ptr<Shared> m_shared;
};

ScriptedProxies::ScriptedProxies(Answer answer) : d(std::make_shared<Shared>())
{
    d->answer = std::move(answer);
    // Qt takes ownership of the factory, which is why it is not deleted here.
    QNetworkProxyFactory::setApplicationProxyFactory(new Factory(d));
}

ScriptedProxies::~ScriptedProxies()
{
    // Replaces the scripted factory with the system's proxy settings, whatever was in force before
    // the test.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

void ScriptedProxies::setAnswer(Answer answer)
{
    const QMutexLocker lock(&d->mutex);
    d->answer = std::move(answer);
}

QList<QNetworkProxyQuery> ScriptedProxies::queries() const
{
    const QMutexLocker lock(&d->mutex);
    return d->queries;
}

// Picks a proxy by the URL's scheme: "https" gets the second, everything else the first. A proxy
// without a host name stands for a direct connection.
ScriptedProxies::Answer ScriptedProxies::bySchemeAsTheEnvironment(const QNetworkProxy& http, const QNetworkProxy& https)
{
    // Captured by value, because the function outlives the arguments.
    return [http, https](const QNetworkProxyQuery& query) {
        const QNetworkProxy& proxy = query.url().scheme() == QLatin1String("https") ? https : http;
        return QList<QNetworkProxy>{proxy.hostName().isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxy};
    };
}

TlsOrigin::TlsOrigin(const QByteArray& hostName) : m_hostName(hostName)
{
    // Kept so that the destructor can take the test certificate out of the default trust again.
    m_trustedBefore = QSslConfiguration::defaultConfiguration();
}

TlsOrigin::~TlsOrigin()
{
    QSslConfiguration::setDefaultConfiguration(m_trustedBefore);
}

// Returns an empty string once the server is listening, and otherwise the reason why it is not.
QString TlsOrigin::start()
{
    if (!QSslSocket::supportsSsl())
        return QStringLiteral("no TLS backend");
    QSslCertificate certificate;
    QSslKey key;
    if (!makeSelfSignedCertificate(&certificate, &key, nullptr, m_hostName))
        return QStringLiteral("no certificate");
    QSslConfiguration serving = QSslConfiguration::defaultConfiguration();
    serving.setLocalCertificate(certificate);
    serving.setPrivateKey(key);
    m_server.setSslConfiguration(serving);
    // Built on the saved configuration, so calling this again does not pile up certificates.
    // Clients trust the origin only if they take up the default configuration after this point.
    QSslConfiguration trusting = m_trustedBefore;
    trusting.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);

    // A TLS server queues a socket only after its handshake, and this signal comes when the socket
    // is actually in the queue.
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                *buffer += socket->readAll();
                qsizetype size = 0;
                // Only the head is taken off the buffer, so this origin expects requests without a
                // body; body bytes would be read as the start of the next head.
                while (const std::optional<StubRequestHead> head = takeStubRequestHead(*buffer, &size)) {
                    buffer->remove(0, size);
                    ++m_requests;
                    // Adds the lower-case field names of each request, so a test can check which
                    // headers got as far as the origin.
                    m_headerNames.append(head->headers.keys());
                    const QByteArray body =
                        QJsonDocument(QJsonObject{{QStringLiteral("origin"), QStringLiteral("tls")},
                                                  {QStringLiteral("path"), QString::fromLatin1(head->target)}})
                            .toJson(QJsonDocument::Compact);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                  + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                }
            });
        }
    });
    if (!m_server.listen(QHostAddress::LocalHost))
        return m_server.errorString();
    return {};
}

} // namespace velorune::testing
