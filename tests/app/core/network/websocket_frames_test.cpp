// WebSocket frames on their own: what a server's frames read as (messages
// put together from fragments, control frames between them, a close), what
// a server must not send and the close code it earns, the message limit
// checked at each frame's header, and the client's own masked frames. Every
// input is read twice: fed whole, and a byte at a time.

#include "core/network/websocket/websocket_frames.h"
#include "support/test_registry.h"

#include <QTest>
#include <QtEndian>

using namespace velorune;

namespace {

// The rows are sized around this limit: a message of 1024 bytes passes, one of 1025 fails, and two
// fragments of 600 fail together.
constexpr qint64 kFramesTestLimit = 1024;

// What one run over an input gave, in plain values, so that the whole run and the byte-by-byte run
// can be held against the same row.
struct FramesReading {
    QStringList events;
    // "reading", "closed" or "failed <code>".
    QString state;
    // Bytes the reader left untaken.
    qint64 unread = 0;
};

// Binary messages are shown by size alone, so their rows check the length and not the content.
QString framesEventText(const WebSocketFrameReader::Event& event)
{
    switch (event.opcode) {
    case WebSocketOpcode::text:
        return QStringLiteral("text:") + QString::fromUtf8(event.payload);
    case WebSocketOpcode::binary:
        return QStringLiteral("binary:%1").arg(event.payload.size());
    case WebSocketOpcode::ping:
        return QStringLiteral("ping:") + QString::fromLatin1(event.payload);
    case WebSocketOpcode::pong:
        return QStringLiteral("pong:") + QString::fromLatin1(event.payload);
    case WebSocketOpcode::close:
        // A close with a code but no reason keeps its last colon, as in `close:4000:`, which sets
        // it apart from a close without a code.
        return event.closeCode ? QStringLiteral("close:%1:%2").arg(*event.closeCode).arg(event.closeReason)
                               : QStringLiteral("close");
    // Fragments should surface under the opcode that began the message. If a continuation did come
    // out as an event, its `?` would match no row.
    case WebSocketOpcode::continuation:
        break;
    }
    return QStringLiteral("?");
}

// Feeds the input to a fresh reader in pieces of at most `piece` bytes. The reader may take fewer
// bytes than it is offered, and the rest is offered again on the next turn. Each call gives at
// most one event.
FramesReading readFrames(const QByteArray& input, qsizetype piece)
{
    WebSocketFrameReader reader(kFramesTestLimit);
    FramesReading reading;
    qsizetype at = 0;
    // The loop also ends once the reader has closed or failed, so whatever follows that point
    // stays in the input and is counted as unread.
    while (at < input.size() && reader.state() == WebSocketFrameReader::State::reading) {
        const QByteArrayView offered = QByteArrayView(input).sliced(at, std::min(piece, input.size() - at));
        std::optional<WebSocketFrameReader::Event> event;
        const qint64 taken = reader.feed(offered, event);
        // A count outside the offered range would move `at` to a wrong place and make every later
        // result meaningless, so the run is aborted.
        if (taken < 0 || taken > offered.size())
            qFatal("the reader took %lld of %lld bytes", taken, qint64(offered.size()));
        // With no byte taken, no event and no change of state, the next turn would offer the same
        // bytes again and the loop would never end. Taking nothing while giving an event is
        // allowed.
        if (taken == 0 && !event && reader.state() == WebSocketFrameReader::State::reading)
            qFatal("the reader took nothing and gave nothing");
        at += taken;
        if (event)
            reading.events.append(framesEventText(*event));
    }
    switch (reader.state()) {
    case WebSocketFrameReader::State::reading:
        reading.state = QStringLiteral("reading");
        break;
    case WebSocketFrameReader::State::closed:
        reading.state = QStringLiteral("closed");
        break;
    case WebSocketFrameReader::State::failed:
        reading.state = QStringLiteral("failed %1").arg(reader.failureCode());
        break;
    }
    reading.unread = input.size() - at;
    return reading;
}

// A server's frame: FIN and opcode in `first`, the length in its shortest
// form unless `longForm`, no mask.
QByteArray serverFrame(quint8 first, const QByteArray& payload, bool longForm = false)
{
    // The highest bit of `first` is FIN and the low four are the opcode: 0x81 is a whole text
    // message, 0x01 a text message's first fragment, 0x00 a middle fragment and 0x80 the last one.
    QByteArray frame(1, char(first));
    // The second byte holds a length up to 125 itself, while 126 announces two length bytes and
    // 127 announces eight, both big-endian. A payload of 300 bytes thus gets `7e 01 2c`.
    if (longForm || payload.size() > 0xffff) {
        frame += char(127);
        char length[8];
        qToBigEndian(quint64(payload.size()), length);
        frame.append(length, 8);
    } else if (payload.size() >= 126) {
        frame += char(126);
        char length[2];
        qToBigEndian(quint16(payload.size()), length);
        frame.append(length, 2);
    } else {
        frame += char(payload.size());
    }
    return frame + payload;
}

} // namespace

