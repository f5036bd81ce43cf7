#include "core/network/http/http_exchange.h"

#include "core/network/http/http_connections.h"
#include "core/network/http/proxy_challenge.h"
#include "core/network/http/proxy_handshake.h"

#include <QLocale>
#include <QSslSocket>

#include <algorithm>
#include <utility>

namespace velorune::detail {

namespace {

// Read off the connection at a time.
constexpr qint64 kReadStep = 256 * 1024;
// What Qt takes off a connection to a proxy ahead of the tunnel's opening.
constexpr qint64 kTunnelReadBuffer = 64 * 1024;

bool hasLineBreak(QByteArrayView text)
{
    return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

// What Qt's network access sent: the system's language first.
const QByteArray& acceptLanguage()
{
    static const QByteArray value = [] {
        const QString locale = QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-'));
        if (locale == QLatin1String("C"))
            return QByteArray("en,*");
        if (locale.startsWith(QLatin1String("en-")))
            return (locale + QLatin1String(",*")).toLatin1();
        return (locale + QLatin1String(",en,*")).toLatin1();
    }();
    return value;
}

QNetworkReply::NetworkError replyError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError:
        return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyNotFoundError:
        return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

const QByteArray* field(const HttpExchange::RawHeaders& headers, QByteArrayView name)
{
    for (const auto& [known, value] : headers) {
        if (known.compare(name, Qt::CaseInsensitive) == 0)
            return &value;
    }
    return nullptr;
}

} // namespace

HttpExchange::HttpExchange(HttpConnections* connections, Setup setup)
    : m_connections(connections), m_setup(std::move(setup))
{
    m_keptLimit = m_setup.maxBodyBytes > 0 ? m_setup.maxBodyBytes : kKeptBodyCeiling;
    m_once = !httpMayBeRepeated(m_setup.method, m_setup.sentOnce);
    url = m_setup.url;
    m_connectTimer.setSingleShot(true);
    m_receiveTimer.setSingleShot(true);
    m_deadlineTimer.setSingleShot(true);
    m_headTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        abort(HttpAbortReason::connectTimeout,
              QStringLiteral("no connection within %1 ms").arg(m_setup.connectTimeout.count()));
    });
    connect(&m_receiveTimer, &QTimer::timeout, this, [this] {
        abort(HttpAbortReason::receiveTimeout,
              QStringLiteral("nothing received for %1 ms").arg(m_setup.receiveTimeout.count()));
    });
    connect(&m_deadlineTimer, &QTimer::timeout, this, [this] {
        deadlineExpired = true;
        abort(m_reached ? HttpAbortReason::receiveTimeout : HttpAbortReason::connectTimeout,
              QStringLiteral("the request's deadline ran out"));
    });
    // A head that comes a byte at a time restarts the receive timer with
    // every byte: this one does not restart.
    connect(&m_headTimer, &QTimer::timeout, this, [this] {
        headDeadlineExpired = true;
        abort(m_reached ? HttpAbortReason::receiveTimeout : HttpAbortReason::connectTimeout,
              QStringLiteral("no whole head within %1 ms").arg(m_setup.headDeadline.count()));
    });
    if (m_setup.channel) {
        connect(m_setup.channel.get(), &HttpStreamChannel::drained, this, [this] {
            markActivity();
            pump();
        });
    }
}

HttpExchange::~HttpExchange()
{
    endSending();
    releaseSocket(false);
    HttpConnections::discard(m_upgraded);
}

QAbstractSocket* HttpExchange::takeUpgraded()
{
    QAbstractSocket* socket = m_upgraded;
    m_upgraded = nullptr;
    return socket;
}

void HttpExchange::Deleter::operator()(HttpExchange* exchange) const
{
    exchange->m_continuation = {};
    exchange->m_setup.onChunk = {};
    // The pool may go before this: nothing reaches it any more.
    exchange->m_connections = nullptr;
    exchange->releaseSocket(false);
    exchange->deleteLater();
}

void HttpExchange::start()
{
    if (m_setup.cancelToken) {
        if (m_setup.cancelToken->isCancelled()) {
            abort(HttpAbortReason::cancel, m_setup.cancelToken->reason());
            return;
        }
        m_setup.cancelToken->onCancel(this, [this](const QString& reason) {
            abort(HttpAbortReason::cancel, reason);
        });
    }
    if (m_setup.deadline.count() > 0)
        m_deadlineTimer.start(m_setup.deadline);
}

void HttpExchange::endSending()
{
    if (auto ended = std::exchange(m_sendingEnded, {}))
        ended();
}

