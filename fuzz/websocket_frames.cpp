// What a WebSocket server sends, as it comes off the connection after the
// opening. The first byte picks the piece size and the message limit. Whatever
// the bytes, the reader takes no more than it is offered and all of it while
// nothing stops it; no message or control frame it gives is over its bound,
// nor text that is not UTF-8; it takes nothing once closed or failed, and
// gives a failure with a close code to send; and it reads the same however
// the bytes are cut.

#include "fuzz_support.h"

#include "core/network/websocket/websocket_frames.h"
#include "core/util/text_codec.h"

#include <algorithm>

using namespace velorune;

namespace {

struct Reading {
    QList<WebSocketFrameReader::Event> events;
    WebSocketFrameReader::State state = WebSocketFrameReader::State::reading;
    quint16 failureCode = 0;
    qint64 taken = 0;
};

Reading readAll(const QByteArray& input, qint64 limit, qsizetype piece)
{
    WebSocketFrameReader reader(limit);
    Reading reading;
    while (reading.taken < input.size()) {
        const QByteArrayView offered = QByteArrayView(input).sliced(reading.taken, std::min<qint64>(piece, input.size() - reading.taken));
        std::optional<WebSocketFrameReader::Event> event;
        const WebSocketFrameReader::State before = reader.state();
        const qint64 taken = reader.feed(offered, event);
        FUZZ_CHECK(taken >= 0 && taken <= offered.size(), QString::number(taken));
        if (before != WebSocketFrameReader::State::reading) {
            FUZZ_CHECK(taken == 0 && !event, QStringLiteral("read after its end"));
            break;
        }
        // Only an event or the reader's end leaves bytes untaken.
        FUZZ_CHECK(taken == offered.size() || event || reader.state() != WebSocketFrameReader::State::reading);
        reading.taken += taken;
        if (event) {
            const WebSocketFrameReader::Event& got = *event;
            switch (got.opcode) {
            case WebSocketOpcode::text:
                FUZZ_CHECK(decodeUtf8Strict(got.payload).has_value(), QStringLiteral("text that is not UTF-8"));
                [[fallthrough]];
            case WebSocketOpcode::binary:
                FUZZ_CHECK(got.payload.size() <= limit, QString::number(got.payload.size()));
                break;
            case WebSocketOpcode::ping:
            case WebSocketOpcode::pong:
            case WebSocketOpcode::close:
                FUZZ_CHECK(got.payload.size() <= 125, QString::number(got.payload.size()));
                break;
            case WebSocketOpcode::continuation:
                FUZZ_CHECK(false, QStringLiteral("a continuation handed out"));
            }
            FUZZ_CHECK((got.opcode == WebSocketOpcode::close) == (reader.state() == WebSocketFrameReader::State::closed));
            reading.events.append(got);
        }
        if (reader.state() != WebSocketFrameReader::State::reading && !event)
            break;
    }
    reading.state = reader.state();
    if (reading.state == WebSocketFrameReader::State::failed) {
        const quint16 code = reader.failureCode();
        FUZZ_CHECK(code == WebSocketCloseCode::protocolError || code == WebSocketCloseCode::invalidText
                       || code == WebSocketCloseCode::tooLarge,
                   QString::number(code));
        FUZZ_CHECK(!reader.failure().isEmpty());
        reading.failureCode = code;
    }
    return reading;
}

bool sameEvents(const QList<WebSocketFrameReader::Event>& a, const QList<WebSocketFrameReader::Event>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].opcode != b[i].opcode || a[i].payload != b[i].payload || a[i].closeCode != b[i].closeCode
            || a[i].closeReason != b[i].closeReason)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::Split input = fuzz::splitFirstByte(fuzz::inputBytes(data, size));
    const qsizetype piece = 1 + (input.selector & 15) * 29;
    const qint64 limit = (input.selector & 16) ? 64 * 1024 : 200;

    const Reading whole = readAll(input.rest, limit, std::max<qsizetype>(input.rest.size(), 1));
    const Reading cut = readAll(input.rest, limit, piece);
    FUZZ_CHECK(whole.state == cut.state && whole.failureCode == cut.failureCode && whole.taken == cut.taken);
    FUZZ_CHECK(sameEvents(whole.events, cut.events));
    return 0;
}
