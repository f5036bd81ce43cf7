// The media routes as the download engine meets them: ".../stream" and
// ".../offline" served from disk in chunks, with their identity, If-Range,
// and each per-track behaviour a test can set.

#include "http_test_client.h"
#include "standin-server/standin_server.h"
#include "support/test_registry.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using velorune::standin::MediaBehaviour;
using velorune::standin::StandinOptions;
using velorune::standin::StandinServer;
namespace http = velorune::standin::testing;

// One server and one network manager are shared by all the tests here. A test sets a behaviour on
// track t1, fetches the track over HTTP and compares the answer with m_media and m_sha, which were
// read straight from the server object. As behaviours stay on the shared server, init() has to
// clear them between tests.
class StandinOfflineMediaTest : public QObject {
    Q_OBJECT

private:
    // Declared first and so destroyed last: the directory still exists while the server that was
    // given its path is torn down.
    QTemporaryDir m_dataDir;
    std::unique_ptr<StandinServer> m_server;
    std::unique_ptr<QNetworkAccessManager> m_network;
    // The expected content of t1, read once in initTestCase(); m_sha is its SHA-256 as lower-case
    // hex. Later tests treat both as the reference and must not change them.
    QByteArray m_media;
    QString m_sha;

    // The route may carry a query, as in "offline?embed=tags", because the joined string is parsed
    // as a whole. Passing both values to a single arg() call fills them in one pass, so a percent
    // sign in the id is not taken for a placeholder.
    QUrl mediaUrl(const QString& route, const QString& id = QStringLiteral("t1")) const
    {
        return QUrl(m_server->baseUrl() + QStringLiteral("/api/v1/tracks/%1/%2").arg(id, route));
    }

private Q_SLOTS:
    void initTestCase()
    {
        StandinOptions options;
        options.dataDir = m_dataDir.path();
        // 3145745 bytes. The extra 17 keep the size off a round chunk boundary, and
        // theLargeTrackIsServedFromDisk() counts on this exact value.
        options.largeTrackBytes = 3 * 1024 * 1024 + 17;
        m_server = std::make_unique<StandinServer>(options);
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
        m_network = std::make_unique<QNetworkAccessManager>();
        m_media = m_server->mediaBytes(QStringLiteral("t1"));
        m_sha = m_server->mediaSha256(QStringLiteral("t1"));
        // The tests below use offsets up to 1000, so a shorter track would turn "bytes=1000-" into
        // a range that cannot be satisfied.
        QVERIFY(m_media.size() > 1000);
        // The hash is worked out here independently, so the later tests can use m_sha as the
        // expected identity.
        QCOMPARE(m_sha, QString::fromLatin1(QCryptographicHash::hash(m_media, QCryptographicHash::Sha256).toHex()));
    }

    void cleanupTestCase()
    {
        // The client goes first, so that no connection it keeps alive is left when the server is
        // destroyed.
        m_network.reset();
        m_server.reset();
    }

    // Qt Test runs this before each test function and again before each data row, so one row's
    // behaviour cannot leak into the next.
    void init() { m_server->clearMediaBehaviours(); }

    void bothRoutesServeTheMediaWithItsIdentity_data()
    {
        QTest::addColumn<QString>("route");
        QTest::newRow("stream") << "stream";
        // The query must not change the bytes: this row expects the same body and identity as the
        // plain stream.
        QTest::newRow("offline") << "offline?embed=tags";
    }

    void bothRoutesServeTheMediaWithItsIdentity()
    {
        QFETCH(QString, route);
        const auto result = http::request(*m_network, "GET", mediaUrl(route));
        QCOMPARE(result.status, 200);
        QVERIFY(result.body == m_media);
        QCOMPARE(result.header("Content-Length"), QByteArray::number(m_media.size()));
        // One hash in three spellings: ETag has the hex in double quotes, X-Media-Version the bare
        // hex, and Digest the base64 of the 32 raw bytes, which is why the hex is decoded first.
        QCOMPARE(result.header("ETag"), '"' + m_sha.toLatin1() + '"');
        QCOMPARE(result.header("X-Media-Version"), m_sha.toLatin1());
        QCOMPARE(result.header("Digest"), "sha-256=" + QByteArray::fromHex(m_sha.toLatin1()).toBase64());
    }