QByteArray HttpExchange::requestHead(const Setup& setup, bool* inflate, const HttpRoute* route, bool* signedIn)
{
    const QUrl& target = setup.url;
    QByteArray path = target.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!path.startsWith('/'))
        path.prepend('/');
    QByteArray host = target.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (target.port() >= 0)
        host += ':' + QByteArray::number(target.port());

    const bool forwarded = route && route->way == HttpRoute::Way::forward;
    // A proxy that sends the request on is told the whole URL.
    const QByteArray requestTarget = forwarded ? target.scheme().toLatin1().toLower() + "://" + host + path : path;
    QByteArray head = setup.method + ' ' + requestTarget + " HTTP/1.1\r\nHost: " + host + "\r\n";
    // The proxy's own sign-in, for the proxy alone and once it asked (a
    // tunnel's goes with its CONNECT).
    const QByteArray signIn = forwarded ? ProxySignIns::fieldFor(route->proxy, setup.method, requestTarget) : QByteArray();
    head += signIn;
    if (signedIn)
        *signedIn = !signIn.isEmpty();
    bool acceptsEncoding = false, hasLanguage = false, hasAgent = false, hasConnection = false;
    for (const auto& [name, value] : setup.headers) {
        if (name.compare("host", Qt::CaseInsensitive) == 0 || name.compare("content-length", Qt::CaseInsensitive) == 0
            || name.compare("proxy-authorization", Qt::CaseInsensitive) == 0)
            continue;
        acceptsEncoding = acceptsEncoding || name.compare("accept-encoding", Qt::CaseInsensitive) == 0;
        hasLanguage = hasLanguage || name.compare("accept-language", Qt::CaseInsensitive) == 0;
        hasAgent = hasAgent || name.compare("user-agent", Qt::CaseInsensitive) == 0;
        hasConnection = hasConnection || name.compare("connection", Qt::CaseInsensitive) == 0;
        head += name + ": " + value + "\r\n";
    }
    // A compressed answer is inflated only when this client offered it.
    if (!acceptsEncoding)
        head += "Accept-Encoding: gzip, deflate\r\n";
    if (inflate)
        *inflate = !acceptsEncoding;
    if (!hasLanguage)
        head += "Accept-Language: " + acceptLanguage() + "\r\n";
    if (!hasAgent)
        head += "User-Agent: Mozilla/5.0\r\n";
    if (!hasConnection)
        head += "Connection: keep-alive\r\n";
    if (setup.body)
        head += "Content-Length: " + QByteArray::number(setup.body->size()) + "\r\n";
    head += "\r\n";
    return head;
}

void HttpExchange::send(std::function<void()> ended)
{
    if (m_done || m_sent) {
        if (ended)
            ended();
        return;
    }
    m_sent = true;
    m_sendingEnded = std::move(ended);
    for (const auto& [name, value] : m_setup.headers) {
        if (name.isEmpty() || hasLineBreak(name) || hasLineBreak(value)) {
            fail(QNetworkReply::ProtocolInvalidOperationError,
                 QStringLiteral("A request header holds a line break or is nameless."));
            return;
        }
    }
    const std::optional<HttpRoute> route = HttpRoute::to(m_setup.url);
    if (!route) {
        fail(QNetworkReply::ProxyNotFoundError, QStringLiteral("No proxy of the network's settings can carry this request."));
        return;
    }
    m_route = *route;
    // A proxy that sends requests on would not pass the switch of protocol.
    if (m_setup.upgrade && m_route.way == HttpRoute::Way::forward)
        m_route.way = HttpRoute::Way::tunnel;
    if (m_setup.connectTimeout.count() > 0)
        m_connectTimer.start(m_setup.connectTimeout);
    // Without a connect time-out the receive time-out starts at once.
    else
        markConnected();
    // After the others: a server silent all along runs out the receive
    // time-out, which says so, before this one.
    if (m_setup.headDeadline.count() > 0)
        m_headTimer.start(m_setup.headDeadline);
    connectSocket(true);
}

