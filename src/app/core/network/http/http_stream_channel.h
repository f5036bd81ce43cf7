#pragma once

#include "core/network/http/http_cancel_token.h"
#include "core/network/http/http_headers.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <optional>

namespace velorune {

// A streamed answer handed over as it arrives, with flow control: the client
// takes bytes off the connection only while fewer than `bufferBytes` wait
// unread here, so a slow reader holds the transfer back instead of piling
// the body up in memory. The head (status and headers) comes first.
//
// The client side (HttpRequest::streamChannel) calls deliverHead, push and
// finish; the reader takes what arrived whenever `changed` fires.
class HttpStreamChannel : public QObject {
    Q_OBJECT
public:
    struct Head {
        int status = 0;
        HttpHeaders headers;
        QUrl url;
    };

    explicit HttpStreamChannel(qint64 bufferBytes = 1024 * 1024);
    ~HttpStreamChannel() override;

    qint64 bufferBytes() const { return m_bufferBytes; }

    // ---- the reader ----
    const std::optional<Head>& head() const { return m_head; }
    // Everything that arrived and was not taken yet (empty when nothing).
    QByteArray take();
    bool hasData() const { return !m_buffer.isEmpty(); }
    // The body ended (or failed, or was cancelled) and everything was taken.
    bool atEnd() const { return m_finished && m_buffer.isEmpty(); }
    bool isFinished() const { return m_finished; }
    // The failure that ended it, once finished; null for a clean end.
    std::exception_ptr failure() const { return m_failure; }
    // Stops the transfer; the reader sees the end. The request fails as
    // cancelled, which nobody needs to wait for.
    void cancel();
    bool isCancelled() const { return m_cancelled; }
    // The body may hold this many bytes in all (the length its head
    // declared): a byte more stops the transfer as cancel() does, the
    // bytes past the limit never reach the reader, and overran() tells.
    void limitBody(qint64 bytes);
    bool overran() const { return m_overran; }
    const HttpCancelToken& cancelToken() const { return m_cancelToken; }

    // ---- the client ----
    void deliverHead(Head head);
    bool wantsMore() const { return !m_finished && qint64(m_buffer.size()) < m_bufferBytes; }
    // The bytes that still fit into the buffer.
    qint64 room() const { return std::max<qint64>(m_bufferBytes - qint64(m_buffer.size()), 0); }
    void push(const QByteArray& bytes);
    // The request ended: cleanly (null) or with its failure. Only the first
    // call counts.
    void finish(std::exception_ptr failure = nullptr);

private:
    void overrun();

public:

Q_SIGNALS:
    // A head, bytes, the end or a failure arrived.
    void changed();
    // The reader took bytes: room for more.
    void drained();

private:
    qint64 m_bufferBytes;
    std::optional<Head> m_head;
    QByteArray m_buffer;
    bool m_finished = false;
    bool m_cancelled = false;
    bool m_overran = false;
    std::optional<qint64> m_bodyLimit;
    // Bytes pushed in all, taken or not.
    qint64 m_pushed = 0;
    std::exception_ptr m_failure;
    HttpCancelToken m_cancelToken;
};

class HttpClient;
struct HttpRequest;

// Sends a streamed request whose answer reaches `channel` (the request's
// streamChannel is set to it) and runs it to its end, whose outcome
// finishes the channel: cleanly, or with the failure.
QCoro::Task<void> streamIntoChannel(std::shared_ptr<HttpClient> client, HttpRequest request,
                                    std::shared_ptr<HttpStreamChannel> channel);

// Sends a streamed request whose answer reaches `channel` (the request's
// streamChannel is set to it) and waits for the head: true once it is
// there, false when the request ended cleanly without one; the failure
// that ended the request before its head is thrown. The body goes on
// arriving in the channel; the request's end finishes it.
QCoro::Task<bool> openHttpStream(std::shared_ptr<HttpClient> client, HttpRequest request,
                                 std::shared_ptr<HttpStreamChannel> channel);

} // namespace velorune
