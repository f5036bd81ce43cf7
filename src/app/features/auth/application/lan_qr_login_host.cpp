/*
 * Runs a small HTTP server on a LAN address, through which another device hands over an encrypted
 * session. open() starts the server and stores one authorisation; each accepted socket then feeds
 * readRequest(), which gathers a single request for handleQrRequest() and sends its result with
 * respond(). An accepted callback moves the authorisation from m_open to m_consumed, and once the
 * socket has closed finishAccepted() either puts it back or stops the server and emits the
 * session. The connections share one byte budget, m_bufferedBytes.
 */
#include "features/auth/application/lan_qr_login_host.h"

#include "core/diagnostics/diag_log.h"
#include "core/network/lan_ipv4_address.h"
#include "core/util/errors.h"
#include "core/util/json_read.h"
#include "core/util/ordered_json.h"
#include "core/util/text_codec.h"
#include "features/auth/data/lan_qr_json.h"
#include "features/auth/data/lan_qr_request_head.h"
#include "features/auth/data/qr_session_envelope.h"
#include "features/auth/domain/qr_authorization.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <memory>

namespace velorune {
namespace {

const QString kModule = QStringLiteral("auth");

// Bounds on what one connection may send; the real callback is a few KiB.
constexpr qsizetype kMaxHeaderBytes = 16 * 1024;
constexpr qint64 kMaxBodyBytes = 1024 * 1024;
// What the socket itself holds between two reads.
constexpr qint64 kSocketReadBufferBytes = 64 * 1024;

QByteArray errorBody(const char* code)
{
    return OrderedJsonObject{{QStringLiteral("error"), QLatin1StringView(code)}}.toCompactJson();
}

// The validator chooses its own status codes; one that is not listed here still gets a well-formed
// status line.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 410: return "Gone";
    default: return "Unknown";
    }
}

// 32 bytes from the secure source, in standard Base64 (44 characters).
QString randomChallenge()
{
    return encodeBase64(secureRandomBytes(32));
}

} // namespace

// The request and answer state of one socket. The connection list and the socket's slots share it,
// so it can outlive its removal from the list.
struct LanQrLoginHost::Connection {
    QTcpSocket* socket = nullptr;
    // Its bytes are counted in m_bufferedBytes as well, so empty it through releaseBuffer() only.
    QByteArray buffer;
    bool headerRead = false;
    bool answered = false;
    QByteArray method;
    QString path;
    // Offset of the first body byte in `buffer`; like method, path and contentLength, it is
    // meaningful once headerRead is set.
    qsizetype bodyStart = 0;
    qint64 contentLength = 0;
    qint64 toWrite = 0;
    // Bytes of the answer written so far; negative while earlier output is still queued, see
    // respond().
    qint64 written = 0;
};

