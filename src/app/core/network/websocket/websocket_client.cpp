/*
 * Runs one client WebSocket connection: an HttpExchange carries the opening GET, and its socket is
 * taken over to check the answer and then to exchange frames. Socket signals drive pump(), which
 * feeds bytes to the frame reader and passes its events to handle(), which emits messages, answers
 * pings or ends the connection. finish() records the first end and emits ended(), while close()
 * ends it silently. A slot may delete the client, so methods that go on after emitting watch it
 * through a QPointer.
 */
#include "core/network/websocket/websocket_client.h"

#include "core/network/http/http_exception.h"
#include "core/network/http/http_exchange.h"
#include "core/util/errors.h"

#include <QAbstractSocket>
#include <QCryptographicHash>
#include <QRandomGenerator>

#include <algorithm>

namespace velorune {

using detail::HttpExchange;

namespace {

// Read off the connection at a time, and what Qt holds of it unread.
constexpr qint64 kReadStep = 64 * 1024;
// Pongs wait while this much is still to be sent.
constexpr qint64 kWriteBacklog = 64 * 1024;
// Appended to the key before hashing, to work out the Sec-WebSocket-Accept value that the server
// must return.
const QByteArray kAcceptGuid = QByteArrayLiteral("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");

// Points into `headers`, so the result is valid only while that list lives. The first match wins
// when a name repeats; null means the header is absent.
const QByteArray* field(const HttpExchange::RawHeaders& headers, QByteArrayView name)
{
    for (const auto& [known, value] : headers) {
        if (known.compare(name, Qt::CaseInsensitive) == 0)
            return &value;
    }
    return nullptr;
}

// For "keep-alive, Upgrade" the parts are "keep-alive" and " Upgrade"; trimming and ignoring case
// make the second match "upgrade". An absent header (null) has no tokens.
bool hasToken(const QByteArray* list, QByteArrayView token)
{
    if (!list)
        return false;
    const QList<QByteArray> parts = list->split(',');
    return std::any_of(parts.cbegin(), parts.cend(),
                       [token](const QByteArray& part) { return part.trimmed().compare(token, Qt::CaseInsensitive) == 0; });
}

HttpRequest requestFor(const QUrl& url)
{
    return HttpRequest{.method = "GET", .path = url.toString()};
}

// The opening that did not open: its failure as the HTTP client reports one.
HttpException openingFailure(const HttpExchange& exchange, const QUrl& url)
{
    const HttpFailureKind kind =
        classifyHttpOutcome(exchange.error, exchange.status, false, exchange.abortReason).value_or(HttpFailureKind::unknown);
    std::optional<HttpResponse> response;
    // Only a bad response with a known status carries a response; for other kinds the exception's
    // response stays empty.
    if (kind == HttpFailureKind::badResponse && exchange.status) {
        response.emplace();
        response->status = *exchange.status;
        response->statusMessage = exchange.reasonPhrase;
        for (const auto& [name, value] : exchange.headers)
            response->headers.set(QString::fromLatin1(name), QString::fromUtf8(value));
        response->request = requestFor(url);
        response->url = url;
    }
    const QString message = exchange.abortReason == HttpAbortReason::proxySignIn
        ? (exchange.proxySignInMessage.isEmpty() ? httpProxySignInMessage() : exchange.proxySignInMessage)
        : httpFailureMessage(kind, exchange.status);
    // After a deliberate abort the abort's own detail is reported instead of the transport's error
    // text.
    const QString errorText = exchange.abortReason != HttpAbortReason::none ? exchange.abortDetail : exchange.errorString;
    return HttpException(kind, requestFor(url), message, errorText, std::move(response));
}

} // namespace

// Defined here because the header only forward-declares HttpExchange, and deleting it needs the
// full type.
void WebSocketClient::ExchangeDeleter::operator()(HttpExchange* exchange) const
{
    HttpExchange::Deleter()(exchange);
}

WebSocketClient::WebSocketClient(qint64 maxMessageBytes, QObject* parent)
    : QObject(parent), m_reader(maxMessageBytes)
{
}

// The socket's signals are cut before it is discarded, so none of them can reach a client that is
// being destroyed.
WebSocketClient::~WebSocketClient()
{
    m_exchange.reset();
    if (m_socket) {
        m_socket->disconnect(this);
        detail::HttpConnections::discard(m_socket);
    }
}

void WebSocketClient::open(const QUrl& url, RawHeaders headers)
{
    if (m_exchange || m_socket || m_end != End::none)
        return;
    m_url = url;
    const bool secure = url.scheme().compare(QLatin1String("wss"), Qt::CaseInsensitive) == 0;
    QUrl httpUrl(url);
    httpUrl.setScheme(secure ? QStringLiteral("https") : QStringLiteral("http"));

    // Sixteen random bytes, filled as 16 / 4 = 4 words, give a 24-character base64 key. It is kept
    // in m_key because onOpeningEnded() checks the server's answer against it.
    QByteArray nonce(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(nonce.data()), nonce.size() / 4);
    m_key = nonce.toBase64();
    RawHeaders sent{
        {"Upgrade", "websocket"},
        {"Connection", "Upgrade"},
        {"Sec-WebSocket-Key", m_key},
        {"Sec-WebSocket-Version", "13"},
    };
    sent += headers;

    m_exchange.reset(new HttpExchange(nullptr, HttpExchange::Setup{
        .url = httpUrl,
        .method = "GET",
        .headers = std::move(sent),
        .body = std::nullopt,
        // Never sent again, never over a connection kept from before.
        .sentOnce = true,
        .connectTimeout = {},
        .receiveTimeout = {},
        .headDeadline = {},
        .deadline = {},
        .maxBodyBytes = 0,
        .cancelToken = std::nullopt,
        .accepted = {},
        .streamBody = {},
        // Whatever else the server answers, its body is of no use.
        .headIsEnough = [](int, const HttpExchange::RawHeaders&) { return true; },
        .onChunk = {},
        .channel = {},
        .upgrade = true,
    }));
    m_exchange->start();
    // Called from inside the exchange (a socket's signal, or its
    // destructor): the rest runs from the event loop, while this lives.
    m_exchange->send([self = QPointer<WebSocketClient>(this)] {
        if (self)
            QMetaObject::invokeMethod(self, [self] { if (self) self->onOpeningEnded(); }, Qt::QueuedConnection);
    });
}

// m_open is still false here and no close frame has been sent, so finish() aborts the socket.
void WebSocketClient::failOpening(const QString& why)
{
    finish(End::failed, std::make_exception_ptr(HttpException(
                            HttpFailureKind::unknown, requestFor(m_url),
                            QStringLiteral("The server's answer does not open a WebSocket."), why)));
}

void WebSocketClient::onOpeningEnded()
{
    // This runs queued, so close() may have dropped the exchange since the call was posted.
    if (!m_exchange || m_closing || m_end != End::none)
        return;
    // Held locally so that the exchange outlives the checks below, even if a slot of ended()
    // deletes the client.
    std::unique_ptr<HttpExchange, ExchangeDeleter> exchange = std::move(m_exchange);
    QAbstractSocket* socket = exchange->takeUpgraded();
    if (!socket) {
        finish(End::failed, std::make_exception_ptr(openingFailure(*exchange, m_url)));
        return;
    }
    // Stored before the headers are checked, so that finish() can abort the socket when a check
    // fails.
    m_socket = socket;
    const HttpExchange::RawHeaders& headers = exchange->headers;
    const QByteArray* upgrade = field(headers, "upgrade");
    const QByteArray* accept = field(headers, "sec-websocket-accept");
    // The SHA-1 digest of key and GUID has 20 bytes, so 28 base64 characters. It is compared with
    // case, unlike the header tokens, because case matters in base64.
    const QByteArray expected = QCryptographicHash::hash(m_key + kAcceptGuid, QCryptographicHash::Sha1).toBase64();
    if (!upgrade || upgrade->trimmed().compare("websocket", Qt::CaseInsensitive) != 0) {
        failOpening(QStringLiteral("no Upgrade: websocket"));
        return;
    }
    if (!hasToken(field(headers, "connection"), "upgrade")) {
        failOpening(QStringLiteral("no Connection: Upgrade"));
        return;
    }
    if (!accept || accept->trimmed() != expected) {
        failOpening(QStringLiteral("Sec-WebSocket-Accept does not answer the key sent"));
        return;
    }
    if (field(headers, "sec-websocket-extensions") || field(headers, "sec-websocket-protocol")) {
        failOpening(QStringLiteral("an extension or subprotocol that was not offered"));
        return;
    }
    // Bytes that arrived behind the answer's head may already hold the first frames; pump() reads
    // them before the socket. They are copied before the exchange goes, and the header pointers
    // above end with it.
    m_pending = exchange->upgradedBytes;
    exchange.reset();

    // With the buffer full, Qt stops reading from the connection, so a fast server is slowed down
    // instead of filling memory.
    socket->setReadBufferSize(kReadStep);
    connect(socket, &QAbstractSocket::readyRead, this, &WebSocketClient::pump);
    connect(socket, &QAbstractSocket::disconnected, this, &WebSocketClient::onPeerGone);
    // The server closing its end is an ordinary end, so what it sent is still read; other socket
    // errors fail the connection.
    connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError) {
            onPeerGone();
            return;
        }
        finish(End::failed,
               std::make_exception_ptr(HttpException(HttpFailureKind::connectionError, requestFor(m_url),
                                                     httpFailureMessage(HttpFailureKind::connectionError),
                                                     m_socket ? m_socket->errorString() : QString())));
    });
    // A flag marks the waiting pong, since a ping's payload may be empty and so cannot show by
    // itself that one is due.
    connect(socket, &QAbstractSocket::bytesWritten, this, [this] {
        if (m_pongDeferred && m_socket && m_socket->bytesToWrite() < kWriteBacklog) {
            m_pongDeferred = false;
            writeFrame(WebSocketOpcode::pong, std::exchange(m_deferredPong, {}));
        }
    });
    // Set before opened() is emitted, so that a slot can call sendText() at once.
    m_open = true;
    const QPointer<WebSocketClient> alive(this);
    Q_EMIT opened();
    if (!alive)
        return;
    // Called by hand because bytes taken over from the exchange, or already buffered in the
    // socket, may bring no further readyRead.
    pump();
    // The server may have closed right after its answer.
    if (alive && m_socket && m_socket->state() != QAbstractSocket::ConnectedState)
        onPeerGone();
}

