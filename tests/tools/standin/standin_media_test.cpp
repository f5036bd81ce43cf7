/*
 * Tests how the server delivers track media over HTTP, in two setups. StandinMediaTest uses a few
 * short tracks written to a temporary directory and compares the answers with those files.
 * StandinFullLengthMediaTest uses a library of 300 tracks without stored audio, so it compares
 * ranges with the whole stream and lengths with the track's record. Each class starts one server
 * in initTestCase() and shares it among its tests; the first also clears the server's faults
 * before each of them.
 */
#include "http_test_client.h"
#include "standin-server/standin_server.h"
#include "support/test_registry.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using velorune::standin::DemoTrack;
using velorune::standin::Fault;
using velorune::standin::StandinOptions;
using velorune::standin::StandinServer;
namespace http = velorune::standin::testing;

namespace {

// A file that cannot be opened gives an empty array, just as an empty file does, so callers find
// out by checking the size or the contents.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Needs four bytes from "at" on, as nothing here checks the bounds. WAV fields are little-endian,
// and the conversion makes the result the same on any host.
quint32 le32(const QByteArray& data, qsizetype at)
{
    return qFromLittleEndian<quint32>(data.constData() + at);
}

quint16 le16(const QByteArray& data, qsizetype at)
{
    return qFromLittleEndian<quint16>(data.constData() + at);
}

// True once one character lies in U+4E00 to U+9FFF, the main block of Chinese characters. It looks
// at single UTF-16 units, so characters above U+FFFF do not count.
bool hasCjk(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            return true;
    }
    return false;
}

} // namespace

class StandinMediaTest : public QObject {
    Q_OBJECT

private:
    // Declared before m_server and so destroyed after it, which keeps the media directory in place
    // for as long as the server lives.
    QTemporaryDir m_dataDir;
    std::unique_ptr<StandinServer> m_server;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QByteArray m_wav;                    // t1 as written on disk