    void ifRangeDecidesBetweenThePartAndTheWhole_data()
    {
        QTest::addColumn<QByteArray>("ifRange");
        QTest::addColumn<int>("status");
        // TAG and SHA are placeholders that the test replaces with the quoted and the bare hash.
        QTest::newRow("no validator") << QByteArray() << 206;
        QTest::newRow("the media's tag") << QByteArray("TAG") << 206;
        // A validator that does not match gets the whole track with 200, so a resuming client
        // cannot join parts of two different media.
        QTest::newRow("another tag") << QByteArray("\"0123\"") << 200;
        // The quotes belong to the tag, so the right hash without them counts as no match.
        QTest::newRow("the tag unquoted") << QByteArray("SHA") << 200;
    }

    void ifRangeDecidesBetweenThePartAndTheWhole()
    {
        QFETCH(QByteArray, ifRange);
        QFETCH(int, status);
        // The order is harmless: the inserted hash is lower-case hex and cannot contain "SHA" for
        // the second replacement to find.
        ifRange.replace("TAG", '"' + m_sha.toLatin1() + '"');
        ifRange.replace("SHA", m_sha.toLatin1());
        QList<QPair<QByteArray, QByteArray>> headers{{"Range", "bytes=1000-"}};
        // The empty value stands for sending no If-Range at all, not for sending an empty one.
        if (!ifRange.isEmpty())
            headers.append({"If-Range", ifRange});
        const auto result = http::request(*m_network, "GET", mediaUrl(QStringLiteral("offline")), headers);
        QCOMPARE(result.status, status);
        // With a track of 5000 bytes, 206 would bring the last 4000 bytes and "bytes
        // 1000-4999/5000", while 200 brings all 5000.
        QVERIFY(result.body == (status == 206 ? m_media.mid(1000) : m_media));
        if (status == 206)
            QCOMPARE(result.header("Content-Range"), QStringLiteral("bytes 1000-%1/%2").arg(m_media.size() - 1).arg(m_media.size()).toLatin1());
    }

