#pragma once

#include "core/network/http/http_connections.h"
#include "core/network/http/http_exception.h"
#include "core/network/http/http_request.h"
#include "core/network/http/http_response_reader.h"
#include "core/network/http/http_stream_channel.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

namespace velorune::detail {

class ProxyHandshake;

// One round trip of HttpClient over a connection of its own pool: sends,
// runs the connect and receive timers, reads the answer with
// HttpResponseReader (its head as soon as it is there, whatever the status),
// hands a streamed body out as it arrives, keeps any other body within its
// bound, and records how it ended. Awaiting it resumes from the event loop,
// never from inside a socket signal, so the awaiting code may tear
// everything down.
class HttpExchange : public QObject {
    Q_OBJECT
public:
    using RawHeaders = QList<QPair<QByteArray, QByteArray>>;

    struct Setup {
        QUrl url;
        QByteArray method;
        // As the caller set them; the exchange adds Host, Content-Length and
        // its defaults.
        RawHeaders headers;
        std::optional<QByteArray> body;
        // HttpRequest::sentOnce. A method that may not be repeated goes
        // out the same way, whatever this says.
        bool sentOnce = false;
        std::chrono::milliseconds connectTimeout{0};
        std::chrono::milliseconds receiveTimeout{0};
        // The time from sending until the answer's head is whole; 0: none.
        std::chrono::milliseconds headDeadline{0};
        // What is left of the request's deadline; 0: none.
        std::chrono::milliseconds deadline{0};
        // The largest body taken in, streamed or kept; 0: the kept body's
        // own ceiling (streams: none).
        qint64 maxBodyBytes = 0;
        std::optional<HttpCancelToken> cancelToken;
        // Whether the status is an answer rather than a refusal; empty: all are.
        std::function<bool(int status)> accepted;
        // Asked once the status is known: does the body go to onChunk?
        std::function<bool(int status)> streamBody;
        // Asked once the head is there: is the head all that is needed (a
        // redirect that will be followed)? Its body is then not read.
        std::function<bool(int status, const RawHeaders& headers)> headIsEnough;
        HttpChunkCallback onChunk;
        // Takes the streamed head and body in place of onChunk, with flow control.
        std::shared_ptr<HttpStreamChannel> channel;
        // A 101 answer switches the connection to another protocol: it is
        // handed over (takeUpgraded) rather than ended. Through an HTTP
        // proxy such a request goes by CONNECT, as https does.
        bool upgrade = false;
    };

    // The ceiling of a kept body when the request names none.
    static constexpr qint64 kKeptBodyCeiling = 64 * 1024 * 1024;
    // A refusal's body is only read for its message: what follows this is
    // left unread, and the refusal is reported with the start of its body.
    static constexpr qint64 kRefusalBodyBytes = 64 * 1024;

    HttpExchange(HttpConnections* connections, Setup setup);
    ~HttpExchange() override;

    // Starts what runs from the start: the deadline and the cancel token.
    void start();
    // Hands the request to the network once a connection is free for it:
    // the connect timer runs from here, not while it waited. `ended` runs
    // once when the connection is free again. Nothing after the end.
    void send(std::function<void()> ended = {});
    bool isSent() const { return m_sent; }
    // Ends the exchange early; the reason decides the failure kind.
    void abort(HttpAbortReason reason, const QString& detail);
    bool isDone() const { return m_done; }

    struct Awaiter {
        HttpExchange* exchange;
        bool await_ready() const noexcept { return exchange->m_done; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { exchange->m_continuation = handle; }
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() { return Awaiter{this}; }

    // Deletes later, after forgetting the waiting coroutine.
    struct Deleter {
        void operator()(HttpExchange* exchange) const;
    };

    // The request's head as it goes out (without the body): to an HTTP
    // proxy that sends it on (`route`), with the whole URL and the proxy's
    // own credentials once it asked for them (`signedIn` tells).
    static QByteArray requestHead(const Setup& setup, bool* inflate = nullptr, const HttpRoute* route = nullptr,
                                  bool* signedIn = nullptr);

    // How it ended.
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    std::optional<int> status;
    QString reasonPhrase;
    RawHeaders headers;
    QByteArray body; // not the parts already streamed
    bool streamed = false;
    QUrl url;
    HttpAbortReason abortReason = HttpAbortReason::none;
    QString abortDetail;
    // The time-out abort came from the request's deadline, or from its
    // head's.
    bool deadlineExpired = false;
    bool headDeadlineExpired = false;
    // The bound an answer too large ran into (HttpAbortReason::tooLarge).
    qint64 exceededLimit = 0;
    // Some of the request was handed to a connection (the server's, or a
    // proxy's that sends it on): from then on it may have reached the server.
    bool requestLeft = false;
    std::exception_ptr chunkError;
    // A proxy that asked for a sign-in this client does not speak: the
    // message naming it (else a proxy's refusal is httpProxySignInMessage()).
    QString proxySignInMessage;
    // After a 101 to an upgrade: the connection, now the caller's (null
    // once taken or when there is none), and the bytes that came after the
    // head.
    QAbstractSocket* takeUpgraded();
    QByteArray upgradedBytes;

private:
    void connectSocket(bool mayReuse);
    void openTunnel();
    void advanceTunnel();
    void onConnectionReady();
    void writeRequest();
    void onSocketError(QAbstractSocket::SocketError socketError);
    void pump();
    void onHead();
    bool deliver(const QByteArray& bytes);
    qint64 bodyRoom() const;
    bool withinLimit(qint64 bytes);
    void resendOrFail();
    // A proxy's 407: true when the request goes again, signed in.
    bool answerProxyChallenge(const QList<QByteArray>& challenges, bool sentSignIn, bool mayResend);
    void fail(QNetworkReply::NetworkError code, const QString& text);
    void complete();
    void finish();
    void releaseSocket(bool keep);
    void markConnected();
    void markActivity();
    void endSending();

    HttpConnections* m_connections;
    Setup m_setup;
    // Sent once: never over a kept connection, never again.
    bool m_once = false;
    HttpRoute m_route;
    QPointer<QAbstractSocket> m_socket;
    QPointer<QAbstractSocket> m_upgraded;
    // While a tunnel through the route's proxy opens on m_socket.
    std::unique_ptr<ProxyHandshake> m_handshake;
    std::optional<HttpResponseReader> m_reader;
    QTimer m_connectTimer;
    QTimer m_receiveTimer;
    QTimer m_deadlineTimer;
    QTimer m_headTimer;
    qint64 m_keptLimit = 0;
    // A refusal's body is cut at m_keptLimit rather than failing the request.
    bool m_cutsBody = false;
    qint64 m_bodyBytes = 0; // taken in so far, streamed or kept
    bool m_sent = false;
    bool m_requestWritten = false;
    bool m_resent = false;
    // Sent again once after a proxy's challenge; the last head went signed in.
    bool m_challengeAnswered = false;
    bool m_sentProxySignIn = false;
    bool m_reused = false;
    bool m_peerClosed = false;
    // The reader was told that no more bytes come.
    bool m_inputEnded = false;
    bool m_pumping = false;
    bool m_connected = false;
    // The server has been reached: something was sent or came back.
    bool m_reached = false;
    bool m_done = false;
    std::coroutine_handle<> m_continuation;
    std::function<void()> m_sendingEnded;
};

} // namespace velorune::detail
