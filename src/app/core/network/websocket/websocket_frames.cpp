/*
 * Builds the masked frames a client sends and parses a server's byte stream, however it is cut up.
 * feed() collects a header, readHeader() checks it and sets the payload count, and finishFrame()
 * turns the completed frame into an event or leaves a fragment waiting for more. Control and
 * message payloads have separate buffers, so a ping between two fragments leaves the message
 * intact. feed() stops at each event, so a caller passes the bytes not taken in again.
 */
#include "core/network/websocket/websocket_frames.h"

#include "core/util/text_codec.h"

#include <QtEndian>

#include <algorithm>
#include <limits>
#include <utility>

namespace velorune {

namespace {

constexpr quint8 kFinal = 0x80;
constexpr quint8 kReservedBits = 0x70;
constexpr quint8 kOpcodeBits = 0x0f;
constexpr quint8 kMasked = 0x80;
constexpr quint8 kLengthBits = 0x7f;
constexpr quint8 kLength16 = 126;
constexpr quint8 kLength64 = 127;
constexpr qint64 kMaxControlPayload = 125;

// Bit 3 sets the control opcodes apart: 0x8 to 0xa have it, 0x0 to 0x2 do not.
bool isControl(WebSocketOpcode opcode)
{
    return (quint8(opcode) & 0x08) != 0;
}

bool isKnown(quint8 opcode)
{
    return opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xa);
}

// The codes a close frame may carry (RFC 6455 7.4, and the registry since).
bool isValidCloseCode(quint16 code)
{
    if (code >= 3000 && code <= 4999)
        return true;
    return code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006;
}

} // namespace

QByteArray webSocketClientFrame(WebSocketOpcode opcode, QByteArrayView payload, quint32 mask)
{
    QByteArray frame;
    // 14 is the longest header: 2 bytes, 8 of extended length and 4 of mask key.
    frame.reserve(payload.size() + 14);
    frame += char(kFinal | quint8(opcode));
    const qint64 size = payload.size();
    // The shortest length form that fits is used: 125 sits in the second byte itself, while 300
    // gives 0xfe (mask bit and 126) followed by 0x01 0x2c.
    if (size < kLength16) {
        frame += char(kMasked | quint8(size));
    } else if (size <= 0xffff) {
        frame += char(kMasked | kLength16);
        char length[2];
        qToBigEndian(quint16(size), length);
        frame.append(length, 2);
    } else {
        frame += char(kMasked | kLength64);
        char length[8];
        qToBigEndian(quint64(size), length);
        frame.append(length, 8);
    }
    char key[4];
    qToBigEndian(mask, key);
    frame.append(key, 4);
    const qsizetype start = frame.size();
    frame.append(payload);
    // Taken after the append, which may move the buffer. The masking changes the frame's copy, not
    // the caller's payload.
    char* bytes = frame.data() + start;
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(bytes[i] ^ key[i % 4]);
    return frame;
}

QByteArray webSocketClosePayload(quint16 code, const QString& reason)
{
    char bytes[2];
    qToBigEndian(code, bytes);
    return QByteArray(bytes, 2) + reason.toUtf8();
}

WebSocketFrameReader::WebSocketFrameReader(qint64 maxMessageBytes) : m_maxMessageBytes(maxMessageBytes) {}

// Keeps the first failure only. The constant false lets readHeader() return the call directly.
bool WebSocketFrameReader::fail(quint16 code, const QString& why)
{
    if (m_state == State::reading) {
        m_state = State::failed;
        m_failureCode = code;
        m_failure = why;
    }
    return false;
}

qint64 WebSocketFrameReader::feed(QByteArrayView bytes, std::optional<Event>& event)
{
    event.reset();
    qint64 taken = 0;
    while (m_state == State::reading && !event) {
        if (!m_inPayload) {
            // Only the header's own bytes: its length is known after two.
            const qsizetype wanted = std::min<qsizetype>(m_headerSize - m_header.size(), bytes.size() - taken);
            if (wanted <= 0)
                break;
            m_header += bytes.sliced(taken, wanted);
            taken += wanted;
            if (!readHeader())
                break;
            // The second byte announced an extended length, so m_headerSize has grown to 4 or 10:
            // go round for the rest.
            if (!m_inPayload)
                continue;
        }
        // An empty payload makes this 0 and falls through to finishFrame(), so such a frame
        // completes without waiting for another byte.
        const qint64 part = std::min<qint64>(m_remaining, bytes.size() - taken);
        if (part > 0) {
            (isControl(m_opcode) ? m_control : m_message) += bytes.sliced(taken, part);
            taken += part;
            m_remaining -= part;
        }
        if (m_remaining > 0)
            break;
        m_inPayload = false;
        m_header.clear();
        m_headerSize = 2;
        // A fragment that is not the last gives no event, and the loop goes on to the next header.
        event = finishFrame();
    }
    return taken;
}