void WebSocketClient::pump()
{
    // m_pumping stops a nested call, for example from a slot that runs an event loop, from feeding
    // the reader in the middle of an event.
    if (m_pumping || !m_socket || !m_open || m_closing || m_end != End::none)
        return;
    m_pumping = true;
    const QPointer<WebSocketClient> alive(this);
    for (;;) {
        // The socket is read only once the current chunk is used up. If the reader takes 50 bytes
        // of a 150-byte chunk and yields an event, m_pendingAt becomes 50 and the next round
        // resumes there.
        if (m_pendingAt >= m_pending.size()) {
            m_pending.clear();
            m_pendingAt = 0;
            const qint64 available = m_socket->bytesAvailable();
            if (available <= 0)
                break;
            m_pending = m_socket->read(std::min(available, kReadStep));
        }
        std::optional<WebSocketFrameReader::Event> event;
        m_pendingAt += m_reader.feed(QByteArrayView(m_pending).sliced(m_pendingAt), event);
        if (m_reader.state() == WebSocketFrameReader::State::failed) {
            const quint16 code = m_reader.failureCode();
            m_closeCode = code;
            // The close goes out before finish(), which aborts a socket on which no close was sent
            // and would lose the frame.
            closeWith(code);
            if (code == WebSocketCloseCode::tooLarge)
                finish(End::tooLarge);
            else
                finish(End::failed, std::make_exception_ptr(FormatError(
                                        QStringLiteral("The WebSocket's server broke the protocol: ") + m_reader.failure())));
            break;
        }
        if (event && !handle(*event))
            break;
        if (!alive)
            return;
        if (m_closing || m_end != End::none)
            break;
    }
    // The flag is a member, so it may be reset only if no slot has deleted the client.
    if (alive)
        m_pumping = false;
}