    void behaviours_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentRange");  // "S": the size, "L": the last byte
        QTest::addColumn<qint64>("first");             // of the media in the body; -1: no body
        // Checked only where first is 0 or more, so the value has no effect in the 404 and 416
        // rows.
        QTest::addColumn<bool>("hasLength");
        QTest::addColumn<bool>("hasIdentity");
        QTest::newRow("offline not found") << "offlineNotFound" << "offline" << 404 << QByteArray() << qint64(-1) << true << false;
        // The two routes fail separately: a 404 set for the offline route leaves the stream
        // answering ranges as usual.
        QTest::newRow("offline not found leaves the stream") << "offlineNotFound" << "stream" << 206 << QByteArray("bytes 100-L/S") << qint64(100) << true << true;
        QTest::newRow("stream not found") << "streamNotFound" << "stream" << 404 << QByteArray() << qint64(-1) << true << false;
        QTest::newRow("ranges ignored") << "ignoreRanges" << "offline" << 200 << QByteArray() << qint64(0) << true << true;
        QTest::newRow("unsatisfiable") << "unsatisfiable" << "offline" << 416 << QByteArray("bytes */S") << qint64(-1) << true << true;
        // The request asks for byte 100, but header and body both start at 110. The answer agrees
        // with itself, and only a comparison with the request shows the shift.
        QTest::newRow("shifted start") << "shiftStart" << "offline" << 206 << QByteArray("bytes 110-L/S") << qint64(110) << true << true;
        QTest::newRow("total hidden") << "hideTotal" << "offline" << 206 << QByteArray("bytes 100-L/*") << qint64(100) << true << true;
        QTest::newRow("without length") << "withoutLength" << "offline" << 206 << QByteArray("bytes 100-L/S") << qint64(100) << false << true;
        QTest::newRow("without identity") << "withoutIdentity" << "offline" << 206 << QByteArray("bytes 100-L/S") << qint64(100) << true << false;
    }

    void behaviours()
    {
        QFETCH(QString, name);
        QFETCH(QString, route);
        QFETCH(int, status);
        QFETCH(QByteArray, contentRange);
        QFETCH(qint64, first);
        QFETCH(bool, hasLength);
        QFETCH(bool, hasIdentity);
        MediaBehaviour behaviour;
        // At most one switch is on per row. A name that matches none of these would leave the
        // track with its normal behaviour.
        behaviour.offlineNotFound = name == QLatin1String("offlineNotFound");
        behaviour.streamNotFound = name == QLatin1String("streamNotFound");
        behaviour.ignoreRanges = name == QLatin1String("ignoreRanges");
        behaviour.unsatisfiable = name == QLatin1String("unsatisfiable");
        behaviour.shiftStart = name == QLatin1String("shiftStart") ? 10 : 0;
        behaviour.hideTotal = name == QLatin1String("hideTotal");
        behaviour.withoutLength = name == QLatin1String("withoutLength");
        behaviour.withoutIdentity = name == QLatin1String("withoutIdentity");
        m_server->setMediaBehaviour(QStringLiteral("t1"), behaviour);

        const auto result = http::request(*m_network, "GET", mediaUrl(route), {{"Range", "bytes=100-"}});
        QCOMPARE(result.status, status);
        // For 5000 bytes, "bytes 100-L/S" becomes "bytes 100-4999/5000". The replacement is
        // case-sensitive, so the "s" in "bytes" stays.
        contentRange.replace("L", QByteArray::number(m_media.size() - 1));
        contentRange.replace("S", QByteArray::number(m_media.size()));
        QCOMPARE(result.header("Content-Range"), contentRange);
        // The 404 and 416 rows have no media in the body, so neither body nor length is compared
        // for them.
        if (first >= 0) {
            QVERIFY(result.body == m_media.mid(first));
            QCOMPARE(result.reply->hasRawHeader("Content-Length"), hasLength);
        }
        // The three identity headers come and go together.
        QCOMPARE(result.reply->hasRawHeader("ETag"), hasIdentity);
        QCOMPARE(result.reply->hasRawHeader("X-Media-Version"), hasIdentity);
        QCOMPARE(result.reply->hasRawHeader("Digest"), hasIdentity);
    }

    void otherMediaCarryTheirOwnIdentity()
    {
        const QString path = m_dataDir.filePath(QStringLiteral("other.bin"));
        const QByteArray other = QByteArray(5000, 'x');
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(other);
        // Closing flushes the bytes to disk before the server is pointed at the path.
        file.close();
        m_server->setMediaBehaviour(QStringLiteral("t1"), MediaBehaviour{.mediaPath = path});
        const auto result = http::request(*m_network, "GET", mediaUrl(QStringLiteral("stream")));
        QCOMPARE(result.status, 200);
        QVERIFY(result.body == other);
        // The track id is still t1, yet the version is the hash of the replacement file: identity
        // follows the bytes served, not the id.
        QCOMPARE(result.header("X-Media-Version"),
                 QCryptographicHash::hash(other, QCryptographicHash::Sha256).toHex());
    }

    // Length and headers look right here, so a client can find the damage only by hashing what it
    // received. The offset counts from zero: left(500) covers bytes 0 to 499 and mid(501)
    // everything after the changed one.
    void aCorruptedByteKeepsTheIdentity()
    {
        m_server->setMediaBehaviour(QStringLiteral("t1"), MediaBehaviour{.corruptByteAt = 500});
        const auto result = http::request(*m_network, "GET", mediaUrl(QStringLiteral("offline")));
        QCOMPARE(result.status, 200);
        QCOMPARE(result.body.size(), m_media.size());
        QVERIFY(result.body.at(500) != m_media.at(500));
        QVERIFY(result.body.left(500) == m_media.left(500));
        QVERIFY(result.body.mid(501) == m_media.mid(501));
        QCOMPARE(result.header("X-Media-Version"), m_sha.toLatin1());
    }

    void aCutBreaksTheBodyOff()
    {
        m_server->setMediaBehaviour(QStringLiteral("t1"), MediaBehaviour{.cutAfterBytes = 300});
        auto reply = http::startRequest(*m_network, "GET", mediaUrl(QStringLiteral("offline")));
        QByteArray received;
        // The reply is moved into finish() below, so the lambda holds the plain pointer, which
        // names the same object before and after the move.
        QNetworkReply* raw = reply.get();
        // readAll() takes the bytes out of the reply, so what is left for result.body follows on
        // from received without overlap.
        connect(raw, &QNetworkReply::readyRead, this, [&received, raw] { received += raw->readAll(); });
        const auto result = http::finish(std::move(reply));
        received += result.body;
        QVERIFY(received == m_media.left(300));
        // The answer announced the whole track: a client sees the cut by the
        // length even where Qt reports the closed connection as no error
        // (it does so now and then, by timing).
        QCOMPARE(result.header("Content-Length").toLongLong(), qint64(m_media.size()));
    }

    void aStallHoldsTheBodyUntilReleased()
    {
        m_server->setMediaBehaviour(QStringLiteral("t1"), MediaBehaviour{.stallAfterBytes = 200});
        auto reply = http::startRequest(*m_network, "GET", mediaUrl(QStringLiteral("stream")));
        QByteArray received;
        QNetworkReply* raw = reply.get();
        connect(raw, &QNetworkReply::readyRead, this, [&received, raw] { received += raw->readAll(); });
        // The macro keeps the event loop running while it waits, which lets readyRead fill
        // received. Exactly 200 bytes must arrive.
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), qsizetype(200), 10000);
        // Tells a held body from one that was cut: the connection is still open.
        QVERIFY(!reply->isFinished());
        // Has to come before finish(), which would otherwise wait for a body that is still held
        // back.
        m_server->releaseStalledMedia();
        const auto result = http::finish(std::move(reply));
        received += result.body;
        QCOMPARE(result.status, 200);
        QVERIFY(received == m_media);
    }

    // Only a lower bound is checked, as a slow machine can only lengthen the time. A body of
    // 409600 bytes at 204800 bytes per second takes 2000 ms, and four fifths of that, 1600 ms,
    // would be required. Multiplying by 1000 before dividing keeps the milliseconds in
    // whole-number arithmetic.
    void aRateLimitSlowsTheBody()
    {
        m_server->setMediaBehaviour(QStringLiteral("t1"), MediaBehaviour{.bytesPerSecond = 200 * 1024});
        QElapsedTimer timer;
        timer.start();
        const auto result = http::request(*m_network, "GET", mediaUrl(QStringLiteral("stream")));
        QCOMPARE(result.status, 200);
        QVERIFY(result.body == m_media);
        // The demo track's size at 200 KiB/s, with room for rounding.
        QVERIFY2(timer.elapsed() >= m_media.size() * 1000 / (200 * 1024) * 8 / 10, qPrintable(QString::number(timer.elapsed())));
    }

    void theLargeTrackIsServedFromDisk()
    {
        const QString sha = m_server->mediaSha256(QString::fromLatin1(velorune::standin::largeTrackId));
        QCOMPARE(sha.size(), 64);
        const auto result = http::request(*m_network, "GET", mediaUrl(QStringLiteral("offline"), QStringLiteral("large")),
                                          {{"Range", "bytes=1048576-"}});
        QCOMPARE(result.status, 206);
        // 3145745 bytes less the 1048576 skipped leaves 2097169, which is 2 MiB and 17.
        QCOMPARE(result.body.size(), qsizetype(2 * 1024 * 1024 + 17));
        QCOMPARE(result.header("X-Media-Version"), sha.toLatin1());
        // Ties the three views together: the ranged body, the announced version and the full
        // content must all describe the same bytes.
        const QByteArray whole = m_server->mediaBytes(QStringLiteral("large"));
        QVERIFY(result.body == whole.mid(1048576));
        QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(whole, QCryptographicHash::Sha256).toHex()), sha);
    }
};

VELORUNE_TEST_CLASS(StandinOfflineMediaTest)

#include "standin_offline_media_test.moc"
