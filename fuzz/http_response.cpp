// An HTTP/1.1 answer as it comes off a connection, read by the HTTP client's
// reader. The first byte picks whether it answers HEAD, whether a compressed
// body is inflated, and how the bytes arrive (piece size) and are taken
// (room per call). Whatever the bytes, the reader hands out no more body
// than it is given room for, ends (complete or failed) once the input has
// ended, and reads the same answer however the bytes are cut.

#include "fuzz_support.h"

#include "core/network/http/http_response_reader.h"

using namespace velorune;

namespace {

struct Reading {
    bool hasHead = false;
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool complete = false;
    bool failed = false;
};

Reading readAll(const QByteArray& input, HttpResponseReader::Options options, qsizetype piece, qint64 room)
{
    HttpResponseReader reader(options);
    Reading reading;
    qsizetype at = 0;
    bool ended = false;
    for (;;) {
        QByteArray part;
        const bool headBefore = reader.hasHead();
        const bool moved = reader.advance(headBefore ? room : 0, part);
        FUZZ_CHECK(part.size() <= (headBefore ? room : 0), QString::number(part.size()));
        FUZZ_CHECK(!reader.hasHead() || reader.status() >= 100);
        reading.body += part;
        if (reader.isComplete() || reader.hasFailed())
            break;
        if (moved)
            continue;
        FUZZ_CHECK(!ended, QStringLiteral("stalls after the end of input"));
        if (at < input.size()) {
            reader.feed(input.mid(at, piece));
            at += piece;
            continue;
        }
        reader.endOfInput();
        ended = true;
    }
    reading.hasHead = reader.hasHead();
    reading.status = reader.status();
    reading.headers = reader.headers();
    reading.complete = reader.isComplete();
    reading.failed = reader.hasFailed();
    // Kept for another request only with nothing left over.
    FUZZ_CHECK(!reader.leavesConnectionReusable() || (reader.isComplete() && reader.bufferedBytes() == 0));
    if (reading.hasHead) {
        qint64 headBytes = 0;
        for (const auto& [name, value] : reading.headers)
            headBytes += name.size() + value.size();
        FUZZ_CHECK(headBytes <= HttpResponseReader::kMaxHeadBytes);
    }
    return reading;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::Split input = fuzz::splitFirstByte(fuzz::inputBytes(data, size));
    HttpResponseReader::Options options;
    options.headRequest = (input.selector & 1) != 0;
    options.inflate = (input.selector & 2) != 0;
    const qsizetype piece = 1 + ((input.selector >> 2) & 7) * 9;
    const qint64 room = 1 + ((input.selector >> 5) & 7) * 700;

    const Reading whole = readAll(input.rest, options, std::max<qsizetype>(input.rest.size(), 1), 1 << 20);
    const Reading cut = readAll(input.rest, options, piece, room);
    FUZZ_CHECK(whole.complete == cut.complete && whole.failed == cut.failed);
    FUZZ_CHECK(whole.status == cut.status && whole.headers == cut.headers);
    if (whole.complete)
        FUZZ_CHECK(whole.body == cut.body, QStringLiteral("%1 against %2 bytes").arg(whole.body.size()).arg(cut.body.size()));
    return 0;
}