// False when the connection ends with it (or its owner ended it).
bool WebSocketClient::handle(const WebSocketFrameReader::Event& event)
{
    // The slots of the message signals may delete the client or call close(); the final return
    // checks for both, so pump() stops.
    const QPointer<WebSocketClient> alive(this);
    switch (event.opcode) {
    case WebSocketOpcode::text:
        Q_EMIT textReceived(QString::fromUtf8(event.payload));
        break;
    case WebSocketOpcode::binary:
        Q_EMIT binaryReceived(event.payload);
        break;
    case WebSocketOpcode::ping:
        if (m_socket->bytesToWrite() < kWriteBacklog) {
            writeFrame(WebSocketOpcode::pong, event.payload);
        } else {
            // Only the latest ping is answered once the connection takes more.
            m_deferredPong = event.payload;
            m_pongDeferred = true;
        }
        break;
    case WebSocketOpcode::pong:
    case WebSocketOpcode::continuation:
        break;
    case WebSocketOpcode::close:
        // A close frame without a code is recorded as 0 but answered with the normal code.
        m_closeCode = event.closeCode.value_or(0);
        // The close answered with the server's code, then the connection ends.
        closeWith(event.closeCode.value_or(WebSocketCloseCode::normal));
        finish(End::closed);
        return false;
    }
    return alive && !m_closing && m_end == End::none;
}

