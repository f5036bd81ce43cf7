#pragma once

#include "core/network/http/http_exception.h"
#include "core/network/http/http_request.h"
#include "core/network/http/http_stream_channel.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <exception>
#include <optional>

namespace velorune::detail {

// One round trip over QNetworkAccessManager, used by HttpClient: sends, runs the
// connect and receive timers, hands a streamed body out as it arrives, and
// records how the reply ended. Awaiting it resumes from the event loop, never
// from inside a reply signal, so the awaiting code may tear everything down.
class HttpExchange : public QObject {
    Q_OBJECT
public:
    struct Setup {
        QNetworkRequest request;
        QByteArray method;
        std::optional<QByteArray> body;
        // HttpRequest::sentOnce.
        bool sentOnce = false;
        std::chrono::milliseconds connectTimeout{0};
        std::chrono::milliseconds receiveTimeout{0};
        // What is left of the request's deadline; 0: none.
        std::chrono::milliseconds deadline{0};
        // The largest body taken in, streamed or kept; 0: no limit.
        qint64 maxBodyBytes = 0;
        std::optional<HttpCancelToken> cancelToken;
        // Asked once the status is known: does the body go to onChunk?
        std::function<bool(int status)> streamBody;
        HttpChunkCallback onChunk;
        // Takes the streamed head and body in place of onChunk, with flow control.
        std::shared_ptr<HttpStreamChannel> channel;
    };

    HttpExchange(QNetworkAccessManager* manager, Setup setup);
    ~HttpExchange() override;

    // Starts what runs from the start: the deadline and the cancel token.
    void start();
    // Hands the request to the network once a connection is free for it:
    // the connect timer runs from here, not while it waited. `ended` runs
    // once when the connection is free again. Nothing after the end.
    void send(std::function<void()> ended = {});
    bool isSent() const { return m_reply != nullptr; }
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

    // How it ended.
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    std::optional<int> status;
    QString reasonPhrase;
    QList<QNetworkReply::RawHeaderPair> headers;
    QByteArray body; // not the parts already streamed
    bool streamed = false;
    QUrl url;
    HttpAbortReason abortReason = HttpAbortReason::none;
    QString abortDetail;
    // The time-out abort came from the request's deadline.
    bool deadlineExpired = false;
    std::exception_ptr chunkError;

private:
    void markConnected();
    void markActivity();
    void decideStreaming();
    void deliverChunk(bool all = false);
    void takeBody();
    bool withinLimit(qint64 bytes);
    void onFinished();
    void endSending();

    QNetworkAccessManager* m_manager;
    Setup m_setup;
    QPointer<QNetworkReply> m_reply;
    QTimer m_connectTimer;
    QTimer m_receiveTimer;
    QTimer m_deadlineTimer;
    qint64 m_bodyBytes = 0; // taken in so far, streamed or kept
    bool m_connected = false;
    // The server has been reached: something was sent or came back.
    bool m_reached = false;
    bool m_streamDecided = false;
    bool m_done = false;
    std::coroutine_handle<> m_continuation;
    std::function<void()> m_sendingEnded;
};

} // namespace velorune::detail
