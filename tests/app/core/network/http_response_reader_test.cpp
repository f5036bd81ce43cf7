// The HTTP/1.1 answer reader on its own: framings, compressed bodies, the
// bounds of a head, what it hands out per call, and when a connection may
// carry another request. Every answer is read twice: fed whole, and a byte
// at a time with little room per call.

#include "core/network/http/http_response_reader.h"
#include "support/test_registry.h"

#include <QTest>

#include <zlib.h>

using namespace velorune;

namespace {

// What is known once reading stops. Both `complete` and `failed` stay false when the input ran out
// and the reader was still waiting for more.
struct ReaderReading {
    int status = 0;
    QByteArray body;
    bool complete = false;
    bool failed = false;
    bool reusable = false;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// Drives a reader until it completes, fails or has nothing left to go on. Input goes in `piece`
// bytes at a time and the body comes out at most `room` bytes per call. With `closeAtEnd` the
// reader is told of the end of the connection after the last piece; without it, an answer has to
// be complete from its own framing.
ReaderReading readerAnswer(const QByteArray& input, HttpResponseReader::Options options, qsizetype piece, qint64 room,
                        bool closeAtEnd)
{
    HttpResponseReader reader(options);
    ReaderReading result;
    qsizetype at = 0;
    bool ended = false;
    while (!reader.isComplete() && !reader.hasFailed()) {
        QByteArray part;
        // No body is accepted before the head is known, so a reader that hands out bytes along
        // with the head trips the check below.
        const qint64 given = reader.hasHead() ? room : 0;
        const bool moved = reader.advance(given, part);
        // QVERIFY only returns from the function it is in, and this helper returns a value, so a
        // breach ends the whole run instead.
        if (part.size() > given)
            qFatal("the reader handed out %lld bytes for room of %lld", qint64(part.size()), given);
        result.body += part;
        if (moved)
            continue;
        // New input is given only once the reader reports no progress. It therefore has to drain
        // what it already holds before it sees more, as under a slow consumer.
        if (at < input.size()) {
            reader.feed(input.mid(at, piece));
            // `at` may step past the end on the last piece; mid() cuts that piece short and the
            // size check above then stops the feeding.
            at += piece;
        } else if (closeAtEnd && !ended) {
            // Told once only. The loop then goes round again so that the reader can hand out what
            // is left and settle on complete or failed.
            reader.endOfInput();
            ended = true;
        } else {
            // Stuck without a verdict. Leaving here turns a reader that waits for ever into a
            // failed assertion and not a hanging test.
            break;
        }
    }
    result.status = reader.status();
    result.complete = reader.isComplete();
    result.failed = reader.hasFailed();
    result.reusable = reader.leavesConnectionReusable();
    result.headers = reader.headers();
    return result;
}

// `windowBits` selects the wrapper as zlib defines it: 15 gives the zlib header and checksum, 15 +
// 16 gives gzip, and -15 gives bare deflate data.
QByteArray zlibCompressed(const QByteArray& bytes, int windowBits)
{
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can write the
    // whole stream without a loop.
    QByteArray out(int(deflateBound(&stream, uLong(bytes.size()))) + 64, Qt::Uninitialized);
    // zlib's input pointer is not const by default, though deflate only reads through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// Splits a body into HTTP chunks, each with its size in hexadecimal. The 9000 bytes of kReaderText
// at 777 per chunk give eleven chunks headed "309" and a last one of 453 bytes headed "1c5".
// `size` must be above zero or the loop never advances.
QByteArray chunkedBody(const QByteArray& body, qsizetype size)
{
    QByteArray out;
    for (qsizetype at = 0; at < body.size(); at += size) {
        const QByteArray part = body.mid(at, size);
        out += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    }
    // The zero-sized chunk ends the data and the blank line after it ends an empty trailer.
    return out + "0\r\n\r\n";
}

// 45 characters repeated 200 times make 9000 bytes, more than the 4096 and 7 bytes of room used
// below, so those passes need several calls to get the body out.
const QByteArray kReaderText = QByteArray("The quick brown fox jumps over the lazy dog. ").repeated(200);

} // namespace

class HttpResponseReaderTest : public QObject {
    Q_OBJECT

private slots:
    void readsEachFraming_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("head");
        QTest::addColumn<bool>("closeAtEnd");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("reusable");