// True once the header is whole and checked (m_inPayload), or while it still
// needs bytes; false when it fails.
bool WebSocketFrameReader::readHeader()
{
    if (m_header.size() < 2)
        return true;
    const auto first = quint8(m_header.at(0));
    const auto second = quint8(m_header.at(1));
    // Runs once per frame, as feed() first asks for exactly two bytes. A bad frame is thus refused
    // before its extended length is awaited.
    if (m_header.size() == 2) {
        if (first & kReservedBits)
            return fail(WebSocketCloseCode::protocolError, QStringLiteral("a frame sets reserved bits"));
        if (!isKnown(first & kOpcodeBits))
            return fail(WebSocketCloseCode::protocolError, QStringLiteral("a frame has an unknown opcode"));
        if (second & kMasked)
            return fail(WebSocketCloseCode::protocolError, QStringLiteral("the server masked a frame"));
        const quint8 length = second & kLengthBits;
        m_headerSize = 2 + (length == kLength16 ? 2 : length == kLength64 ? 8 : 0);
        if (m_header.size() < m_headerSize)
            return true;
    }
    if (m_header.size() < m_headerSize)
        return true;

    m_final = (first & kFinal) != 0;
    m_opcode = WebSocketOpcode(first & kOpcodeBits);
    const quint8 shortLength = second & kLengthBits;
    quint64 length = shortLength;
    if (shortLength == kLength16)
        length = qFromBigEndian<quint16>(m_header.constData() + 2);
    else if (shortLength == kLength64)
        length = qFromBigEndian<quint64>(m_header.constData() + 2);
    // Must come before the cast to qint64 below, where such a length would turn negative.
    if (length > quint64(std::numeric_limits<qint64>::max()))
        return fail(WebSocketCloseCode::protocolError, QStringLiteral("a frame's length has its highest bit set"));

    if (isControl(m_opcode)) {
        if (!m_final)
            return fail(WebSocketCloseCode::protocolError, QStringLiteral("a control frame is fragmented"));
        if (length > quint64(kMaxControlPayload))
            return fail(WebSocketCloseCode::protocolError, QStringLiteral("a control frame is longer than 125 bytes"));
        // m_message and m_messageOpcode stay untouched here, as a fragmented message may be under
        // way.
        m_control.clear();
    } else if (m_opcode == WebSocketOpcode::continuation) {
        if (!m_messageOpcode)
            return fail(WebSocketCloseCode::protocolError, QStringLiteral("a continuation frame begins no message"));
    } else {
        if (m_messageOpcode)
            return fail(WebSocketCloseCode::protocolError, QStringLiteral("a message begins inside another"));
        // Set for unfragmented messages too: finishFrame() takes the opcode from here in both
        // cases.
        m_messageOpcode = m_opcode;
        m_message.clear();
    }
    // Counts the fragments already held: with a limit of 1000 and 900 held, a frame of 100 passes
    // and one of 101 fails. Subtracting avoids a sum that could overflow with a huge length.
    if (!isControl(m_opcode) && length > quint64(m_maxMessageBytes - m_message.size()))
        return fail(WebSocketCloseCode::tooLarge, QStringLiteral("a message is larger than %1 bytes").arg(m_maxMessageBytes));
    m_remaining = qint64(length);
    m_inPayload = true;
    return true;
}

// An empty result means either an unfinished message or a failure; feed() tells them apart by
// m_state.
std::optional<WebSocketFrameReader::Event> WebSocketFrameReader::finishFrame()
{
    Event event;
    if (isControl(m_opcode)) {
        event.opcode = m_opcode;
        event.payload = std::exchange(m_control, {});
        if (m_opcode != WebSocketOpcode::close)
            return event;
        // A code takes two bytes, so one byte cannot hold it. An empty payload is allowed and
        // leaves closeCode unset.
        if (event.payload.size() == 1) {
            fail(WebSocketCloseCode::protocolError, QStringLiteral("a close frame holds one byte"));
            return std::nullopt;
        }
        if (event.payload.size() >= 2) {
            const quint16 code = qFromBigEndian<quint16>(event.payload.constData());
            if (!isValidCloseCode(code)) {
                fail(WebSocketCloseCode::protocolError, QStringLiteral("a close frame has the invalid code %1").arg(code));
                return std::nullopt;
            }
            const std::optional<QString> reason = decodeUtf8Strict(QByteArrayView(event.payload).sliced(2));
            if (!reason) {
                fail(WebSocketCloseCode::invalidText, QStringLiteral("a close frame's reason is not UTF-8"));
                return std::nullopt;
            }
            event.closeCode = code;
            event.closeReason = *reason;
        }
        m_state = State::closed;
        return event;
    }
    if (!m_final)
        return std::nullopt;
    // m_opcode may be continuation by now, so the opcode kept from the first frame is used.
    // Emptying it lets the next message begin.
    event.opcode = *std::exchange(m_messageOpcode, std::nullopt);
    event.payload = std::exchange(m_message, {});
    // Checked on the whole message, since a character's bytes may be split between two fragments.
    if (event.opcode == WebSocketOpcode::text && !decodeUtf8Strict(event.payload)) {
        fail(WebSocketCloseCode::invalidText, QStringLiteral("a text message is not UTF-8"));
        return std::nullopt;
    }
    return event;
}

} // namespace velorune