    QUrl url(const QString& path) const { return QUrl(m_server->baseUrl() + path); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dataDir.isValid());
        StandinOptions options;
        options.dataDir = m_dataDir.path();
        // The server runs under a path prefix, while the tests and setFault() name their paths
        // from "/api" on.
        options.pathPrefix = QStringLiteral("/app/velorune");
        m_server = std::make_unique<StandinServer>(options);
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
        m_network = std::make_unique<QNetworkAccessManager>();
        QVERIFY(!m_server->tracks().isEmpty());
        QCOMPARE(m_server->tracks().first().id, QStringLiteral("t1"));
        m_wav = readAll(m_server->tracks().first().audioPath);
        // The header takes 44 bytes, so more than that means there are samples. A file that could
        // not be read has size 0 and is caught here as well.
        QVERIFY(m_wav.size() > 44);
    }

    void cleanupTestCase()
    {
        m_network.reset();
        m_server.reset();
    }

    // A fault left by one test, such as the 503 on t1's stream, would spoil later tests of the
    // same path, since they share the server.
    void init() { m_server->clearFaults(); }

    void mediaIsWrittenToTheDataDir()
    {
        for (const DemoTrack& track : m_server->tracks()) {
            // The location is checked as well as the existence, because a file written somewhere
            // else would also exist.
            QVERIFY2(track.audioPath.startsWith(m_dataDir.path()), qPrintable(track.audioPath));
            QVERIFY2(track.artworkPath.startsWith(m_dataDir.path()), qPrintable(track.artworkPath));
            QVERIFY(QFile::exists(track.audioPath));
            QVERIFY(QFile::exists(track.artworkPath));
        }
    }

    void demoTracksAreWellFormedWavs()
    {
        QStringList ids;
        for (const DemoTrack& track : m_server->tracks()) {
            ids.append(track.id);
            const QByteArray wav = readAll(track.audioPath);
            QCOMPARE(wav.left(4), QByteArray("RIFF"));
            // The RIFF size leaves out its own tag and length field, 8 bytes in all: a file of
            // 529244 bytes stores 529236.
            QCOMPARE(le32(wav, 4), quint32(wav.size() - 8));
            // The form type "WAVE" and the chunk tag "fmt " lie side by side and are checked as
            // one; the space belongs to the tag.
            QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
            QCOMPARE(le32(wav, 16), 16u);                       // PCM fmt chunk
            QCOMPARE(le16(wav, 20), quint16(1));                // PCM
            QCOMPARE(le16(wav, 22), quint16(2));                // stereo
            QCOMPARE(le32(wav, 24), 44100u);
            // Two channels of 2 bytes make 4 bytes a sample frame, so 176400 bytes a second.
            QCOMPARE(le32(wav, 28), 44100u * 4);                // byte rate
            QCOMPARE(le16(wav, 32), quint16(4));                // block align
            QCOMPARE(le16(wav, 34), quint16(16));
            QCOMPARE(wav.mid(36, 4), QByteArray("data"));
            const quint32 dataSize = le32(wav, 40);
            // The samples fill the rest of the file, so no other chunk may follow them.
            QCOMPARE(dataSize, quint32(wav.size() - 44));
            // The audio must last as long as the record says: 529200 bytes at 176400 a second are
            // 3000 ms.
            QCOMPARE(qint64(dataSize) * 1000 / (44100 * 4), qint64(track.durationMs));
            QVERIFY(track.durationMs >= 2000 && track.durationMs <= 4000);
            QCOMPARE(track.sampleRateHz, 44100);

            // Audible: the loudest sample is well above silence and below clipping.
            int peak = 0;
            // Goes through the samples of both channels alike, 2 bytes at a time. The absolute
            // value is taken as an int, so -32768 becomes 32768 and counts as clipping below.
            for (qsizetype at = 44; at + 1 < wav.size(); at += 2)
                peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(wav.constData() + at))));
            QVERIFY2(peak > 3000 && peak < 32767, qPrintable(QString::number(peak)));
        }
        // A set drops duplicates, so equal sizes mean that no two tracks share an id.
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());
        QVERIFY(ids.size() >= 4 && ids.size() <= 5);
    }

    void demoTracksCarryMetadataAndTimedLyrics()
    {
        // A line is [mm:ss.cc] and then its text. The fourth group keeps any word timings, which
        // the second expression looks for.
        const QRegularExpression line(QStringLiteral(R"(^\[(\d\d):(\d\d)\.(\d\d)\](.*)$)"));
        const QRegularExpression word(QStringLiteral(R"(<(\d\d):(\d\d)\.(\d\d)>)"));
        bool chineseTitle = false;
        bool chineseArtist = false;
        bool wordTimings = false;
        for (const DemoTrack& track : m_server->tracks()) {
            QVERIFY(!track.title.isEmpty() && !track.artist.isEmpty() && !track.album.isEmpty());
            // One track with a Chinese title is enough, and the Chinese artist may be on another;
            // a flag stays true once it is set.
            chineseTitle = chineseTitle || hasCjk(track.title);
            chineseArtist = chineseArtist || hasCjk(track.artist);
            const QStringList lines = track.lyrics.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            QVERIFY2(lines.size() >= 2, qPrintable(track.id));
            for (const QString& text : lines) {
                const auto match = line.match(text);
                QVERIFY2(match.hasMatch(), qPrintable(text));
                // The last two digits are hundredths of a second, worth 10 ms each: [00:02.50]
                // gives 0 + 2000 + 500 = 2500 ms.
                const int ms = match.captured(1).toInt() * 60000 + match.captured(2).toInt() * 1000
                    + match.captured(3).toInt() * 10;
                // A line that began at or after the end of the track would never come up during
                // playback.
                QVERIFY2(ms < track.durationMs, qPrintable(text));
                wordTimings = wordTimings || word.match(match.captured(4)).hasMatch();
            }
        }
        QVERIFY(chineseTitle);
        QVERIFY(chineseArtist);
        QVERIFY(wordTimings);
    }

    void streamsTheWholeTrack()
    {
        const auto result = http::request(*m_network, "GET", url(QStringLiteral("/api/v1/tracks/t1/stream")));
        QCOMPARE(result.status, 200);
        QCOMPARE(result.header("Content-Type"), QByteArray("audio/wav"));
        QCOMPARE(result.header("Content-Length"), QByteArray::number(m_wav.size()));
        QCOMPARE(result.header("Accept-Ranges"), QByteArray("bytes"));
        QVERIFY(result.body == m_wav);
    }

    void headGivesTheHeadersOnly()
    {
        const auto result = http::request(*m_network, "HEAD", url(QStringLiteral("/api/v1/tracks/t1/stream")));
        QCOMPARE(result.status, 200);
        QCOMPARE(result.header("Content-Type"), QByteArray("audio/wav"));
        // The length is still that of the full file although no body follows, so a client can
        // learn the size without a download.
        QCOMPARE(result.header("Content-Length"), QByteArray::number(m_wav.size()));
        QCOMPARE(result.header("Accept-Ranges"), QByteArray("bytes"));
        QVERIFY(result.body.isEmpty());
    }

    void streamRanges_data()
    {
        // "S" stands for the file size.
        QTest::addColumn<QString>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::newRow("closed") << "bytes=0-99" << 206 << "0" << "99";
        // Bytes 44 to 47 are the first four after the header.
        QTest::newRow("inside") << "bytes=44-47" << 206 << "44" << "47";
        QTest::newRow("open end") << "bytes=100-" << 206 << "100" << "S-1";
        QTest::newRow("suffix") << "bytes=-50" << 206 << "S-50" << "S-1";
        // A suffix longer than the file means all of it, but still as a 206.
        QTest::newRow("suffix longer than file") << "bytes=-99999999" << 206 << "0" << "S-1";
        // An end beyond the file is cut back to the last byte, whereas a start beyond it is
        // refused, as in the 416 rows below.
        QTest::newRow("end past the file") << "bytes=10-99999999" << 206 << "10" << "S-1";
        // S-1 is the highest start that can be served; the next row asks for one more and gets a
        // 416.
        QTest::newRow("last byte") << "bytes=S-1-" << 206 << "S-1" << "S-1";
        QTest::newRow("start at size") << "bytes=S-" << 416 << "" << "";
        QTest::newRow("start past size") << "bytes=S-S" << 416 << "" << "";
        // The last zero bytes are no bytes at all, so there is nothing to serve.
        QTest::newRow("empty suffix") << "bytes=-0" << 416 << "" << "";
    }

    void streamRanges()
    {
        QFETCH(QString, range);
        QFETCH(int, status);
        QFETCH(QString, first);
        QFETCH(QString, last);
        const qint64 size = m_wav.size();
        // Puts numbers in place of "S". The longer forms must go first, or "S-1" would turn into
        // "1000-1" and not "999" for a size of 1000. The match is case-sensitive, so the "s" in
        // "bytes" is left alone: "bytes=S-1-" becomes "bytes=999-".
        const auto resolve = [size](QString text) {
            text.replace(QLatin1String("S-1"), QString::number(size - 1));
            text.replace(QLatin1String("S-50"), QString::number(size - 50));
            text.replace(QLatin1String("S"), QString::number(size));
            return text;
        };
        const auto result = http::request(*m_network, "GET", url(QStringLiteral("/api/v1/tracks/t1/stream")),
                                          {{"Range", resolve(range).toLatin1()}});
        QCOMPARE(result.status, status);
        QCOMPARE(result.header("Accept-Ranges"), QByteArray("bytes"));
        if (status == 416) {
            // A refusal names no range but still gives the size, from which a client can work out
            // a valid one.
            QCOMPARE(result.header("Content-Range"), "bytes */" + QByteArray::number(size));
            QVERIFY(result.body.isEmpty());
            // The refused rows have no first and last byte, so the checks below do not apply to
            // them.
            return;
        }
        const qint64 from = resolve(first).toLongLong();
        const qint64 to = resolve(last).toLongLong();
        // Both ends are inclusive, hence the + 1: 44 to 47 is 4 bytes.
        QCOMPARE(result.header("Content-Length"), QByteArray::number(to - from + 1));
        QVERIFY(result.body == m_wav.mid(from, to - from + 1));
        if (status == 206) {
            QCOMPARE(result.header("Content-Range"), QStringLiteral("bytes %1-%2/%3").arg(from).arg(to).arg(size).toLatin1());
        } else {
            QVERIFY(result.header("Content-Range").isEmpty());
        }
    }

    void rangeDoesNotCutAnErrorAnswer()
    {
        Fault fault;
        fault.status = 503;
        fault.body = R"({"error":"try later"})";
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks/t1/stream"), fault);
        // Were the range applied to this answer, the first five bytes of the JSON would be missing
        // and the status would be 206.
        const auto result = http::request(*m_network, "GET", url(QStringLiteral("/api/v1/tracks/t1/stream")),
                                          {{"Range", "bytes=5-"}});
        QCOMPARE(result.status, 503);
        QCOMPARE(result.body, QByteArray(R"({"error":"try later"})"));
    }

    void unknownTrack_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("stream") << QByteArray("GET") << "/api/v1/tracks/t99/stream";
        QTest::newRow("stream, HEAD") << QByteArray("HEAD") << "/api/v1/tracks/t99/stream";
        // "%2F" is an encoded slash. The server must split the path before decoding it, so that
        // the id is "t1/x", which no track has, and not "t1" with an extra segment.
        QTest::newRow("encoded slash stays in the id") << QByteArray("GET") << "/api/v1/tracks/t1%2Fx/stream";
        QTest::newRow("artwork") << QByteArray("GET") << "/api/v1/tracks/nope/artwork";
    }

    void unknownTrack()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        // Parsed strictly, so the encoded path is taken as written and not corrected.
        const auto result = http::request(*m_network, method, QUrl(m_server->baseUrl() + path, QUrl::StrictMode));
        QCOMPARE(result.status, 404);
        // An answer to HEAD has no body, so the message can be checked only for the other methods.
        if (method != "HEAD") {
            // The text shows that the track was looked up and not found; the status alone could
            // also come from a path that matched no route.
            QCOMPARE(QJsonDocument::fromJson(result.body).object().value(QStringLiteral("error")).toString(),
                     QStringLiteral("track not found"));
        }
    }

    void artworkIsADecodablePng()
    {
        const auto result = http::request(*m_network, "GET", url(QStringLiteral("/api/v1/tracks/t3/artwork")));
        QCOMPARE(result.status, 200);
        QCOMPARE(result.header("Content-Type"), QByteArray("image/png"));
        const QImage image = QImage::fromData(result.body, "PNG");
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), QSize(300, 300));
        // Drawn, not blank.
        QVERIFY(image.pixel(10, 10) != image.pixel(290, 290));
    }
};