void WebSocketClient::onPeerGone()
{
    // Both disconnected and errorOccurred can report the same end; m_peerGone lets only the first
    // one through.
    if (m_peerGone || !m_open || m_closing || m_end != End::none)
        return;
    m_peerGone = true;
    // What came before the end is still read.
    const QPointer<WebSocketClient> alive(this);
    pump();
    // If pump() met a close frame or a protocol error, the end is already recorded and stays as it
    // is.
    if (alive && m_end == End::none && !m_closing)
        finish(End::closed);
}

void WebSocketClient::writeFrame(WebSocketOpcode opcode, QByteArrayView payload)
{
    // Nothing may follow a close frame, so later text and pongs are dropped. Each frame gets a
    // fresh random mask.
    if (!m_socket || m_closeSent)
        return;
    m_socket->write(webSocketClientFrame(opcode, payload, QRandomGenerator::system()->generate()));
}

void WebSocketClient::sendText(const QString& text)
{
    if (isOpen())
        writeFrame(WebSocketOpcode::text, text.toUtf8());
}

void WebSocketClient::closeWith(quint16 code)
{
    if (!m_socket)
        return;
    if (m_socket->state() == QAbstractSocket::ConnectedState) {
        writeFrame(WebSocketOpcode::close, webSocketClosePayload(code));
        // Set after the write, because writeFrame() refuses once it is true. It stays false on a
        // socket that is no longer connected, and finish() then aborts.
        m_closeSent = true;
        m_socket->flush();
    }
    // The signals are cut first so that this side's own disconnect is not taken for the server
    // leaving. disconnectFromHost() still sends what is waiting to be written.
    m_socket->disconnect(this);
    m_socket->disconnectFromHost();
}

void WebSocketClient::close()
{
    if (m_closing)
        return;
    // Set first: it makes finish() return early, so ended() is not emitted, and stops a queued
    // onOpeningEnded(). During the opening, dropping the exchange is all that is left to do.
    m_closing = true;
    m_exchange.reset();
    if (m_open && m_end == End::none)
        closeWith(WebSocketCloseCode::normal);
}

void WebSocketClient::finish(End end, std::exception_ptr failure)
{
    // The first end wins; later ones, and those after close(), change nothing.
    if (m_end != End::none || m_closing)
        return;
    m_end = end;
    m_failure = std::move(failure);
    // Without a close frame sent there is nothing to wait for, so the socket is aborted, with its
    // signals cut first because abort() can emit disconnected.
    if (m_socket && !m_closeSent) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    // Emitted last: end() and failure() are already set for the slots, and no member is touched
    // afterwards, so a slot may delete the client.
    Q_EMIT ended();
}

} // namespace velorune
