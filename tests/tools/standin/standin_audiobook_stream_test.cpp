// A chapter's stream: the track from "start_ms" on (clamped to the track),
// as WAV whatever "transcode" asks for, with byte ranges over that stretch.

#include "http_test_client.h"
#include "standin-server/standin_server.h"
#include "support/test_registry.h"

#include <QTest>
#include <QtEndian>

using velorune::standin::StandinOptions;
using velorune::standin::StandinServer;
namespace http = velorune::standin::testing;

namespace {

// The stand-in's chapter audio: 8 kHz, 16-bit mono after a 44-byte header.
constexpr qint64 kChapterWavHeader = 44;
// 8000 samples a second of 2 bytes each, in one channel.
constexpr qint64 kChapterBytesPerSecond = 16000;

// Multiplies before it divides, to keep the milliseconds: 1750 ms gives 44 + 28000 = 28044 bytes.
// A millisecond is 16 bytes, or 8 samples, so the division leaves no remainder and no sample is
// cut.
qint64 chapterWavSize(qint64 ms)
{
    return kChapterWavHeader + kChapterBytesPerSecond * ms / 1000;
}

} // namespace

// One server serves all the tests, which is possible because they only read streams and change
// nothing in it.
class StandinAudiobookStreamTest : public QObject {
    Q_OBJECT

    std::unique_ptr<StandinServer> m_server;
    std::unique_ptr<QNetworkAccessManager> m_network;

private Q_SLOTS:
    void initTestCase()
    {
        StandinOptions options;
        options.audiobooks = true;
        m_server = std::make_unique<StandinServer>(options);
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
        m_network = std::make_unique<QNetworkAccessManager>();
    }

    void cleanupTestCase()
    {
        m_network.reset();
        m_server.reset();
    }

    void streamBeginsAtItsOffset_data()
    {
        QTest::addColumn<QString>("track");
        QTest::addColumn<QString>("query");
        QTest::addColumn<qint64>("lengthMs");
        // "abt-shared" is 9 s, its chapters start at 0, 3 and 6 s.
        QTest::newRow("whole track") << "abt-shared" << "seek_nonce=1" << qint64(9000);
        // 9000 - 3000 leaves 6000 ms. The query asks for AAC, yet the answer must be WAV like the
        // others.
        QTest::newRow("second chapter") << "abt-shared" << "seek_nonce=2&start_ms=3000&transcode=aac&bitrate=128k"
                                        << qint64(6000);
        // An offset need not fall on a chapter's start: 9000 - 7250 = 1750 ms.
        QTest::newRow("inside a chapter") << "abt-shared" << "start_ms=7250" << qint64(1750);
        // Clamped to the end of the track, which leaves a header without samples: 44 bytes with
        // status 200, not an error.
        QTest::newRow("past the end") << "abt-shared" << "start_ms=20000" << qint64(0);
        QTest::newRow("negative") << "abt-shared" << "start_ms=-5" << qint64(9000);
        // Text that is not a number counts as no offset, so this track's full 4 s are expected.
        QTest::newRow("not a number") << "abt-extra" << "start_ms=abc&proxy=1" << qint64(4000);
    }

    void streamBeginsAtItsOffset()
    {
        QFETCH(QString, track);
        QFETCH(QString, query);
        QFETCH(qint64, lengthMs);
        const auto result = http::request(
            *m_network, "GET",
            QUrl(m_server->baseUrl() + QStringLiteral("/api/v1/tracks/%1/stream?%2").arg(track, query)));
        // The offset picks the stretch through the query and no Range header is sent, so this is a
        // plain 200 and not a 206.
        QCOMPARE(result.status, 200);
        QCOMPARE(result.header("Content-Type"), QByteArray("audio/wav"));
        QCOMPARE(qint64(result.body.size()), chapterWavSize(lengthMs));
        QVERIFY(result.body.startsWith("RIFF"));
        QCOMPARE(qFromLittleEndian<quint32>(result.body.constData() + 24), 8000u); // sample rate
        // Byte 40 of the header holds the length of the samples. It must be that of the stretch
        // and not of the whole track, 96000 for "second chapter", or a player would show the wrong
        // duration.
        QCOMPARE(qint64(qFromLittleEndian<quint32>(result.body.constData() + 40)), chapterWavSize(lengthMs) - 44);
    }

    void rangesCoverTheStretch_data()
    {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("last");
        // 6000 ms give 44 + 96000 = 96044 bytes, header included, so valid offsets run from 0 to
        // 96043.
        const qint64 total = chapterWavSize(6000);
        QTest::newRow("head") << QByteArray("bytes=0-99") << qint64(0) << qint64(99);
        QTest::newRow("middle") << QByteArray("bytes=5000-5999") << qint64(5000) << qint64(5999);
        // Runs to the last byte, 96043, which makes 6044 bytes.
        QTest::newRow("open end") << QByteArray("bytes=90000-") << qint64(90000) << total - 1;
        // The last 10 bytes, 96034 to 96043.
        QTest::newRow("suffix") << QByteArray("bytes=-10") << total - 10 << total - 1;
    }

    void rangesCoverTheStretch()
    {
        QFETCH(QByteArray, range);
        QFETCH(qint64, first);
        QFETCH(qint64, last);
        const QUrl base(m_server->baseUrl() + QStringLiteral("/api/v1/tracks/abt-shared/stream?start_ms=3000"));
        // The whole stretch is fetched first, as the reference that the part is compared with.
        const auto whole = http::request(*m_network, "GET", base);
        QCOMPARE(whole.status, 200);
        const qint64 total = chapterWavSize(6000);
        const auto part = http::request(*m_network, "GET", base, {{"Range", range}});
        QCOMPARE(part.status, 206);
        // Offsets and total count from the stretch's own header, not from the start of the track;
        // "head" gives "bytes 0-99/96044".
        QCOMPARE(part.header("Content-Range"), QStringLiteral("bytes %1-%2/%3").arg(first).arg(last).arg(total).toLatin1());
        QCOMPARE(part.body, whole.body.mid(first, last - first + 1));
    }

    void aRangeOutsideTheStretchIsRefused()
    {
        // The size is one more than the last valid offset, so "bytes=96044-" is the lowest start
        // that cannot be served.
        const qint64 total = chapterWavSize(6000);
        const auto result = http::request(
            *m_network, "GET", QUrl(m_server->baseUrl() + QStringLiteral("/api/v1/tracks/abt-shared/stream?start_ms=3000")),
            {{"Range", QStringLiteral("bytes=%1-").arg(total).toLatin1()}});
        QCOMPARE(result.status, 416);
    }
};

VELORUNE_TEST_CLASS(StandinAudiobookStreamTest)
#include "standin_audiobook_stream_test.moc"
