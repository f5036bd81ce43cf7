// Streams from the stand-in server over loopback: headers, seeking, HTTP
// failures; and HTTPS streams, whose server's certificate is checked.

#include "core/platform/media/media_player.h"
#include "media_test_support.h"
#include "standin-server/standin_server.h"
#include "support/self_signed_certificate.h"
#include "support/test_registry.h"
#include "wav_fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace std::chrono_literals;
using namespace velorune;
using namespace velorune::testing;

namespace {

// Serves one file over HTTPS on 127.0.0.1 with the given certificate, and
// counts the requests that got through the handshake.
class TlsFileServer : public QSslServer {
public:
    TlsFileServer(const QSslCertificate& certificate, const QSslKey& key, QByteArray body) : m_body(std::move(body))
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate);
        configuration.setPrivateKey(key);
        setSslConfiguration(configuration);
        connect(this, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection())
                serve(socket);
        });
    }

    int requests = 0;

private:
    void serve(QTcpSocket* socket)
    {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto request = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
            *request += socket->readAll();
            if (!request->contains("\r\n\r\n"))
                return;
            request->clear();
            ++requests;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\nContent-Length: "
                          + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n");
            socket->write(m_body);
            socket->disconnectFromHost();
        });
    }

    QByteArray m_body;
};

// Holds the event loop (a busy machine, a long frame of the window) until mpv
// plays url by itself; false when it did not in time.
bool holdUntilMpvPlays(MediaPlayer& player, const QString& url)
{
    QElapsedTimer waited;
    waited.start();
    const auto plays = [&] { return player.mpvPropertyText(QStringLiteral("path")).value_or(QString()) == url; };
    while (!plays() && waited.elapsed() < kMediaTimeoutMs)
        QThread::usleep(2000);
    return plays();
}

} // namespace

class MediaPlayerStreamTest : public QObject {
    Q_OBJECT

private:
    standin::StandinServer m_server;
    standin::DemoTrack m_track;

