#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace velorune {

// WebSocket frames (RFC 6455) as a client sees them, as bytes with no socket
// of their own.

enum class WebSocketOpcode : quint8 {
    continuation = 0x0,
    text = 0x1,
    binary = 0x2,
    close = 0x8,
    ping = 0x9,
    pong = 0xa,
};

// Close codes this client sends.
namespace WebSocketCloseCode {
constexpr quint16 normal = 1000;
constexpr quint16 protocolError = 1002;
constexpr quint16 invalidText = 1007;
constexpr quint16 tooLarge = 1009;
} // namespace WebSocketCloseCode

// One whole frame from the client: FIN set, masked with `mask` as a client
// must mask all it sends.
QByteArray webSocketClientFrame(WebSocketOpcode opcode, QByteArrayView payload, quint32 mask);
// A close frame's payload: the code, then the reason in UTF-8.
QByteArray webSocketClosePayload(quint16 code, const QString& reason = {});

// Reads what a server sends, frame by frame, into messages (fragments put
// together) and control frames. A frame is checked at its header: one that
// would take the message past the limit is refused there, unread, so no more
// than the limit is ever held. What a server must not send (a masked frame,
// reserved bits or opcodes, a long or fragmented control frame, fragments out
// of order, text that is not UTF-8, an invalid close) fails the reader with
// the close code to answer with. After a close frame it reads nothing more.
class WebSocketFrameReader {
public:
    enum class State { reading, closed, failed };

    struct Event {
        // text, binary, ping, pong or close.
        WebSocketOpcode opcode = WebSocketOpcode::text;
        // A message's bytes (text in UTF-8, checked), a ping's or pong's.
        QByteArray payload;
        // A close frame's code (none when it had no payload) and reason.
        std::optional<quint16> closeCode;
        QString closeReason;
    };

    explicit WebSocketFrameReader(qint64 maxMessageBytes);

    // Takes bytes until an event is whole (then stops, with the event in
    // `event`), the reader fails or closes, or the bytes run out; gives how
    // many it took. Takes nothing once failed or closed.
    qint64 feed(QByteArrayView bytes, std::optional<Event>& event);

    State state() const { return m_state; }
    // Once failed: the close code to send and why.
    quint16 failureCode() const { return m_failureCode; }
    const QString& failure() const { return m_failure; }

private:
    bool readHeader();
    bool fail(quint16 code, const QString& why);
    std::optional<Event> finishFrame();

    qint64 m_maxMessageBytes;
    State m_state = State::reading;
    // The frame header read so far, and how long it is once its second byte is known.
    QByteArray m_header;
    qsizetype m_headerSize = 2;
    bool m_inPayload = false;
    bool m_final = false;
    WebSocketOpcode m_opcode = WebSocketOpcode::text;
    qint64 m_remaining = 0;
    QByteArray m_control;
    // The message being put together from fragments, and its opcode.
    std::optional<WebSocketOpcode> m_messageOpcode;
    QByteArray m_message;
    quint16 m_failureCode = 0;
    QString m_failure;
};

} // namespace velorune
