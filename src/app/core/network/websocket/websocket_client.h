#pragma once

#include "core/network/websocket/websocket_frames.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QUrl>

#include <exception>
#include <memory>

class QAbstractSocket;

namespace velorune {

namespace detail {
class HttpExchange;
}

// One WebSocket connection of a client (RFC 6455) on the HTTP client's own
// transport: the route is the one Qt's proxy query gives for the URL (a
// proxy's tunnel opened by the client itself, its answer within the head's
// bounds), the server's answer to the opening is read by the head reader
// within the same bounds and checked (101, Upgrade, Connection,
// Sec-WebSocket-Accept, no extension or subprotocol it did not offer), and
// every message is held to a limit checked at each frame's header.
//
// Text goes out in one masked frame. In: text and binary messages, whole
// however they were fragmented; pings answered (only the latest while pongs
// wait to be sent, so a server that never reads cannot pile them up); a
// close answered with a close. No time limit of its own: its owner ends it.
class WebSocketClient : public QObject {
    Q_OBJECT
public:
    using RawHeaders = QList<QPair<QByteArray, QByteArray>>;

    enum class End {
        none,
        // The server closed: a close frame, or its end of the connection.
        closed,
        // A message over the limit; closed with 1009.
        tooLarge,
        // See failure().
        failed,
    };

    explicit WebSocketClient(qint64 maxMessageBytes, QObject* parent = nullptr);
    ~WebSocketClient() override;

    // Opens a "ws" or "wss" URL, sending `headers` with the opening.
    void open(const QUrl& url, RawHeaders headers);
    bool isOpen() const { return m_open && m_end == End::none && !m_closing; }
    // Nothing before the connection is open.
    void sendText(const QString& text);
    // Sends a close (1000) when open and ends the connection; no signal
    // follows.
    void close();

    End end() const { return m_end; }
    // For End::failed: HttpException for the connection or the opening,
    // FormatError for a server that broke the protocol.
    std::exception_ptr failure() const { return m_failure; }
    // The close frame's code that ended it (the server's, or this side's for
    // a message too large or a broken protocol); 0 for none.
    quint16 closeCode() const { return m_closeCode; }

Q_SIGNALS:
    void opened();
    void textReceived(const QString& text);
    void binaryReceived(const QByteArray& bytes);
    // Once, when it ends other than by close(): see end().
    void ended();

private:
    void onOpeningEnded();
    void failOpening(const QString& why);
    void pump();
    bool handle(const WebSocketFrameReader::Event& event);
    void onPeerGone();
    void writeFrame(WebSocketOpcode opcode, QByteArrayView payload);
    void closeWith(quint16 code);
    void finish(End end, std::exception_ptr failure = {});

    struct ExchangeDeleter {
        void operator()(detail::HttpExchange* exchange) const;
    };

    QUrl m_url;
    QByteArray m_key;
    std::unique_ptr<detail::HttpExchange, ExchangeDeleter> m_exchange;
    QPointer<QAbstractSocket> m_socket;
    WebSocketFrameReader m_reader;
    // Read off the connection and not taken by the reader yet.
    QByteArray m_pending;
    qsizetype m_pendingAt = 0;
    bool m_open = false;
    bool m_closing = false;
    bool m_closeSent = false;
    bool m_pumping = false;
    bool m_peerGone = false;
    // A pong waits for the connection to take what went before.
    QByteArray m_deferredPong;
    bool m_pongDeferred = false;
    End m_end = End::none;
    std::exception_ptr m_failure;
    quint16 m_closeCode = 0;
};

} // namespace velorune