    QString streamPath() const { return QStringLiteral("/api/v1/tracks/%1/stream").arg(m_track.id); }
    QString streamUrl() const { return m_server.baseUrl() + streamPath(); }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        QVERIFY(!m_server.tracks().isEmpty());
        m_track = m_server.tracks().first();
    }

    void init()
    {
        m_server.clearFaults();
        m_server.clearRequests();
    }

    // The cookie holds a comma: as one list entry it reaches the server whole.
    void streamsWithTheGivenHeaders()
    {
        MediaPlayer player(headlessConfig());
        makeUntimed(player);
        SignalRecorder recorder(&player);
        const QString cookie = QStringLiteral("session=abc; theme=dark, light");

        QVERIFY(player.open(streamUrl(), {.httpHeaders = {{QStringLiteral("X-Test"), QStringLiteral("1")},
                                                          {QStringLiteral("Cookie"), cookie}}})
                    .ok());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count(QStringLiteral("completed")) == 1, kMediaTimeoutMs);
        QVERIFY2(recorder.errors.isEmpty(), qPrintable(recorder.errors.join(QLatin1Char('\n'))));
        QVERIFY(std::abs(player.duration().count() - m_track.durationMs) <= 50);

        const auto requests = m_server.requestsTo(streamPath());
        QVERIFY(!requests.isEmpty());
        for (const auto& request : requests) {
            QCOMPARE(request.header(QStringLiteral("X-Test")), QStringLiteral("1"));
            QCOMPARE(request.header(QStringLiteral("Cookie")), cookie);
        }
    }

    // Headers belong to one open: the next open without any sends none.
    void theNextOpenSendsOnlyItsOwnHeaders()
    {
        MediaPlayer player(headlessConfig());
        makeUntimed(player);
        SignalRecorder recorder(&player);
        QVERIFY(player.open(streamUrl(), {.httpHeaders = {{QStringLiteral("X-Test"), QStringLiteral("1")}}}).ok());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count(QStringLiteral("completed")) == 1, kMediaTimeoutMs);
        m_server.clearRequests();

        QVERIFY(player.open(streamUrl()).ok());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count(QStringLiteral("completed")) == 2, kMediaTimeoutMs);
        const auto requests = m_server.requestsTo(streamPath());
        QVERIFY(!requests.isEmpty());
        for (const auto& request : requests)
            QVERIFY(!request.headers.contains(QStringLiteral("x-test")));
    }

    void startsAndSeeksInsideAStream()
    {
        MediaPlayer player(headlessConfig());
        QSignalSpy durations(&player, &MediaPlayer::durationChanged);
        QSignalSpy buffers(&player, &MediaPlayer::bufferChanged);

        QVERIFY(player.open(streamUrl(), {.startPosition = 1000ms, .play = false}).ok());
        QTRY_VERIFY_WITH_TIMEOUT(durations.count() == 1 && std::abs(player.position().count() - 1000) <= 100,
                                 kMediaTimeoutMs);

        QVERIFY(player.seek(std::chrono::milliseconds(m_track.durationMs - 500)).ok());
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(player.position().count() - (m_track.durationMs - 500)) <= 100,
                                 kMediaTimeoutMs);
        // The cache reports how far into the stream it has read.
        QTRY_VERIFY_WITH_TIMEOUT(player.buffer() >= player.position(), kMediaTimeoutMs);
        QVERIFY(!buffers.isEmpty());
        QVERIFY(!player.isPlaying());
    }

    // Callers tell network failures apart by these texts, so they must reach the
    // error even when only errors are forwarded as log messages.
    void failuresCarryTheServersAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("expectedParts");
        QTest::newRow("404") << 404 << QStringList{QStringLiteral("http error 404"), QStringLiteral("failed to open")};
        // Without a Basic or Digest challenge ffmpeg gives no status line for 401;
        // the failed open is what is left to match on.
        QTest::newRow("401") << 401 << QStringList{QStringLiteral("failed to open")};
        QTest::newRow("503") << 503 << QStringList{QStringLiteral("http error 503"), QStringLiteral("failed to open")};
        QTest::newRow("closed port") << 0 << QStringList{QStringLiteral("tcp:"), QStringLiteral("connection refused"),
                                                        QStringLiteral("failed to open")};
    }

    void failuresCarryTheServersAnswer()
    {
        QFETCH(int, status);
        QFETCH(QStringList, expectedParts);

        QString url = streamUrl();
        if (status > 0) {
            standin::Fault fault;
            fault.status = status;
            m_server.setFault(QStringLiteral("GET"), streamPath(), fault);
        } else {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            url = QStringLiteral("http://127.0.0.1:%1/api/v1/tracks/x/stream").arg(closed.serverPort());
            closed.close();
        }

        MediaPlayerConfig config = headlessConfig();
        config.logLevel = QStringLiteral("error");
        MediaPlayer player(config);
        SignalRecorder recorder(&player);
        QSignalSpy logs(&player, &MediaPlayer::logMessage);

        QVERIFY(player.open(url, {.httpHeaders = {{QStringLiteral("X-Test"), QStringLiteral("1")}}}).ok());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.errors.size() == 1, kMediaTimeoutMs);
        const QString text = recorder.errors.first().toLower();
        for (const auto& part : expectedParts)
            QVERIFY2(text.contains(part), qPrintable(text));
        QVERIFY(!recorder.events.contains(QStringLiteral("playing")));
        QTRY_VERIFY_WITH_TIMEOUT(!player.isBuffering(), kMediaTimeoutMs);
        for (const auto& entry : logs)
            QVERIFY2(entry.at(1).toString() != QLatin1String("warn"), qPrintable(entry.at(2).toString()));
    }

    // The end of what arrived is not the end of the track.
    void aStreamThatBreaksOffIsAFailure()
    {
        QFile audio(m_track.audioPath);
        QVERIFY(audio.open(QIODevice::ReadOnly));
        const QByteArray body = audio.readAll();
        BreakingOffServer server(body, body.size() / 3);
        QVERIFY(server.listen(QHostAddress::LocalHost));

        MediaPlayer player(headlessConfig());
        makeUntimed(player);
        SignalRecorder recorder(&player);
        QVERIFY(player.open(QStringLiteral("http://127.0.0.1:%1/stream").arg(server.serverPort())).ok());
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.errors.isEmpty(), kMediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!player.isPlaying(), kMediaTimeoutMs);

        QCOMPARE(recorder.count(QStringLiteral("completed")), 0);
        QVERIFY(!player.isCompleted());
        const QString text = recorder.errors.first();
        QVERIFY2(text.startsWith(QStringLiteral("playback ended early: ")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Stream ends prematurely")), qPrintable(text));
    }

    // A queue edit drops the stream set to follow just after mpv went on to
    // it, before the player has read that it did: the open stream ended at
    // its end (not early, though mpv's clock now reads the other stream),
    // and the dropped one plays no further.
    void aFollowerDroppedJustAfterMpvWentOnToItPlaysNoFurther()
    {
        const standin::DemoTrack next = m_server.tracks().at(1);
        const QString nextUrl = m_server.baseUrl() + QStringLiteral("/api/v1/tracks/%1/stream").arg(next.id);
        // Played in real time: the end is near once the place the player
        // last read is within the early-end margin of the length. A loaded
        // machine may let the end pass before the test sees it: once more then.
        for (int attempt = 1;; ++attempt) {
            MediaPlayer player(headlessConfig());
            SignalRecorder recorder(&player);
            QSignalSpy advanced(&player, &MediaPlayer::advancedToNext);
            QVERIFY(player.open(streamUrl()).ok());
            QVERIFY(player.setNext(nextUrl).ok());
            QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying() && player.duration() > 0ms
                                         && player.position() >= player.duration() - 900ms,
                                     kMediaTimeoutMs);
            if (advanced.count() > 0 || player.mpvPropertyText(QStringLiteral("path")) != streamUrl()) {
                QVERIFY2(attempt < 5, "the end came before the test could hold the event loop");
                continue;
            }

            // From here on the event loop does not run, as on a busy window:
            // mpv goes on by itself, and the edit comes before the player
            // reads that it did.
            QVERIFY(holdUntilMpvPlays(player, nextUrl));
            QVERIFY(player.setNext(QString()).ok());

            QTRY_COMPARE_WITH_TIMEOUT(recorder.count(QStringLiteral("completed")), 1, kMediaTimeoutMs);
            QVERIFY2(recorder.errors.isEmpty(), qPrintable(recorder.errors.join(QLatin1Char('\n'))));
            QCOMPARE(advanced.count(), 0);
            QTRY_COMPARE_WITH_TIMEOUT(player.mpvPropertyText(QStringLiteral("idle-active")),
                                      std::optional<QString>(QStringLiteral("yes")), kMediaTimeoutMs);
            QVERIFY(!player.isPlaying());
            return;
        }
    }

    // Whether a stream told its length goes with its end, also when mpv has
    // gone on to the file set to follow before the end is read, and the file
    // played on to tells its own.
    void theEndTellsThatTheStreamHadItsLength_data()
    {
        QTest::addColumn<bool>("followed");
        QTest::newRow("played on") << true;
        QTest::newRow("ended") << false;
    }
    void theEndTellsThatTheStreamHadItsLength()
    {
        QFETCH(bool, followed);
        MediaPlayer player(headlessConfig());
        SignalRecorder recorder(&player);
        QList<bool> told;   // at each end, as it is signalled
        const auto atTheEnd = [&] { told.append(player.endedWithDeclaredLength()); };
        connect(&player, &MediaPlayer::advancedToNext, this, atTheEnd);
        connect(&player, &MediaPlayer::completed, this, atTheEnd);
        QVERIFY(player.open(streamUrl()).ok());
        if (followed)
            QVERIFY(player.setNext(m_server.baseUrl()
                                   + QStringLiteral("/api/v1/tracks/%1/stream").arg(m_server.tracks().at(1).id))
                        .ok());
        QTRY_COMPARE_WITH_TIMEOUT(told.size(), followed ? 2 : 1, 2 * kMediaTimeoutMs);
        QVERIFY2(recorder.errors.isEmpty(), qPrintable(recorder.errors.join(QLatin1Char('\n'))));
        QCOMPARE(told, QList<bool>(told.size(), true));
        QCOMPARE(recorder.count(QStringLiteral("completed")), 1);
    }

    // mpv goes on to the file set to follow while the event loop is held (a
    // busy machine, a long frame of the window): the end is read seconds
    // after the place last reported. The stream came whole: that end is its
    // end, not a break-off, and it told its length.
    void anEndReadLongAfterTheLastPlaceIsNoBreakOff()
    {
        const standin::DemoTrack next = m_server.tracks().at(1);
        const QString nextUrl = m_server.baseUrl() + QStringLiteral("/api/v1/tracks/%1/stream").arg(next.id);
        // Played in real time; a loaded machine may let the end pass before
        // the test holds the event loop: once more then.
        for (int attempt = 1;; ++attempt) {
            MediaPlayer player(headlessConfig());
            SignalRecorder recorder(&player);
            QList<bool> told;
            connect(&player, &MediaPlayer::advancedToNext, this,
                    [&] { told.append(player.endedWithDeclaredLength()); });
            QVERIFY(player.open(streamUrl()).ok());
            QVERIFY(player.setNext(nextUrl).ok());
            QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying() && player.position() > 0ms && player.duration() > 0ms
                                         && player.buffer() + 100ms >= player.duration(),
                                     kMediaTimeoutMs);
            const auto heldAt = player.position();
            if (!told.isEmpty() || heldAt + 1500ms > player.duration()
                || player.mpvPropertyText(QStringLiteral("path")) != streamUrl()) {
                QVERIFY2(attempt < 5, "the end came before the test could hold the event loop");
                continue;
            }

            // From here on the event loop does not run until mpv plays the next file.
            QVERIFY(holdUntilMpvPlays(player, nextUrl));
            QCOMPARE(player.position(), heldAt);

            QTRY_VERIFY_WITH_TIMEOUT(!told.isEmpty() || !recorder.errors.isEmpty(), kMediaTimeoutMs);
            QVERIFY2(recorder.errors.isEmpty(), qPrintable(recorder.errors.join(QLatin1Char('\n'))));
            QCOMPARE(told, QList<bool>{true});
            QTRY_COMPARE_WITH_TIMEOUT(recorder.count(QStringLiteral("completed")), 1, kMediaTimeoutMs);
            QVERIFY2(recorder.errors.isEmpty(), qPrintable(recorder.errors.join(QLatin1Char('\n'))));
            return;
        }
    }

    // mpv opens the file set to follow only once the open one is read to its
    // end. A track longer than the read-ahead is read whole while another is
    // set to follow it, so that the following one is open before Next or the
    // end comes to it: set as the track begins or once its read-ahead is
    // full. With nothing to follow, a track is read only that far ahead.
    void aFileSetToFollowALongOneIsOpenedAhead_data()
    {
        QTest::addColumn<bool>("setOnceReadAhead");
        QTest::newRow("set as it begins") << false;
        QTest::newRow("set once its read-ahead is full") << true;
    }
    void aFileSetToFollowALongOneIsOpenedAhead()
    {
        QFETCH(bool, setOnceReadAhead);
        // Two tracks of two minutes, read ahead 5 s: played in real time,
        // their ends are minutes away.
        QTemporaryDir dir;
        const QString longFile = dir.filePath(QStringLiteral("long.wav"));
        QVERIFY(writeFile(longFile, makeWav({.durationMs = 120000, .sampleRate = 8000, .channels = 1})));
        const QString open = m_server.tracks().at(2).id;
        const QString alone = m_server.tracks().at(3).id;
        const QString next = m_server.tracks().at(1).id;
        const auto cleared = qScopeGuard([this] { m_server.clearMediaBehaviours(); });
        m_server.setMediaBehaviour(open, {.mediaPath = longFile});
        m_server.setMediaBehaviour(alone, {.mediaPath = longFile});
        const auto pathOf = [](const QString& id) { return QStringLiteral("/api/v1/tracks/%1/stream").arg(id); };
        MediaPlayerConfig config = headlessConfig();
        config.cacheSeconds = 5;

        MediaPlayer player(config);
        const auto readingStopped = [&] {
            return player.duration() > 0ms && player.buffer() > 0ms
                && player.mpvPropertyText(QStringLiteral("demuxer-cache-idle")) == QStringLiteral("yes");
        };
        QVERIFY(player.open(m_server.baseUrl() + pathOf(open)).ok());
        if (setOnceReadAhead)
            QTRY_VERIFY_WITH_TIMEOUT(readingStopped(), kMediaTimeoutMs);
        QVERIFY(player.setNext(m_server.baseUrl() + pathOf(next)).ok());
        QTRY_VERIFY_WITH_TIMEOUT(!m_server.requestsTo(pathOf(next)).isEmpty(), kMediaTimeoutMs);
        QCOMPARE(player.mpvPropertyText(QStringLiteral("path")), m_server.baseUrl() + pathOf(open));

        // Opened with nothing to follow: read only the read-ahead's way.
        QVERIFY(player.open(m_server.baseUrl() + pathOf(alone)).ok());
        QTRY_VERIFY_WITH_TIMEOUT(readingStopped(), kMediaTimeoutMs);
        QVERIFY2(player.buffer() < player.duration() / 2, qPrintable(QString::number(player.buffer().count())));
    }

    // The bound of what is read ahead holds for the open file and the one
    // set to follow together: each read up to the whole bound once another
    // was set (two long files held twice the bound). With nothing set to
    // follow any more, the open one has the whole bound again.
    void aFileAndTheOneSetToFollowItReadWithinOneBound()
    {
        // Two minutes each, about 1.9 MB: longer than the bound.
        QTemporaryDir dir;
        const QString longFile = dir.filePath(QStringLiteral("long.wav"));
        QVERIFY(writeFile(longFile, makeWav({.durationMs = 120000, .sampleRate = 8000, .channels = 1})));
        const QString open = m_server.tracks().at(2).id;
        const QString next = m_server.tracks().at(1).id;
        const auto cleared = qScopeGuard([this] { m_server.clearMediaBehaviours(); });
        m_server.setMediaBehaviour(open, {.mediaPath = longFile});
        m_server.setMediaBehaviour(next, {.mediaPath = longFile});
        const auto urlOf = [this](const QString& id) {
            return m_server.baseUrl() + QStringLiteral("/api/v1/tracks/%1/stream").arg(id);
        };
        constexpr qint64 bound = 1024 * 1024;
        MediaPlayerConfig config = headlessConfig();
        config.demuxerMaxBytes = QStringLiteral("1MiB");

        MediaPlayer player(config);
        const auto readAhead = [&] {
            return player.mpvProperty(QStringLiteral("demuxer-cache-state")).toMap().value(QStringLiteral("fw-bytes")).toLongLong();
        };
        const auto readingStopped = [&] {
            return player.duration() > 0ms && player.buffer() > 0ms
                && player.mpvPropertyText(QStringLiteral("demuxer-cache-idle")) == QStringLiteral("yes");
        };
        QVERIFY(player.open(urlOf(open), {.play = false}).ok());
        QVERIFY(player.setNext(urlOf(next)).ok());
        QTRY_VERIFY_WITH_TIMEOUT(readingStopped(), kMediaTimeoutMs);
        // Half of it, give or take a packet.
        QVERIFY2(readAhead() <= bound / 2 + 64 * 1024, qPrintable(QString::number(readAhead())));

        QVERIFY(player.setNext(QString()).ok());
        QCOMPARE(player.mpvProperty(QStringLiteral("demuxer-max-bytes")).toLongLong(), bound);
    }

    void destroyingWhileStreamingIsSafe()
    {
        standin::Fault slow;
        slow.delay = 300ms;
        m_server.setFault(QStringLiteral("GET"), streamPath(), slow);
        auto player = std::make_unique<MediaPlayer>(headlessConfig());
        QSignalSpy buffering(player.get(), &MediaPlayer::bufferingChanged);
        QVERIFY(player->open(streamUrl()).ok());
        QTRY_VERIFY_WITH_TIMEOUT(player->isBuffering(), kMediaTimeoutMs);
        player.reset();   // while the request is still waiting for its answer
        QCoreApplication::processEvents();
    }
};