void HttpExchange::connectSocket(bool mayReuse)
{
    bool inflate = false;
    requestHead(m_setup, &inflate);
    m_reader.emplace(HttpResponseReader::Options{.headRequest = m_setup.method == "HEAD", .inflate = inflate});
    m_peerClosed = false;
    m_inputEnded = false;
    m_requestWritten = false;

    // A request sent once never goes over a kept connection: one the server
    // closed meanwhile would leave it unknown whether it arrived.
    QAbstractSocket* socket = mayReuse && !m_once && m_connections ? m_connections->takeKept(m_route) : nullptr;
    m_reused = socket != nullptr;
    m_handshake.reset();
    if (!socket)
        socket = HttpConnections::create(m_setup.url);
    m_socket = socket;
    // Flow control: no more than the reader's buffer waits in the socket.
    socket->setReadBufferSize(m_setup.channel ? m_setup.channel->bufferBytes() : 0);
    connect(socket, &QAbstractSocket::readyRead, this, [this] { pump(); });
    connect(socket, &QAbstractSocket::bytesWritten, this, [this] {
        // The proxy's part of the way is still connecting.
        if (!m_handshake)
            markActivity();
    });
    connect(socket, &QAbstractSocket::errorOccurred, this, &HttpExchange::onSocketError);
    connect(socket, &QAbstractSocket::disconnected, this, [this] {
        m_peerClosed = true;
        pump();
    });
    if (m_reused) {
        markConnected();
        writeRequest();
        return;
    }
    auto* tls = qobject_cast<QSslSocket*>(socket);
    if (tls)
        connect(tls, &QSslSocket::encrypted, this, &HttpExchange::onConnectionReady);
    if (m_route.way == HttpRoute::Way::tunnel)
        connect(socket, &QAbstractSocket::connected, this, &HttpExchange::openTunnel);
    else if (!tls)
        connect(socket, &QAbstractSocket::connected, this, &HttpExchange::onConnectionReady);
    HttpConnections::connectTo(socket, m_setup.url, m_route);
}

void HttpExchange::openTunnel()
{
    if (m_done || !m_socket)
        return;
    m_handshake = std::make_unique<ProxyHandshake>(ProxyHandshake::kindOf(m_route.proxy), m_setup.url, m_route.proxy);
    // The proxy's answer is read in bounded steps; Qt holds no more of it.
    m_socket->setReadBufferSize(kTunnelReadBuffer);
    const QByteArray opening = m_handshake->start();
    if (!opening.isEmpty())
        m_socket->write(opening);
    advanceTunnel();
}

void HttpExchange::advanceTunnel()
{
    ProxyHandshake& handshake = *m_handshake;
    while (handshake.state() == ProxyHandshake::State::opening) {
        const qint64 available = m_socket->bytesAvailable();
        if (available <= 0)
            break;
        // Peeked, and only what the proxy's answer took is read: anything
        // after it is the tunnel's.
        const QByteArray bytes = m_socket->peek(std::min(available, handshake.wants()));
        QByteArray reply;
        m_socket->skip(handshake.feed(bytes, reply));
        if (!reply.isEmpty())
            m_socket->write(reply);
    }
    if (handshake.state() == ProxyHandshake::State::opening && m_peerClosed)
        handshake.endOfInput();
    switch (handshake.state()) {
    case ProxyHandshake::State::opening:
        return;
    case ProxyHandshake::State::failed:
        if (handshake.asksForSignIn() && ProxyHandshake::kindOf(m_route.proxy) == ProxyHandshake::Kind::httpConnect) {
            // CONNECT carries none of the request: it may always go again.
            const QList<QByteArray> challenges = handshake.challenges();
            answerProxyChallenge(challenges, handshake.sentSignIn(), true);
        } else if (handshake.asksForSignIn()) {
            abort(HttpAbortReason::proxySignIn, handshake.failure());
        } else {
            fail(handshake.error(), handshake.failure());
        }
        return;
    case ProxyHandshake::State::open:
        break;
    }
    m_handshake.reset();
    m_socket->setReadBufferSize(m_setup.channel ? m_setup.channel->bufferBytes() : 0);
    if (qobject_cast<QSslSocket*>(m_socket)) {
        HttpConnections::startTls(m_socket, m_setup.url);
        return;
    }
    onConnectionReady();
    // What came with the proxy's answer is the origin's: no readyRead tells
    // of bytes already in the buffer.
    if (!m_done && m_socket && m_socket->bytesAvailable() > 0)
        pump();
}

void HttpExchange::onConnectionReady()
{
    if (m_done || !m_socket)
        return;
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    markActivity();
    writeRequest();
}

void HttpExchange::writeRequest()
{
    if (m_done || !m_socket)
        return;
    QByteArray bytes = requestHead(m_setup, nullptr, &m_route, &m_sentProxySignIn);
    if (m_setup.body)
        bytes += *m_setup.body;
    m_socket->write(bytes);
    m_requestWritten = true;
    requestLeft = true;
}

void HttpExchange::onSocketError(QAbstractSocket::SocketError socketError)
{
    if (m_done || !m_socket)
        return;
    if (socketError == QAbstractSocket::RemoteHostClosedError) {
        // What came before the close is still read.
        m_peerClosed = true;
        pump();
        return;
    }
    fail(replyError(socketError), m_socket->errorString());
}

