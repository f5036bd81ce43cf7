// The stand-in's AirPlay bridge and its MP3 transcode of a stream, as a
// client sees them over 127.0.0.1.

#include "http_test_client.h"
#include "standin-server/standin_server.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using velorune::standin::StandinServer;
namespace http = velorune::standin::testing;

namespace {

// Size of each frame in the transcode. The test steps through the body by it, so the frames must
// be equally long, with nothing before, between or after them.
constexpr qsizetype kMp3FrameBytes = 417;

// A body that is not a JSON object gives an empty object, so a malformed answer shows up as a
// failed comparison of a value and not as a crash.
QJsonObject objectOf(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

} // namespace

// Each test function gets its own server, user and receiver from init(), because the playback
// state, the receiver's clock and the request log belong to the server and would otherwise carry
// over.
class StandinAirPlayTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<StandinServer> m_server;
    std::unique_ptr<QNetworkAccessManager> m_network;
    // The bare token without "Bearer ", so that it can also be compared with what carriedToken()
    // returns.
    QByteArray m_bearer;

    QUrl url(const QString& path) const { return QUrl(m_server->baseUrl() + path); }

    // Sends the body as JSON. With signedIn false the Authorization header is left out, which is
    // how the 401 row is made.
    http::HttpResult call(const QByteArray& method, const QString& path, const QByteArray& body = {}, bool signedIn = true)
    {
        QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}};
        if (signedIn)
            headers.append({"Authorization", "Bearer " + m_bearer});
        return http::request(*m_network, method, url(path), headers, body);
    }