        const QByteArray length = "Content-Length: " + QByteArray::number(kReaderText.size()) + "\r\n";
        QTest::newRow("a declared length") << "HTTP/1.1 200 OK\r\n" + length + "\r\n" + kReaderText << false << false << 200
                                           << kReaderText << true;
        // chopped(2) takes off the blank line that closes the trailer, so that X-Sum lands inside
        // the trailer and is followed by a new blank line. The reader must consume it all before
        // the connection can be used again.
        QTest::newRow("chunks and a trailer")
            << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedBody(kReaderText, 777).chopped(2) + "X-Sum: 1\r\n\r\n"
            << false << false << 200 << kReaderText << true;
        // Without a length or chunks only the close marks the end of the body, so the connection
        // is spent by then.
        QTest::newRow("up to the close") << "HTTP/1.1 200 OK\r\n\r\n" + kReaderText << false << true << 200 << kReaderText << false;
        // Chunks of 100 bytes cut the gzip stream at arbitrary places, so inflating has to carry
        // its state from one chunk to the next.
        QTest::newRow("gzip in chunks")
            << "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
                   + chunkedBody(zlibCompressed(kReaderText, 15 + 16), 100)
            << false << false << 200 << kReaderText << true;
        const QByteArray wrapped = zlibCompressed(kReaderText, 15);
        QTest::newRow("deflate with its wrapper")
            << "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: " + QByteArray::number(wrapped.size())
                   + "\r\n\r\n" + wrapped
            << false << false << 200 << kReaderText << true;
        // Some servers send bare deflate data under the name "deflate", although the standard
        // means the zlib format. Both this row and the one above must yield the same text.
        const QByteArray raw = zlibCompressed(kReaderText, -15);
        QTest::newRow("deflate without its wrapper")
            << "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: " + QByteArray::number(raw.size())
                   + "\r\n\r\n" + raw
            << false << false << 200 << kReaderText << true;
        // The 100 answer is passed over, and the status reported is that of the final one, 201.
        QTest::newRow("an interim answer first") << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\n" + length
                                                        + "\r\n" + kReaderText
                                                 << false << false << 201 << kReaderText << true;
        // The head declares 9000 bytes and none follow. Only `headRequest` tells the reader not to
        // wait for them.
        QTest::newRow("HEAD has no body") << "HTTP/1.1 200 OK\r\n" + length + "\r\n" << true << false << 200
                                          << QByteArray() << true;
        QTest::newRow("204 has no body") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false << false << 204
                                         << QByteArray() << true;
        QTest::newRow("Connection: close") << "HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n" + length + "\r\n" + kReaderText
                                           << false << false << 401 << kReaderText << false;
        // HTTP/1.0 closes after an answer unless told otherwise, so even a complete body with a
        // length leaves nothing to reuse.
        QTest::newRow("HTTP/1.0") << "HTTP/1.0 200 OK\r\n" + length + "\r\n" + kReaderText << false << false << 200 << kReaderText
                                  << false;
    }