qint64 HttpExchange::bodyRoom() const
{
    if (streamed && m_setup.channel)
        return m_setup.channel->wantsMore() ? m_setup.channel->room() : 0;
    return kReadStep;
}

void HttpExchange::pump()
{
    if (m_pumping || m_done || !m_socket || !m_reader)
        return;
    if (m_handshake) {
        advanceTunnel();
        return;
    }
    m_pumping = true;
    while (!m_done && m_socket) {
        HttpResponseReader& reader = *m_reader;
        if (reader.isComplete()) {
            complete();
            break;
        }
        const bool hadHead = reader.hasHead();
        const qint64 room = hadHead ? bodyRoom() : 0;
        // The reader has not taken what came: the rest waits in the socket.
        if (hadHead && room <= 0)
            break;
        QByteArray bytes;
        const bool moved = reader.advance(room, bytes);
        if (reader.hasFailed()) {
            fail(m_inputEnded ? QNetworkReply::RemoteHostClosedError : QNetworkReply::ProtocolFailure,
                 reader.failure());
            break;
        }
        if (!hadHead && reader.hasHead()) {
            onHead();
            continue;
        }
        if (!bytes.isEmpty() && !deliver(bytes))
            break;
        if (m_done)
            break;
        if (moved || reader.isComplete())
            continue;
        if (const qint64 available = m_socket->bytesAvailable(); available > 0) {
            reader.feed(m_socket->read(std::min(available, kReadStep)));
            markActivity();
            continue;
        }
        if (!m_peerClosed)
            break;
        if (!reader.hasAnswerBytes()) {
            resendOrFail();
            break;
        }
        if (m_inputEnded) {
            fail(QNetworkReply::RemoteHostClosedError, QStringLiteral("The server closed the connection mid-answer."));
            break;
        }
        m_inputEnded = true;
        reader.endOfInput();
    }
    m_pumping = false;
}

void HttpExchange::onHead()
{
    const HttpResponseReader& reader = *m_reader;
    m_headTimer.stop();
    if (m_route.way == HttpRoute::Way::forward && reader.status() == 407) {
        // The proxy's refusal, not the server's answer, whatever the
        // request takes for one: its body is of no use. Sent again signed
        // in only when it may be repeated or none of its body went out.
        const bool mayResend = !m_once || !m_setup.body || m_setup.body->isEmpty();
        answerProxyChallenge(proxyChallengeFields(reader.headers()), m_sentProxySignIn, mayResend);
        return;
    }
    status = reader.status();
    reasonPhrase = QString::fromLatin1(reader.reason());
    headers = reader.headers();
    markActivity();
    if (m_setup.upgrade && *status == 101 && m_socket) {
        // The connection speaks the new protocol from here on: the caller's.
        upgradedBytes = reader.unreadBytes();
        m_upgraded = m_socket;
        m_socket = nullptr;
        m_upgraded->disconnect(this);
        finish();
        return;
    }
    if (m_setup.streamBody) {
        streamed = m_setup.streamBody(*status);
        if (streamed && m_setup.channel) {
            HttpStreamChannel::Head head;
            head.status = *status;
            for (const auto& [name, value] : headers)
                head.headers.set(QString::fromLatin1(name), QString::fromUtf8(value));
            head.url = m_setup.url;
            m_setup.channel->deliverHead(std::move(head));
            if (m_done)
                return;
        }
    }
    if (m_setup.headIsEnough && m_setup.headIsEnough(*status, headers)) {
        // Its body is of no use; the connection goes with it.
        releaseSocket(false);
        finish();
        return;
    }
    if (!streamed && m_setup.accepted && !m_setup.accepted(*status)) {
        m_cutsBody = true;
        m_keptLimit = std::min(m_keptLimit, kRefusalBodyBytes);
        return;
    }
    // A body announced larger than allowed is not waited for.
    const qint64 limit = streamed ? m_setup.maxBodyBytes : m_keptLimit;
    if (limit > 0 && m_setup.method != "HEAD") {
        if (const QByteArray* length = field(headers, "content-length")) {
            bool ok = false;
            const qint64 declared = length->trimmed().toLongLong(&ok);
            if (ok)
                withinLimit(declared);
        }
    }
}

bool HttpExchange::withinLimit(qint64 bytes)
{
    const qint64 limit = streamed ? m_setup.maxBodyBytes : m_keptLimit;
    if (limit <= 0 || bytes <= limit)
        return true;
    exceededLimit = limit;
    abort(HttpAbortReason::tooLarge, QStringLiteral("the answer is larger than %1 bytes").arg(limit));
    return false;
}