// An HTTPS stream carries the media token in its URL and headers: it plays
// only from a server whose certificate checks out.
class MediaPlayerTlsTest : public QObject {
    Q_OBJECT

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
    QTemporaryDir m_dir;
    QString m_certificateFile;

    static QString streamUrl(const TlsFileServer& server)
    {
        return QStringLiteral("https://127.0.0.1:%1/stream.wav?access_token=secret").arg(server.serverPort());
    }

private slots:
    void initTestCase()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS backend for the stand-in");
        QByteArray pem;
        QVERIFY(makeSelfSignedCertificate(&m_certificate, &m_key, &pem));
        QVERIFY(m_dir.isValid());
        m_certificateFile = m_dir.filePath(QStringLiteral("stand-in.pem"));
        QVERIFY(writeFile(m_certificateFile, pem));
    }

    void untrustedCertificateFailsTheOpen()
    {
        TlsFileServer server(m_certificate, m_key, makeWav({.durationMs = 500}));
        QVERIFY(server.listen(QHostAddress::LocalHost));

        MediaPlayer player(headlessConfig());
        QVERIFY2(player.isReady(), qPrintable(player.initError()));
        makeUntimed(player);
        SignalRecorder recorder(&player);
        QVERIFY(player.open(streamUrl(server), {.httpHeaders = {{QStringLiteral("Cookie"), QStringLiteral("token=secret")}}})
                    .ok());
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.errors.isEmpty(), kMediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!player.isPlaying(), kMediaTimeoutMs);

        const QString text = recorder.errors.first();
        QVERIFY2(text.contains(QStringLiteral("certificate"), Qt::CaseInsensitive), qPrintable(text));
        QCOMPARE(recorder.count(QStringLiteral("completed")), 0);
        QCOMPARE(player.duration(), std::chrono::milliseconds(0));
        // Neither the request nor its token got through.
        QCOMPARE(server.requests, 0);
    }

    // The same server, once its certificate is what the player trusts: the
    // check passes and the stream plays to its end.
    void trustedCertificatePlays()
    {
        TlsFileServer server(m_certificate, m_key, makeWav({.durationMs = 500}));
        QVERIFY(server.listen(QHostAddress::LocalHost));

        MediaPlayerConfig config = headlessConfig();
        config.tlsCaFile = m_certificateFile;
        MediaPlayer player(config);
        QVERIFY2(player.isReady(), qPrintable(player.initError()));
        makeUntimed(player);
        SignalRecorder recorder(&player);
        QVERIFY(player.open(streamUrl(server)).ok());
        QTRY_COMPARE_WITH_TIMEOUT(recorder.count(QStringLiteral("completed")), 1, kMediaTimeoutMs);
        QVERIFY2(recorder.errors.isEmpty(), qPrintable(recorder.errors.join(QLatin1Char('\n'))));
        QCOMPARE(server.requests, 1);
    }
};

#include "media_player_stream_test.moc"
VELORUNE_TEST_CLASS(MediaPlayerStreamTest)
VELORUNE_TEST_CLASS(MediaPlayerTlsTest)