// Tracks as long as their records say: the audio is made on the fly for the
// bytes asked for, the lengths and ranges stay true, and nothing is stored.
class StandinFullLengthMediaTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dataDir;
    std::unique_ptr<StandinServer> m_server;
    std::unique_ptr<QNetworkAccessManager> m_network;
    // The full header value, "Bearer " included. The requests for records and lyrics send it;
    // those for streams do not.
    QByteArray m_auth;

    QUrl url(const QString& path) const { return QUrl(m_server->baseUrl() + path); }

    // The track's length as its record gives it, in milliseconds.
    qint64 recordLengthMs(const QString& id)
    {
        const auto result = http::request(*m_network, "GET", url(QStringLiteral("/api/v1/tracks?ids=") + id),
                                          {{"Authorization", m_auth}});
        // The answer is a list even for one id. If the track is missing, this is an empty object
        // and the length becomes 0, which the checks in both calling tests reject.
        const QJsonObject track =
            QJsonDocument::fromJson(result.body).object().value(QStringLiteral("tracks")).toArray().first().toObject();
        // The exact length in milliseconds wins when the record has one, since whole seconds would
        // lose the fraction. Otherwise 200 seconds become 200000 ms.
        if (track.contains(QStringLiteral("cue_duration_ms")))
            return track.value(QStringLiteral("cue_duration_ms")).toInteger();
        return track.value(QStringLiteral("duration_seconds")).toInteger() * 1000;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dataDir.isValid());
        StandinOptions options;
        options.dataDir = m_dataDir.path();
        options.demo = true;
        // The row "t300" below counts on this number for the last track.
        options.libraryTracks = 300;
        options.fullLengthMedia = true;
        m_server = std::make_unique<StandinServer>(options);
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
        m_network = std::make_unique<QNetworkAccessManager>();
        m_auth = "Bearer " + m_server->issueToken(QStringLiteral("demo")).toUtf8();
    }

    void cleanupTestCase()
    {
        m_network.reset();
        m_server.reset();
    }

    void nothingIsStored()
    {
        // An empty directory is accepted too, since only files in it would mean that media was
        // stored.
        QVERIFY(!QDir(m_dataDir.filePath(QStringLiteral("media"))).exists()
                || QDir(m_dataDir.filePath(QStringLiteral("media"))).isEmpty());
        // Without a file there is nothing to point to, so the path must be empty here, where
        // StandinMediaTest needs it set.
        for (const DemoTrack& track : m_server->tracks())
            QVERIFY(track.audioPath.isEmpty());
    }

    // A demo track and generated ones (one cut from a CUE sheet): the WAV
    // lasts what the record says, and a range in the middle is the same
    // bytes as in the whole.
    void aStreamIsAsLongAsItsRecord_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("demo track") << "t1";
        QTest::newRow("generated track") << "t42";
        QTest::newRow("generated track cut from a CUE sheet") << "t94";
        QTest::newRow("the last generated track") << "t300";
    }

    void aStreamIsAsLongAsItsRecord()
    {
        QFETCH(QString, id);
        const qint64 lengthMs = recordLengthMs(id);
        // With a length in whole seconds, this row could not show that the milliseconds of the
        // record are kept.
        if (id == QLatin1String("t94"))
            QVERIFY(lengthMs % 1000 != 0);   // a CUE length, to the millisecond
        // At least two and a half minutes, far above the 2 to 4 s of the short tracks, so a record
        // and a stream that were both short would not pass as equal.
        QVERIFY2(lengthMs >= 150000, qPrintable(QString::number(lengthMs)));
        const QUrl stream = url(QStringLiteral("/api/v1/tracks/%1/stream").arg(id));
        const auto whole = http::request(*m_network, "GET", stream);
        QCOMPARE(whole.status, 200);
        const QByteArray& wav = whole.body;
        QCOMPARE(whole.header("Content-Length"), QByteArray::number(wav.size()));
        QCOMPARE(wav.left(4), QByteArray("RIFF"));
        // Taken from the header and not assumed, so the length check holds for whatever sample
        // format the server uses.
        const quint32 byteRate = le32(wav, 28);
        const quint32 dataSize = le32(wav, 40);
        QCOMPARE(qint64(dataSize), qint64(wav.size()) - 44);
        // The 64-bit product is needed: 200 s at 176400 bytes a second, times 1000, is
        // 35280000000, more than 32 bits hold.
        QCOMPARE(qint64(dataSize) * 1000 / byteRate, lengthMs);
        // Not silence.
        QVERIFY(wav.mid(wav.size() / 2, 4000).count(char(0)) < 3000);

        // Starts far into the track and away from a sample's first byte, where audio made only in
        // whole samples would come out shifted.
        const qint64 from = wav.size() / 2 + 1;   // inside a sample
        // Inclusive, so the part is 10000 bytes long.
        const qint64 to = from + 9999;
        const auto part = http::request(*m_network, "GET", stream,
                                        {{"Range", QStringLiteral("bytes=%1-%2").arg(from).arg(to).toLatin1()}});
        QCOMPARE(part.status, 206);
        QCOMPARE(part.header("Content-Range"),
                 QStringLiteral("bytes %1-%2/%3").arg(from).arg(to).arg(wav.size()).toLatin1());
        // The bytes must depend on their position alone and not on where a request began, or a
        // player that seeks would hear a break.
        QVERIFY(part.body == wav.mid(from, to - from + 1));
        const auto head = http::request(*m_network, "HEAD", stream);
        QCOMPARE(head.header("Content-Length"), QByteArray::number(wav.size()));
    }

    // The demo tracks' lyrics are spread over their minutes.
    void theLyricsFollowTheLength()
    {
        const auto result = http::request(*m_network, "GET", url(QStringLiteral("/api/v1/tracks/t3/lyrics")),
                                          {{"Authorization", m_auth}});
        QCOMPARE(result.status, 200);
        const QString content = QJsonDocument::fromJson(result.body).object().value(QStringLiteral("content")).toString();
        // The last line started at 3 s of 4; now near the end of its minutes.
        const QString last = content.trimmed().section(QLatin1Char('\n'), -1);
        // Takes the number between the first "[" and the next comma, so a line that begins
        // "[171000,2500]" gives 171000. Text of another shape gives 0 and fails the next check.
        const qint64 lastStartMs = last.section(QLatin1Char('['), 1, 1).section(QLatin1Char(','), 0, 0).toLongLong();
        QVERIFY2(lastStartMs > 150000, qPrintable(last));
        // Late is not enough: the line must still begin before the track ends.
        QVERIFY2(lastStartMs < recordLengthMs(QStringLiteral("t3")), qPrintable(last));
    }
};

#include "standin_media_test.moc"
// The two classes are registered separately, so each can be named on the command line and run with
// only its own server.
VELORUNE_TEST_CLASS(StandinMediaTest)
VELORUNE_TEST_CLASS(StandinFullLengthMediaTest)