bool HttpExchange::deliver(const QByteArray& bytes)
{
    if (m_cutsBody) {
        body += bytes.first(std::min<qint64>(bytes.size(), m_keptLimit - body.size()));
        if (body.size() < m_keptLimit)
            return true;
        // Enough of a refusal: the rest stays unread, with its connection.
        releaseSocket(false);
        finish();
        return false;
    }
    m_bodyBytes += bytes.size();
    if (!withinLimit(m_bodyBytes))
        return false;
    if (!streamed) {
        body += bytes;
        return true;
    }
    if (m_setup.channel) {
        m_setup.channel->push(bytes);
        return !m_done;
    }
    if (!m_setup.onChunk)
        return true;
    try {
        m_setup.onChunk(bytes);
    } catch (...) {
        chunkError = std::current_exception();
        fail(QNetworkReply::OperationCanceledError, QStringLiteral("the reader of the body failed"));
        return false;
    }
    return !m_done;
}

void HttpExchange::resendOrFail()
{
    // The connection ended before any byte of an answer: a kept one the
    // server closed meanwhile, or a server that dropped it, perhaps after
    // acting on the request. Sent once more, on a new connection, when it
    // may be repeated.
    if (!m_resent && !m_once && m_requestWritten) {
        m_resent = true;
        releaseSocket(false);
        connectSocket(false);
        return;
    }
    fail(QNetworkReply::RemoteHostClosedError, QStringLiteral("The server closed the connection without answering."));
}

bool HttpExchange::answerProxyChallenge(const QList<QByteArray>& challenges, bool sentSignIn, bool mayResend)
{
    QString schemes;
    const ProxyChallengeOutcome outcome = ProxySignIns::take(m_route.proxy, challenges, sentSignIn, &schemes);
    if (outcome == ProxyChallengeOutcome::answer && mayResend && !m_challengeAnswered) {
        m_challengeAnswered = true;
        releaseSocket(false);
        if (m_setup.headDeadline.count() > 0)
            m_headTimer.start(m_setup.headDeadline);
        connectSocket(false);
        return true;
    }
    if (outcome == ProxyChallengeOutcome::unsupported) {
        proxySignInMessage = httpProxySchemeUnsupportedMessage(schemes);
        abort(HttpAbortReason::proxySignIn, proxySignInMessage);
    } else {
        abort(HttpAbortReason::proxySignIn, QStringLiteral("the proxy answered 407"));
    }
    return false;
}

void HttpExchange::fail(QNetworkReply::NetworkError code, const QString& text)
{
    if (m_done)
        return;
    error = code;
    errorString = text;
    releaseSocket(false);
    finish();
}

void HttpExchange::complete()
{
    // The pool looks at the connection itself: anything come after the
    // answer would be read as the next one.
    const bool reusable = m_reader && m_reader->leavesConnectionReusable() && !m_peerClosed && m_socket;
    releaseSocket(reusable);
    finish();
}

void HttpExchange::abort(HttpAbortReason reason, const QString& detail)
{
    if (m_done)
        return;
    abortReason = reason;
    abortDetail = detail;
    fail(QNetworkReply::OperationCanceledError, detail);
}

void HttpExchange::releaseSocket(bool keep)
{
    QAbstractSocket* socket = m_socket;
    m_socket = nullptr;
    if (!socket)
        return;
    socket->disconnect(this);
    if (keep && m_connections) {
        socket->setReadBufferSize(0);
        m_connections->keep(m_route, socket);
    } else {
        HttpConnections::discard(socket);
    }
}

void HttpExchange::finish()
{
    if (m_done)
        return;
    m_connectTimer.stop();
    m_receiveTimer.stop();
    m_deadlineTimer.stop();
    m_headTimer.stop();
    m_done = true;
    endSending();
    if (m_continuation) {
        // Resume from the event loop: the awaiting code may end this exchange,
        // which must not happen inside a socket's own signal.
        QMetaObject::invokeMethod(this, [this] {
            if (auto handle = std::exchange(m_continuation, {}))
                handle.resume();
        }, Qt::QueuedConnection);
    }
}

void HttpExchange::markConnected()
{
    if (m_connected)
        return;
    m_connected = true;
    m_connectTimer.stop();
    if (m_setup.receiveTimeout.count() > 0)
        m_receiveTimer.start(m_setup.receiveTimeout);
}

void HttpExchange::markActivity()
{
    if (m_done)
        return;
    m_reached = true;
    if (!m_connected) {
        markConnected();
        return;
    }
    if (m_setup.receiveTimeout.count() > 0)
        m_receiveTimer.start(m_setup.receiveTimeout);
}

} // namespace velorune::detail