LanQrLoginHost::LanQrLoginHost(LanQrAuthorizationSettings settings, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
{
}

// Must run while the members still exist: it detaches the socket slots that use them before the
// base class deletes the server as a child.
LanQrLoginHost::~LanQrLoginHost()
{
    stopQrServer();
}

LanQrLoginTicket LanQrLoginHost::open()
{
    try {
        // The address first: without one that the other device will send to,
        // nothing is opened. The server listens there and nowhere else.
        const QString address = findLocalLanIp([this] { return m_settings.listAddresses(); });
        startQrServer(QHostAddress(address));
        // The port comes from the server, not the settings: with a configured port of 0 the system
        // picks one during listen().
        const QString callbackUrl = QStringLiteral("http://%1:%2/authorize").arg(address).arg(m_server->serverPort());

        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString challenge = randomChallenge();
        // One reading of the clock serves both the creation time and the expiry, so they differ by
        // exactly the lifetime.
        const QDateTime now = m_settings.now();
        const X25519KeyPair keyPair = X25519KeyPair::generate();

        AuthLanQrPayload payload{
            .id = id,
            .challenge = challenge,
            .callbackUrl = callbackUrl,
            .publicKey = encodeBase64(keyPair.publicKey()),
            .deviceName = std::nullopt,
            .createdAt = now.toMSecsSinceEpoch(),
        };
        if (const QString hostName = m_settings.localHostName(); !hostName.isEmpty())
            payload.deviceName = hostName;

        // Replaces an authorisation that is still open, so a callback for the earlier QR code
        // fails validation. The key pair stays here, as its private half is needed to decrypt the
        // answer; the payload carries the public key only.
        m_open = OpenAuthorization{
            .id = id,
            .challenge = challenge,
            .keyPair = keyPair,
            .expiresAt = now.addMSecs(m_settings.lifetime.count()),
        };
        return LanQrLoginTicket{
            .qrText = QString::fromUtf8(payload.toJson().toCompactJson()),
            .confirmCode = confirmCodeForChallenge(challenge),
            .payload = payload,
        };
    } catch (...) {
        // This also ends an earlier authorisation whose server was still running.
        stopQrServer();
        throw;
    }
}

void LanQrLoginHost::close()
{
    stopQrServer();
}

bool LanQrLoginHost::isListening() const
{
    return m_server && m_server->isListening();
}

quint16 LanQrLoginHost::serverPort() const
{
    return isListening() ? m_server->serverPort() : 0;
}

QHostAddress LanQrLoginHost::serverAddress() const
{
    return isListening() ? m_server->serverAddress() : QHostAddress();
}

void LanQrLoginHost::startQrServer(const QHostAddress& address)
{
    // A server already on this address is kept, so its port and its connections survive a repeated
    // open().
    if (isListening()) {
        if (m_server->serverAddress() == address)
            return;
        // The machine's address changed since the last opening.
        stopQrServer();
    }
    auto* server = new QTcpServer(this);
    if (!server->listen(address, m_settings.port)) {
        // Read before the delete, which destroys the object that holds the text.
        const QString reason = server->errorString();
        delete server;
        throw StateError(
            QStringLiteral("Could not listen on %1:%2: %3").arg(address.toString()).arg(m_settings.port).arg(reason));
    }
    // Assigned after listen() has succeeded, so m_server does not point to a server that failed to
    // start.
    m_server = server;
    connect(server, &QTcpServer::newConnection, this, &LanQrLoginHost::acceptConnections);
}

void LanQrLoginHost::stopQrServer()
{
    if (QTcpServer* server = m_server) {
        // Cleared first, so that the loop in acceptConnections() and isListening() see a stopped
        // server from here on.
        m_server = nullptr;
        server->close();
        // The sockets are the server's children: drop them with it, silently.
        for (QTcpSocket* socket : server->findChildren<QTcpSocket*>()) {
            // Has to precede abort(), whose disconnected signal would otherwise run
            // forgetConnection() and finishAccepted() in the middle of the shutdown.
            socket->disconnect(this);
            socket->abort();
        }
        server->disconnect(this);
        // Deletion is deferred because finishAccepted() can get here from a signal of one of these
        // sockets, which must not be destroyed while it is emitting.
        server->deleteLater();
    }
    // Gives the bytes back to m_bufferedBytes; otherwise the next server would start with part of
    // its budget used up.
    for (const auto& connection : std::as_const(m_connections))
        releaseBuffer(*connection);
    m_connections.clear();
    m_open.reset();
    m_consumed.reset();
}

void LanQrLoginHost::acceptConnections()
{
    // One signal can stand for several waiting connections. m_server is tested on each pass
    // because readRequest() can end in stopQrServer().
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        if (m_connections.size() >= m_settings.maxConnections) {
            // Full: the sender may try again once a connection is done.
            DiagLog::diagnostic(kModule, QStringLiteral("lan_qr_connection_refused"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        m_connections.append(connection);
        socket->setReadBufferSize(kSocketReadBufferBytes);
        connect(socket, &QTcpSocket::readyRead, this, [this, connection] { readRequest(connection); });
        connect(socket, &QTcpSocket::bytesWritten, this,
                [connection](qint64 count) { connection->written += count; });
        connect(socket, &QTcpSocket::disconnected, this, [this, connection] { forgetConnection(connection); });
        // The receiver is the socket itself, so this link remains when stopQrServer() disconnects
        // the socket from this object.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // However slowly it sends, a connection is done by its deadline.
        QTimer::singleShot(m_settings.requestDeadline, socket, [this, connection] {
            // The socket is the timer's context, so nothing fires once it is destroyed. The
            // deadline counts from acceptance and covers sending the answer too.
            DiagLog::diagnostic(kModule, QStringLiteral("lan_qr_connection_timed_out"));
            dropConnection(connection);
        });
        // Data may have arrived before readyRead was connected, and no signal would come for it
        // until more arrives.
        readRequest(connection);
    }
}

void LanQrLoginHost::dropConnection(const std::shared_ptr<Connection>& connection)
{
    QTcpSocket* socket = connection->socket;
    // Aborting a connected socket reports the disconnection, which forgets it.
    socket->abort();
    // Needed for a socket that was no longer connected, as abort() then reports nothing. After a
    // reported disconnection it changes nothing: the buffer is empty and the list entry gone.
    forgetConnection(connection);
    socket->deleteLater();
}

void LanQrLoginHost::forgetConnection(const std::shared_ptr<Connection>& connection)
{
    releaseBuffer(*connection);
    m_connections.removeOne(connection);
}

void LanQrLoginHost::releaseBuffer(Connection& connection)
{
    // Subtract before clearing, since the size is 0 afterwards. That also makes a second call
    // harmless to the count.
    m_bufferedBytes -= connection.buffer.size();
    connection.buffer.clear();
    connection.buffer.squeeze();
}

void LanQrLoginHost::readRequest(const std::shared_ptr<Connection>& shared)
{
    // Runs once on acceptance and again for each readyRead; progress between calls lives in the
    // Connection, so a request may arrive in pieces of any size.
    Connection& connection = *shared;
    QTcpSocket* socket = connection.socket;
    if (connection.answered) {
        socket->readAll(); // one request per connection
        return;
    }
    const QByteArray incoming = socket->readAll();
    // Tested before the bytes are added, so dropping the connection gives back just what was
    // counted for it. With a limit of 100 and 90 held, 10 more bytes pass and 11 drop the sender.
    if (m_bufferedBytes + incoming.size() > m_settings.maxBufferedBytes) {
        DiagLog::diagnostic(kModule, QStringLiteral("lan_qr_buffer_full"));
        dropConnection(shared);
        return;
    }
    connection.buffer += incoming;
    m_bufferedBytes += incoming.size();

    if (!connection.headerRead) {
        // Searches the whole buffer each time, so a blank line split between two reads is still
        // found.
        const qsizetype end = connection.buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            // Exactly 16384 bytes without a blank line still wait for more; 16385 end the
            // connection.
            if (connection.buffer.size() > kMaxHeaderBytes)
                dropConnection(shared);
            return;
        }
        const std::optional<LanQrRequestHead> head = parseLanQrRequestHead(
            QByteArrayView(connection.buffer).first(end), kMaxBodyBytes);
        // A head that cannot be used gets no HTTP answer, just the aborted connection.
        if (!head) {
            dropConnection(shared);
            return;
        }
        connection.method = head->method;
        connection.path = head->path;
        connection.contentLength = head->contentLength;
        connection.headerRead = true;
        // Skips the four bytes of the blank line: found at 120, it puts the body at 124.
        connection.bodyStart = end + 4;
        // Some clients hold the body back until they get this interim answer; it is left out when
        // the whole body is here already. The enclosing block succeeds once per connection, so it
        // is sent at most once.
        if (head->expectContinue && connection.buffer.size() - connection.bodyStart < connection.contentLength)
            socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }

    // With the body at 124 and a length of 500, a buffer of 623 bytes waits (499 < 500) and one of
    // 624 goes on. A length of 0 goes on at once.
    if (connection.buffer.size() - connection.bodyStart < connection.contentLength)
        return;
    // Set before answering, so any further input lands in the discarding branch above.
    connection.answered = true;
    // Taken before releaseBuffer() empties the buffer; bytes beyond the announced length are left
    // out.
    const QByteArray body = connection.buffer.mid(connection.bodyStart, connection.contentLength);
    releaseBuffer(connection);
    respond(shared, handleQrRequest(connection.method, connection.path, body));
}

void LanQrLoginHost::respond(const std::shared_ptr<Connection>& shared, const Answer& answer)
{
    Connection& connection = *shared;
    QTcpSocket* socket = connection.socket;
    // The Access-Control headers let a web page from another origin send the callback and read the
    // answer. They go out with refusals as well.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n"
        "Access-Control-Allow-Origin: *\r\n"
        "Access-Control-Allow-Methods: POST, OPTIONS\r\n"
        "Access-Control-Allow-Headers: *\r\n";
    if (answer.body)
        head += "Content-Type: application/json; charset=utf-8\r\n";
    // An answer without a body still announces a length of 0, so the client knows where it ends.
    const QByteArray body = answer.body.value_or(QByteArray());
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    const QByteArray message = head + body;

    // Only bytes of the answer count towards its delivery.
    connection.written = -socket->bytesToWrite();
    connection.toWrite = message.size();
    if (answer.session) {
        const QJsonObject session = *answer.session;
        // Shared by all copies of the lambda, as both the signal and the timer below may call it;
        // the outcome is then handled once.
        const auto finished = std::make_shared<bool>(false);
        const auto finish = [this, shared, session, finished] {
            if (*finished)
                return;
            *finished = true;
            finishAccepted(shared->written >= shared->toWrite, session);
        };
        // Connected before writing, because the disconnection may be reported from within the
        // calls below.
        connect(socket, &QTcpSocket::disconnected, this, finish);
        socket->write(message);
        socket->disconnectFromHost();
        // A socket that is already unconnected may send no further signal. Queuing the call lets
        // the current call chain return first.
        if (socket->state() == QAbstractSocket::UnconnectedState)
            QTimer::singleShot(0, this, finish);
        return;
    }
    socket->write(message);
    socket->disconnectFromHost();
}

void LanQrLoginHost::finishAccepted(bool delivered, const QJsonObject& session)
{
    if (!delivered) {
        // The other device never got its 200: keep the authorisation open so
        // it can try again, unless a newer one was opened meanwhile.
        DiagLog::warn(kModule, QStringLiteral("lan_qr_answer_not_delivered"));
        // Moving out of an optional leaves it holding a moved-from value, hence the reset below,
        // which also discards the older authorisation when a newer one is open.
        if (!m_open && m_consumed)
            m_open = std::move(m_consumed);
        m_consumed.reset();
        return;
    }
    stopQrServer();
    // Last: a receiver may delete this object.
    Q_EMIT authorized(session);
}

LanQrLoginHost::Answer LanQrLoginHost::handleQrRequest(const QByteArray& method, const QString& path,
                                                       const QByteArray& body)
{
    // A refusal leaves m_open untouched, so the other device can send a corrected callback until
    // the expiry.
    const auto refuse = [](int status, QByteArray json) {
        DiagLog::diagnostic(kModule, QStringLiteral("lan_qr_callback_refused"),
                            {{QStringLiteral("status"), status}});
        return Answer{.status = status, .body = std::move(json), .session = std::nullopt};
    };

    // A browser's preflight request is answered for any path, whether or not an authorisation is
    // open, and changes no state.
    if (method == "OPTIONS")
        return Answer{.status = 200, .body = std::nullopt, .session = std::nullopt};
    if (path != QLatin1StringView("/authorize") || method != "POST")
        return refuse(404, errorBody("not_found"));
    if (!m_open)
        return refuse(409, errorBody("session_not_ready"));
    const QDateTime now = m_settings.now();
    // The expiry instant itself already counts as expired.
    if (!(now < m_open->expiresAt))
        return refuse(410, errorBody("expired"));

    try {
        const QJsonValue decoded = lanqr::decodeJsonText(body);
        if (!decoded.isObject())
            return refuse(400, errorBody("invalid_payload"));
        const QJsonObject request = decoded.toObject();
        const QrAuthorizationValidator validator{
            .expectedId = m_open->id,
            .expectedChallenge = m_open->challenge,
            .expiresAt = m_open->expiresAt,
        };
        // The validator picks the status and the body of its refusal. Decryption is attempted only
        // for a request that passed this check.
        if (const auto failure = validator.validate(request, now))
            return refuse(failure->statusCode(), failure->toJson().toCompactJson());
        // A field that yields no text becomes an empty envelope and is left to the decryption to
        // judge.
        const QString envelope = readText(request.value(QLatin1StringView("encrypted"))).value_or(QString());
        const QJsonObject session = decryptQrSessionEnvelope(envelope, m_open->keyPair);
        // Single use from here on: a second callback finds nothing open.
        m_consumed = std::move(m_open);
        // Without this, m_open would still hold a moved-from value and isOpen() would stay true.
        m_open.reset();
        DiagLog::diagnostic(kModule, QStringLiteral("lan_qr_callback_accepted"));
        return Answer{
            .status = 200,
            .body = OrderedJsonObject{{QStringLiteral("ok"), true}}.toCompactJson(),
            .session = session,
        };
    } catch (const QrAuthorizationFailure& failure) {
        // A failure without a detail reports its error text in that field instead.
        return refuse(400, OrderedJsonObject{{QStringLiteral("error"), QStringLiteral("decrypt_failed")},
                                             {QStringLiteral("detail"), failure.detail().value_or(failure.error())}}
                               .toCompactJson());
    } catch (const std::exception& error) {
        return refuse(400, OrderedJsonObject{{QStringLiteral("error"), QStringLiteral("decrypt_failed")},
                                             {QStringLiteral("detail"), describeException(error)}}
                               .toCompactJson());
    }
}

} // namespace velorune