class WebSocketFramesTest : public QObject {
    Q_OBJECT

private slots:
    void readsWhatAServerSends_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("state");
        QTest::addColumn<qint64>("unread");

        QTest::newRow("a text frame") << serverFrame(0x81, "hello") << QStringList{"text:hello"} << "reading" << qint64(0);
        QTest::newRow("an empty text frame") << serverFrame(0x81, {}) << QStringList{"text:"} << "reading" << qint64(0);
        QTest::newRow("binary with a 16-bit length") << serverFrame(0x82, QByteArray(300, 'b')) << QStringList{"binary:300"}
                                                    << "reading" << qint64(0);
        // 200 bytes would fit the 16-bit form, yet the longer form is accepted.
        QTest::newRow("a 64-bit length, not the shortest") << serverFrame(0x82, QByteArray(200, 'b'), true)
                                                           << QStringList{"binary:200"} << "reading" << qint64(0);
        QTest::newRow("a message just at the limit") << serverFrame(0x82, QByteArray(kFramesTestLimit, 'b'))
                                                     << QStringList{"binary:1024"} << "reading" << qint64(0);
        // The ping is reported first, since the text is complete only with its last fragment, and
        // it must not disturb the pieces gathered so far.
        QTest::newRow("fragments with a ping between")
            << serverFrame(0x01, "hel") + serverFrame(0x89, "p1") + serverFrame(0x00, "l") + serverFrame(0x80, "o")
            << QStringList{"ping:p1", "text:hello"} << "reading" << qint64(0);
        // The bytes c3 and a9 make up one character, and neither is valid UTF-8 alone, so the text
        // can be judged only across fragments.
        QTest::newRow("a character split across fragments")
            << serverFrame(0x01, "\xc3") + serverFrame(0x80, "\xa9") << QStringList{QStringLiteral("text:\u00e9")}
            << "reading" << qint64(0);
        QTest::newRow("two messages, a pong") << serverFrame(0x81, "a") + serverFrame(0x8a, "x") + serverFrame(0x82, "bb")
                                              << QStringList{"text:a", "pong:x", "binary:2"} << "reading" << qint64(0);
        // The 6 unread bytes are the whole second frame: a two-byte header and `late`.
        QTest::newRow("a close with code and reason, nothing read after it")
            << serverFrame(0x88, QByteArray::fromHex("03e8") + "bye") + serverFrame(0x81, "late")
            << QStringList{"close:1000:bye"} << "closed" << qint64(6);
        QTest::newRow("a close without a code") << serverFrame(0x88, {}) << QStringList{"close"} << "closed" << qint64(0);
        QTest::newRow("a close with a private code") << serverFrame(0x88, QByteArray::fromHex("0fa0"))
                                                     << QStringList{"close:4000:"} << "closed" << qint64(0);

        // What a server must not send.
        QTest::newRow("a masked frame") << QByteArray::fromHex("8185") + QByteArray(4, '\0') + "hello" << QStringList{}
                                        << "failed 1002" << qint64(9);
        // 0xc1 is a final text frame with one reserved bit set. The two header bytes are taken and
        // the payload byte is left, hence 1 unread; the next two rows count the same way.
        QTest::newRow("reserved bits") << serverFrame(0xc1, "x") << QStringList{} << "failed 1002" << qint64(1);
        QTest::newRow("an unknown opcode") << serverFrame(0x83, "x") << QStringList{} << "failed 1002" << qint64(1);
        QTest::newRow("a fragmented ping") << serverFrame(0x09, "x") << QStringList{} << "failed 1002" << qint64(1);
        // A length of 126 needs the two extra length bytes. The failure comes after that full
        // four-byte header, leaving all 126 payload bytes.
        QTest::newRow("a ping over 125 bytes") << serverFrame(0x89, QByteArray(126, 'p')) << QStringList{} << "failed 1002"
                                               << qint64(126);
        QTest::newRow("a continuation beginning nothing") << serverFrame(0x80, "x") << QStringList{} << "failed 1002"
                                                          << qint64(1);
        // The first fragment is read whole and gives no event. The second frame fails at its
        // header because a message is still open, leaving only its `b`.
        QTest::newRow("a message inside another") << serverFrame(0x01, "a") + serverFrame(0x81, "b") << QStringList{}
                                                  << "failed 1002" << qint64(1);
        // Nothing is unread here, unlike in the header failures: the payload has to be taken
        // before it can be judged.
        QTest::newRow("text that is not UTF-8") << serverFrame(0x81, "\xff\xfe") << QStringList{} << "failed 1007"
                                                << qint64(0);
        // A close payload is either empty or starts with a two-byte code, so a single byte is an
        // error.
        QTest::newRow("a close of one byte") << serverFrame(0x88, "\x03") << QStringList{} << "failed 1002" << qint64(0);
        // 0x03ed is 1005, which the protocol reserves for reporting that a close carried no code;
        // it may not appear in a frame.
        QTest::newRow("a close with a code never sent") << serverFrame(0x88, QByteArray::fromHex("03ed")) << QStringList{}
                                                        << "failed 1002" << qint64(0);
        QTest::newRow("a close reason that is not UTF-8") << serverFrame(0x88, QByteArray::fromHex("03e8ff"))
                                                          << QStringList{} << "failed 1007" << qint64(0);
        // The protocol requires the top bit of a 64-bit length to be zero, so this is a protocol
        // error, 1002, and not a message too big, 1009.
        QTest::newRow("a length with its highest bit set") << QByteArray::fromHex("827f8000000000000000") + "x"
                                                           << QStringList{} << "failed 1002" << qint64(1);