    void readsEachFraming()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, head);
        QFETCH(bool, closeAtEnd);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, reusable);
        const HttpResponseReader::Options options{.headRequest = head, .inflate = true};
        // The same answer must read alike when fed whole with 1 MiB of room, byte by byte with 7
        // bytes of room, and in pieces of 13 with 4096. Odd sizes move the cuts through line ends,
        // chunk sizes and compressed data.
        for (const auto& [piece, room] : {std::pair<qsizetype, qint64>{answer.size(), 1 << 20}, {1, 7}, {13, 4096}}) {
            const ReaderReading result = readerAnswer(answer, options, piece, room, closeAtEnd);
            QVERIFY2(result.complete, qPrintable(QStringLiteral("pieces of %1").arg(piece)));
            QCOMPARE(result.status, status);
            QCOMPARE(result.body, body);
            QCOMPARE(result.reusable, reusable);
        }
    }

    void refusesWhatItCannotRead_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n");
        QTest::newRow("a head without end") << "HTTP/1.1 200 OK\r\nX-Long: " + QByteArray(70 * 1024, 'a');
        // These 101 fields take only 808 bytes, so it is their number that is refused and not the
        // size of the head.
        QTest::newRow("too many fields") << "HTTP/1.1 200 OK\r\n" + QByteArray("X-A: 1\r\n").repeated(101) + "\r\n";
        // Each interim answer is only 25 bytes and valid alone; the 4000 together come to 100,000
        // bytes with no final answer.
        QTest::newRow("interim answers without end") << QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(4000);
        // Five body bytes are enough for either length, so the refusal has to come from the
        // disagreement between the two fields.
        QTest::newRow("two lengths") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\nabcde");
        QTest::newRow("a length that is no number") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -4\r\n\r\nabcd");
        QTest::newRow("a chunk without a size") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
        // The ten bytes match the declared length, so the framing is in order and the failure has
        // to come from decoding: gzip data starts with the bytes 1F 8B.
        QTest::newRow("a damaged gzip body")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 10\r\n\r\n0123456789");
        // 40 of 100 bytes arrive before the close. Passing this off as complete would hand a
        // truncated body to the caller.
        QTest::newRow("a body cut short") << "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + QByteArray(40, 'x');
    }

    void refusesWhatItCannotRead()
    {
        QFETCH(QByteArray, answer);
        // The close at the end matters for the rows that merely stop: without it the reader could
        // go on waiting and report neither success nor failure.
        const ReaderReading result = readerAnswer(answer, {.headRequest = false, .inflate = true}, 97, 1 << 20, true);
        QVERIFY(result.failed);
        QVERIFY(!result.complete);
    }

    // A small answer that inflates to a lot is handed out no faster than
    // the room given, whatever it would grow to.
    void aCompressedBodyGrowsNoFasterThanItsRoom()
    {
        const QByteArray zeros(16 * 1024 * 1024, '\0');
        const QByteArray gzip = zlibCompressed(zeros, 15 + 16);
        // Guards the premise: 16 MiB of zeros must shrink below 64 KiB, or the test would say
        // nothing about large growth from little input.
        QVERIFY(gzip.size() < 64 * 1024);
        HttpResponseReader reader({.headRequest = false, .inflate = true});
        // The whole answer is fed at once, so from here on only the room given to advance() holds
        // the output back.
        reader.feed("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gzip.size())
                    + "\r\n\r\n" + gzip);
        QByteArray part;
        // Room of zero is still enough to read the head, and doing so counts as progress.
        QVERIFY(reader.advance(0, part));
        QVERIFY(reader.hasHead());
        // The declared length counts compressed bytes and would be wrong for the inflated body, so
        // it is no longer among the headers.
        QVERIFY(!reader.headers().contains({"Content-Length", QByteArray::number(gzip.size())}));
        QVERIFY(reader.advance(4096, part));
        QCOMPARE(part.size(), 4096);
        qint64 total = part.size();
        while (!reader.isComplete()) {
            part.clear();
            // Each call has to make progress; otherwise QVERIFY leaves the test, which also keeps
            // this loop from spinning. At 1 MiB a call, at least 16 calls are needed for what
            // remains after the first 4096 bytes.
            QVERIFY(reader.advance(1024 * 1024, part));
            QVERIFY(part.size() <= 1024 * 1024);
            total += part.size();
        }
        // Limiting the room must only delay the bytes and never drop them, so the pieces have to
        // add up to the full 16 MiB.
        QCOMPARE(total, zeros.size());
    }
};

VELORUNE_TEST_CLASS(HttpResponseReaderTest)
#include "http_response_reader_test.moc"