private Q_SLOTS:
    void init()
    {
        m_server = std::make_unique<StandinServer>();
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
        QVERIFY(m_server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        m_bearer = m_server->issueToken(QStringLiteral("alice")).toUtf8();
        m_network = std::make_unique<QNetworkAccessManager>();
        // "r1" is the only receiver, so "r9" in the tests below is an unknown id.
        m_server->setAirPlayReceivers({{.id = QStringLiteral("r1"), .name = QStringLiteral("Kitchen")}});
    }

    void cleanup()
    {
        // The network manager goes first, so that no client connection outlives the server it
        // talks to.
        m_network.reset();
        m_server.reset();
    }

    // Silent MPEG frames for the track's length, ranges honoured, and the
    // request log shows the token the request carried.
    void mp3TranscodeOfAStream()
    {
        const QString path = QStringLiteral("/api/v1/tracks/t1/stream");
        // The token travels in the query here and not in a header; the request log must show it as
        // "m-1" below.
        const auto whole = http::request(*m_network, "GET", url(path + QStringLiteral("?transcode=mp3&access_token=m-1")));
        QCOMPARE(whole.status, 200);
        QCOMPARE(whole.header("Content-Type"), QByteArray("audio/mpeg"));
        QCOMPARE(whole.body.size() % kMp3FrameBytes, 0);
        for (qsizetype at = 0; at < whole.body.size(); at += kMp3FrameBytes)
            QCOMPARE(whole.body.mid(at, 4), QByteArray::fromHex("fffb90c0"));
        // 1152 samples at 44.1 kHz a frame.
        const qint64 frames = whole.body.size() / kMp3FrameBytes;
        // A frame lasts 1152 / 44100 s, about 26.1 ms, so 115 frames come to 3004 ms after the
        // division drops the fraction.
        const qint64 lengthMs = frames * 1152 * 1000 / 44100;
        const qint64 trackMs = m_server->tracks().first().durationMs;
        // The frames must cover the track and may overrun it by about one frame. For a track of
        // 3000 ms, 115 frames (3004 ms) pass, 114 (2977 ms) are too short and 116 (3030 ms) too
        // long.
        QVERIFY2(lengthMs >= trackMs && lengthMs < trackMs + 30, qPrintable(QString::number(lengthMs)));

        const auto part = http::request(*m_network, "GET", url(path + QStringLiteral("?transcode=mp3")),
                                        {{"Range", "bytes=0-99"}, {"Authorization", "Bearer " + m_bearer}});
        QCOMPARE(part.status, 206);
        // Both ends of a range are inclusive, so 0-99 is 100 bytes. They match only if two
        // separate transcodes of the track give the same bytes.
        QCOMPARE(part.body, whole.body.left(100));

        const QList<velorune::standin::RecordedRequest> streams = m_server->requestsTo(path);
        // The log is looked up by the path alone, yet must find both requests with their different
        // queries. The plain request further down has not been sent yet, so the count is 2.
        QCOMPARE(streams.size(), 2);
        // The first request carried its token in the query, the second in its header;
        // carriedToken() must find either.
        QCOMPARE(streams.at(0).carriedToken(), QStringLiteral("m-1"));
        QCOMPARE(streams.at(1).carriedToken(), QString::fromUtf8(m_bearer));
        // Without the transcode the file itself.
        QCOMPARE(http::request(*m_network, "GET", url(path)).header("Content-Type"), QByteArray("audio/wav"));
    }

    void receiverPlaysOnTheTestsClock()
    {
        QCOMPARE(call("POST", QStringLiteral("/api/v1/airplay/play"),
                      R"({"device_id":"r1","track_id":"t1","title":"Tides","duration_ms":3000,"start_position_ms":0,"volume":60})")
                     .status,
                 200);
        // Playback moves as far as the test says, so the position can be compared exactly, 0 +
        // 1200 = 1200 ms, without sleeping or allowing a tolerance.
        m_server->advanceAirPlayClock(std::chrono::milliseconds(1200));
        QJsonObject status = objectOf(call("GET", QStringLiteral("/api/v1/airplay/status?device_id=r1")).body);
        QCOMPARE(status.value(QStringLiteral("state")).toString(), QStringLiteral("playing"));
        QCOMPARE(status.value(QStringLiteral("position_ms")).toInt(), 1200);
        QCOMPARE(status.value(QStringLiteral("volume")).toInt(), 60);

        QCOMPARE(call("POST", QStringLiteral("/api/v1/airplay/control"), R"({"device_id":"r1","action":"pause"})").status, 200);
        // Time spent paused must not count. If these 5000 ms moved the item, it would be past its
        // end at 3000 ms and no longer "paused".
        m_server->advanceAirPlayClock(std::chrono::milliseconds(5000));
        QCOMPARE(m_server->airPlayStatus(QStringLiteral("r1")).state, QStringLiteral("paused"));
        QCOMPARE(call("POST", QStringLiteral("/api/v1/airplay/control"), R"({"device_id":"r1","action":"resume"})").status, 200);
        // 1200 ms before the pause and 1800 ms after it make up exactly the item's 3000 ms.
        m_server->advanceAirPlayClock(std::chrono::milliseconds(1800));
        // At the item's end it stops; a status without an id is the last played one's.
        status = objectOf(call("GET", QStringLiteral("/api/v1/airplay/status")).body);
        QCOMPARE(status.value(QStringLiteral("state")).toString(), QStringLiteral("stopped"));
        QCOMPARE(status.value(QStringLiteral("device_id")).toString(), QStringLiteral("r1"));
    }

    // A failure the test sets is reported with state "error" until the
    // receiver is played again.
    void receiverFailureIsReported()
    {
        // Only a known receiver can be made to fail; for an unknown id the call returns false.
        QVERIFY(!m_server->failAirPlayReceiver(QStringLiteral("r9"), QStringLiteral("gone")));
        // Kept in a variable because the same request is sent again after the failure, to show
        // that playing clears it.
        const QByteArray play = R"({"device_id":"r1","track_id":"t1","title":"Tides","duration_ms":3000,"volume":60})";
        QCOMPARE(call("POST", QStringLiteral("/api/v1/airplay/play"), play).status, 200);
        QVERIFY(m_server->failAirPlayReceiver(QStringLiteral("r1"), QStringLiteral("receiver lost")));
        QJsonObject status = objectOf(call("GET", QStringLiteral("/api/v1/airplay/status?device_id=r1")).body);
        QCOMPARE(status.value(QStringLiteral("state")).toString(), QStringLiteral("error"));
        QCOMPARE(status.value(QStringLiteral("error")).toString(), QStringLiteral("receiver lost"));
        // The failed receiver still names its track, so a client can tell what was interrupted.
        QCOMPARE(status.value(QStringLiteral("track_id")).toString(), QStringLiteral("t1"));
        QCOMPARE(call("POST", QStringLiteral("/api/v1/airplay/play"), play).status, 200);
        status = objectOf(call("GET", QStringLiteral("/api/v1/airplay/status?device_id=r1")).body);
        QCOMPARE(status.value(QStringLiteral("state")).toString(), QStringLiteral("playing"));
        // The key itself must be gone; an empty "error" would fail here too.
        QVERIFY(!status.contains(QStringLiteral("error")));
    }

    // QtTest runs init() before each row as well, so every row meets a fresh server. That is why
    // nothing is playing when "pause without an item" is sent.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("status");
        QTest::newRow("not signed in") << QByteArray("GET") << "/api/v1/airplay/devices" << QByteArray() << false << 401;
        QTest::newRow("unknown receiver") << QByteArray("POST") << "/api/v1/airplay/volume"
                                          << QByteArray(R"({"device_id":"r9","volume":5})") << true << 404;
        QTest::newRow("volume out of range") << QByteArray("POST") << "/api/v1/airplay/volume"
                                             << QByteArray(R"({"device_id":"r1","volume":130})") << true << 400;
        QTest::newRow("unknown action") << QByteArray("POST") << "/api/v1/airplay/control"
                                        << QByteArray(R"({"device_id":"r1","action":"next"})") << true << 400;
        QTest::newRow("pause without an item") << QByteArray("POST") << "/api/v1/airplay/control"
                                               << QByteArray(R"({"device_id":"r1","action":"pause"})") << true << 400;
    }
    void refusals()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(bool, signedIn);
        QFETCH(int, status);
        const auto result = call(method, path, body, signedIn);
        QCOMPARE(result.status, status);
        // Each refusal must also say why in its JSON. An answer without a JSON body becomes an
        // empty object in objectOf() and fails here.
        QVERIFY(!objectOf(result.body).value(QStringLiteral("error")).toString().isEmpty());
    }
};

VELORUNE_TEST_CLASS(StandinAirPlayTest)
#include "standin_airplay_test.moc"