        // The limit, at each frame's header: the payload is never read.
        QTest::newRow("a frame over the limit") << serverFrame(0x82, QByteArray(kFramesTestLimit + 1, 'b'))
                                                << QStringList{} << "failed 1009" << qint64(kFramesTestLimit + 1);
        // The first 600 bytes fit. The second header brings the total to 1200, over 1024, so the
        // reader fails there and leaves that frame's 600 bytes.
        QTest::newRow("fragments over the limit together")
            << serverFrame(0x02, QByteArray(600, 'b')) + serverFrame(0x80, QByteArray(600, 'b')) << QStringList{}
            << "failed 1009" << qint64(600);
        // 0x40000000 is 1073741824 bytes, though a single one follows. The reader must fail on the
        // announced length without waiting for the payload.
        QTest::newRow("a gigabyte announced") << QByteArray::fromHex("817f0000000040000000") + "{" << QStringList{}
                                              << "failed 1009" << qint64(1);
    }

    void readsWhatAServerSends()
    {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, events);
        QFETCH(QString, state);
        QFETCH(qint64, unread);
        // Both sizes must give the same events, state and unread count, so where the input happens
        // to be cut cannot matter. The cast gives both entries of the braced list one type, which
        // the loop needs.
        for (const qsizetype piece : {input.size(), qsizetype(1)}) {
            const FramesReading reading = readFrames(input, piece);
            QCOMPARE(reading.events, events);
            QCOMPARE(reading.state, state);
            QCOMPARE(reading.unread, unread);
        }
    }

    // A client's frame is whole, masked, and its length in the shortest form.
    void writesMaskedClientFrames_data()
    {
        // The header is two bytes, the extra length bytes and the four-byte mask: 2+0+4 = 6, 2+2+4
        // = 8 and 2+8+4 = 14. The sizes sit on both sides of each change of length form.
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("headerSize");
        QTest::newRow("empty") << 0 << 6;
        QTest::newRow("125 bytes") << 125 << 6;
        QTest::newRow("126 bytes") << 126 << 8;
        QTest::newRow("65535 bytes") << 65535 << 8;
        QTest::newRow("65536 bytes") << 65536 << 14;
    }

    void writesMaskedClientFrames()
    {
        QFETCH(int, size);
        QFETCH(int, headerSize);
        // The loop sets each byte, so nothing uninitialised is read. Neighbouring bytes differ, so
        // a payload shifted by one would not compare equal.
        QByteArray payload(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            payload[i] = char(i * 7);
        // Four different bytes, so that a mask written in the wrong byte order would show.
        const quint32 mask = 0xa1b2c3d4;
        const QByteArray frame = webSocketClientFrame(WebSocketOpcode::binary, payload, mask);
        QCOMPARE(frame.size(), headerSize + size);
        QCOMPARE(quint8(frame.at(0)), quint8(0x82));
        QVERIFY(quint8(frame.at(1)) & 0x80);
        // The mask is the last part of the header, right before the payload: at offset 2 for the
        // shortest header and 4 for the 126-byte row.
        const QByteArray key = frame.mid(headerSize - 4, 4);
        QCOMPARE(qFromBigEndian<quint32>(key.constData()), mask);
        QByteArray unmasked = frame.mid(headerSize);
        // Masking is an XOR with the four mask bytes in turn, so applying it again gives the
        // payload back.
        for (int i = 0; i < size; ++i)
            unmasked[i] = char(unmasked[i] ^ key[i % 4]);
        QCOMPARE(unmasked, payload);
    }
};

#include "websocket_frames_test.moc"
VELORUNE_TEST_CLASS(WebSocketFramesTest)
