// How the event stream's bytes become events: the field and space rules,
// data over several lines, events without data or without a name, unknown
// names, comments, a last event without its empty line; and the decoding
// across chunks: characters and "\r\n" split between chunks, malformed
// UTF-8 and overlong lines ending the connection.

#include "core/util/errors.h"
#include "features/management/data/library_event_stream.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;

namespace {

// Names the chunk size, so that a test can choose where the bytes are cut; the plain call in
// blocksBecomeEvents leaves it at its default.
QList<LibraryEvent> eventsInChunks(const QByteArray& body, qsizetype size)
{
    return parseLibraryServerSentEvents(body, size);
}

// With no argument the data is an empty object, which is also what the parser must give for data
// that is missing, invalid or no JSON object.
LibraryEvent updated(QJsonObject data = {})
{
    return LibraryEvent{QStringLiteral("library.updated"), std::move(data)};
}

} // namespace

// Calls the parser and the line reader directly on bytes in memory, so no server or waiting is
// involved. Qt Test runs a slot once for each row of the slot with the same name and "_data".
class LibraryEventParserTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void blocksBecomeEvents_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QList<LibraryEvent>>("events");
        const QJsonObject scan{{QStringLiteral("reason"), QStringLiteral("scan")}};
        QTest::newRow("no space after the colon")
            << QByteArray("event:library.updated\ndata:{\"reason\":\"scan\"}\n\n") << QList{updated(scan)};
        QTest::newRow("one space") << QByteArray("event: library.updated\ndata: {\"reason\":\"scan\"}\n\n")
                                   << QList{updated(scan)};
        // A JSON string is no object, so the event still arrives, with empty data.
        QTest::newRow("two spaces keep one")
            << QByteArray("event: library.updated\ndata:  \"x\"\n\n") << QList{updated()};
        // Only one space belongs to the separator. The other stays in the name, and "
        // library.updated" is not a known one.
        QTest::newRow("two spaces in the name") << QByteArray("event:  library.updated\n\n")
                                                << QList<LibraryEvent>{};
        // The lines are joined before the JSON is read: neither half would parse alone.
        QTest::newRow("JSON over two data lines")
            << QByteArray("event: library.updated\ndata: {\"reason\":\ndata: \"scan\"}\n\n") << QList{updated(scan)};
        QTest::newRow("event without data") << QByteArray("event: library.updated\n\n") << QList{updated()};
        // Data alone gets no default name, unlike the "message" of the server-sent events
        // standard.
        QTest::newRow("data only") << QByteArray("data: {\"reason\":\"scan\"}\n\n") << QList<LibraryEvent>{};
        QTest::newRow("unknown name") << QByteArray("event: library.deleted\ndata: {}\n\n") << QList<LibraryEvent>{};
        QTest::newRow("wrong case") << QByteArray("event: Library.Updated\n\n") << QList<LibraryEvent>{};
        // The comment line is skipped without ending the block, so name and data stay together.
        QTest::newRow("comment inside a block")
            << QByteArray("event: library.updated\n: keep alive\ndata: {\"reason\":\"scan\"}\n\n")
            << QList{updated(scan)};
        // The end of the body closes the block, even in the middle of a line. The standard would
        // drop such a block.
        QTest::newRow("last event without an empty line")
            << QByteArray("event: book_progress_updated") << QList{LibraryEvent{QStringLiteral("book_progress_updated"), {}}};
        QTest::newRow("later name wins, id and retry ignored")
            << QByteArray("event: other\nid: 4\nretry: 10\nevent: library.updated\n\n") << QList{updated()};
        QTest::newRow("JSON that is not an object") << QByteArray("event: library.updated\ndata: [1]\n\n")
                                                    << QList{updated()};
        // Broken data costs only the data: the name alone still tells that the library changed.
        QTest::newRow("invalid JSON") << QByteArray("event: library.updated\ndata: {oops\n\n") << QList{updated()};
        // A lone "\r" is a full line break, so "\r\r" ends a block just as "\r\n\r\n" does.
        QTest::newRow("carriage returns") << QByteArray("event: library.updated\r\revent: library.updated\r\n\r\n")
                                          << QList{updated(), updated()};
        QTest::newRow("two events in order")
            << QByteArray("event: library.updated\ndata: {\"reason\":\"scan\"}\n\nevent: library.updated\n\n")
            << QList{updated(scan), updated()};
    }
    void blocksBecomeEvents()
    {
        QFETCH(QByteArray, body);
        QFETCH(QList<LibraryEvent>, events);
        QCOMPARE(parseLibraryServerSentEvents(body), events);
        // Byte by byte the same.
        QCOMPARE(eventsInChunks(body, 1), events);
    }

    void chunksSplitAnywhere_data()
    {
        QTest::addColumn<qsizetype>("size");
        // The body is 82 bytes long and its three characters start at bytes 41, 43 and 46. Chunks
        // of 3 cut at 42, 45 and 48, inside each of them; chunks of 64 cut within the second
        // event's name line.
        for (const qsizetype size : {1, 2, 3, 5, 7, 64})
            QTest::newRow(qPrintable(QStringLiteral("chunks of %1").arg(size))) << size;
    }
    void chunksSplitAnywhere()
    {
        QFETCH(qsizetype, size);
        // Characters of two, three and four bytes, and "\r\n" breaks.
        const QByteArray body = QStringLiteral("event: library.updated\r\ndata: {\"reason\":\"é曲🎵\"}\r\n\r\n"
                                               "event: library.updated\r\n\r\n")
                                    .toUtf8();
        const QList<LibraryEvent> events{updated({{QStringLiteral("reason"), QStringLiteral("é曲🎵")}}), updated()};
        QCOMPARE(eventsInChunks(body, size), events);
    }

    void aCarriageReturnEndingAChunkIsOneBreak()
    {
        LibraryEventLineReader reader;
        // The line is handed out at the "\r" already, without waiting to see whether a "\n"
        // follows.
        QCOMPARE(reader.feed("event: library.updated\r"), QStringList{QStringLiteral("event: library.updated")});
        // The "\n" completes the break: no empty line, which would end the block early.
        QCOMPARE(reader.feed("\ndata: x\r"), QStringList{QStringLiteral("data: x")});
        // This "\r" follows another "\r", not a "\n", so it is a break of its own and gives the
        // empty line that ends a block.
        QCOMPARE(reader.feed("\r"), QStringList{QString()});
        QCOMPARE(reader.finish(), QStringList{});
    }

    void malformedUtf8EndsTheConnection_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("stray continuation byte") << QByteArray("event: library.updated\n\x80\n");
        QTest::newRow("invalid lead byte") << QByteArray("data: \xff\n");
        // These three bytes would encode U+D800, half of a surrogate pair, which UTF-8 does not
        // allow.
        QTest::newRow("surrogate") << QByteArray("data: \xed\xa0\x80\n");
        // The first two bytes of a three-byte character: nothing is wrong until the body ends, so
        // the error has to come from the end of input.
        QTest::newRow("cut at the end") << QByteArray("data: \xe6\x9b");
    }
    void malformedUtf8EndsTheConnection()
    {
        QFETCH(QByteArray, body);
        // One byte at a time, the decoder must carry its state from chunk to chunk to notice the
        // error; the second check reads the same bytes in larger chunks.
        QVERIFY_THROWS_EXCEPTION(FormatError, eventsInChunks(body, 1));
        QVERIFY_THROWS_EXCEPTION(FormatError, parseLibraryServerSentEvents(body));
    }

    void overlongLinesAndEventsEndTheConnection()
    {
        // No line break ever comes, so the limit must also hold for an unfinished line.
        const QByteArray line(kMaxLibraryEventLineLength + 1, 'a');
        QVERIFY_THROWS_EXCEPTION(FormatError, eventsInChunks("data: " + line, 4096));
        QByteArray manyLines = "event: library.updated\n";
        // Each line is about a sixteenth of the line limit, but twenty make 20/16, or 1.25 times
        // that limit, in one event: the event's data is bounded too, not just its lines.
        for (int i = 0; i < 20; ++i)
            manyLines += "data: " + QByteArray(kMaxLibraryEventLineLength / 16, 'b') + '\n';
        QVERIFY_THROWS_EXCEPTION(FormatError, eventsInChunks(manyLines, 65536));
        // Just below the limit still reads.
        const QByteArray fits = "event: library.updated\ndata: " + QByteArray(kMaxLibraryEventLineLength - 16, ' ') + "\n\n";
        // The long line has 6 + limit - 16 characters, ten below the limit. Its value is only
        // spaces, which is no JSON object, hence the empty data.
        QCOMPARE(eventsInChunks(fits, 65536), QList{updated()});
    }
};

#include "library_event_parser_test.moc"
VELORUNE_TEST_CLASS(LibraryEventParserTest)
