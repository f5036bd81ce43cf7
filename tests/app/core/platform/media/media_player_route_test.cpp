// A stream takes the route the network's settings give for its URL, as every
// other request does: through a SOCKS5 or an HTTP proxy (signed in when it
// asks) the player reads it with the program's own client, and the proxy
// alone reaches the server. The stream's token stays in this process.

#include "core/network/http/proxy_challenge.h"
#include "core/platform/media/media_player.h"
#include "http_proxy_support.h"
#include "media_test_support.h"
#include "standin-server/standin_server.h"
#include "support/test_registry.h"
#include "wav_fixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using namespace velorune;
using namespace velorune::testing;

namespace {

// Only the stub proxies reach it: the name is never looked up on the way.
constexpr char kRoutedHost[] = "music.test";
constexpr char kRoutedToken[] = "t0ken-of-the-stream";

} // namespace

class MediaPlayerRouteTest : public QObject {
    Q_OBJECT

private:
    standin::StandinServer m_server;
    standin::DemoTrack m_track;

    QByteArray routedTarget() const { return QByteArray(kRoutedHost) + ':' + QByteArray::number(m_server.port()); }
    QString streamPath(const QString& id) const { return QStringLiteral("/api/v1/tracks/%1/stream").arg(id); }
    QString routedUrl(const QString& id) const
    {
        return QStringLiteral("http://%1%2?access_token=%3")
            .arg(QString::fromLatin1(routedTarget()), streamPath(id), QLatin1String(kRoutedToken));
    }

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
        detail::ProxySignIns::forgetAll();
    }

    void playsThroughTheNetworksProxy_data()
    {
        QTest::addColumn<bool>("socks");
        QTest::addColumn<bool>("signIn");
        QTest::newRow("SOCKS5") << true << false;
        QTest::newRow("an HTTP proxy") << false << false;
        QTest::newRow("an HTTP proxy asking for Digest") << false << true;
    }

    void playsThroughTheNetworksProxy()
    {
        QFETCH(bool, socks);
        QFETCH(bool, signIn);
        StubProxy proxy("proxy", socks ? StubProxy::Kind::socks : StubProxy::Kind::http);
        proxy.route(routedTarget(), m_server.port());
        proxy.forwardPlainRequests();
        if (signIn) {
            proxy.challenge({"Digest realm=\"stub\", qop=\"auth\", nonce=\"n0nce\""}, [](const ProxiedRequest& sent) {
                return sent.headers.value("proxy-authorization").startsWith("Digest username=\"ann\"");
            });
        }
        const QNetworkProxy chosen = signIn ? proxy.proxy(QStringLiteral("ann"), QStringLiteral("s3cret")) : proxy.proxy();
        ScriptedProxies proxies([chosen](const QNetworkProxyQuery&) { return QList<QNetworkProxy>{chosen}; });

        MediaPlayer player(headlessConfig());
        makeUntimed(player);
        SignalRecorder recorder(&player);
        const QString cookie = QStringLiteral("mode=relay; fnos-token=abc");
        QVERIFY(player.open(routedUrl(m_track.id), {.httpHeaders = {{QStringLiteral("Cookie"), cookie}}}).ok());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count(QStringLiteral("completed")) == 1 || !recorder.errors.isEmpty(),
                                 kMediaTimeoutMs);
        QVERIFY2(recorder.errors.isEmpty(), qPrintable(recorder.errors.join(QLatin1Char('\n'))));
        QVERIFY(std::abs(player.duration().count() - m_track.durationMs) <= 50);

        // The server was reached through the proxy alone, with the stream's
        // headers and token; the proxy's sign-in went to the proxy.
        QVERIFY(!proxy.received().isEmpty());
        QVERIFY(proxy.received().first().target.contains(routedTarget()));
        const auto requests = m_server.requestsTo(streamPath(m_track.id));
        QVERIFY(!requests.isEmpty());
        for (const auto& request : requests) {
            QCOMPARE(request.header(QStringLiteral("Cookie")), cookie);
            QCOMPARE(request.carriedToken(), QLatin1String(kRoutedToken));
            QVERIFY(request.header(QStringLiteral("Proxy-Authorization")).isEmpty());
        }
        if (signIn)
            QVERIFY(proxy.received().last().headers.value("proxy-authorization").startsWith("Digest "));
        // libmpv never had the URL, nor its token.
        QVERIFY(!player.mpvPropertyText(QStringLiteral("path")).value_or(QString()).contains(QLatin1String(kRoutedToken)));
    }

    // A seek beyond what was read is a new request from its place (a
    // range), through the proxy.
    void seeksInsideARoutedStream()
    {
        // A minute of audio (~10 MB), far more than is read ahead here.
        standin::StandinServer server({.longTrackSeconds = 60});
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        const standin::DemoTrack track = server.tracks().last();
        QVERIFY(track.durationMs >= 60000);
        const QByteArray target = QByteArray(kRoutedHost) + ':' + QByteArray::number(server.port());
        StubProxy socks("socks", StubProxy::Kind::socks);
        socks.route(target, server.port());
        ScriptedProxies proxies([&socks](const QNetworkProxyQuery&) { return QList<QNetworkProxy>{socks.proxy()}; });

        MediaPlayerConfig config = headlessConfig();
        config.demuxerMaxBytes = QStringLiteral("256KiB");
        config.cacheSeconds = 1;
        MediaPlayer player(config);
        QSignalSpy durations(&player, &MediaPlayer::durationChanged);
        const QString url = QStringLiteral("http://%1%2").arg(QString::fromLatin1(target), streamPath(track.id));
        QVERIFY(player.open(url, {.startPosition = 1000ms, .play = false}).ok());
        QTRY_VERIFY_WITH_TIMEOUT(durations.count() == 1 && std::abs(player.position().count() - 1000) <= 100,
                                 kMediaTimeoutMs);
        QVERIFY(player.seek(std::chrono::milliseconds(track.durationMs - 2000)).ok());
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(player.position().count() - (track.durationMs - 2000)) <= 100,
                                 kMediaTimeoutMs);
        QVERIFY(!player.isPlaying());
        // The position tells the seek's target at once; the request from
        // there comes once libmpv reads.
        const auto rangeAsked = [&server, &track, this] {
            const auto requests = server.requestsTo(streamPath(track.id));
            return std::any_of(requests.cbegin(), requests.cend(), [](const standin::RecordedRequest& request) {
                return request.header(QStringLiteral("Range")).startsWith(QLatin1String("bytes="));
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(rangeAsked(), kMediaTimeoutMs);
        // Each through the proxy.
        QVERIFY(socks.received().size() >= 2);
        for (const ProxiedRequest& opening : socks.received())
            QCOMPARE(opening.target, target);
    }

    // A stream that breaks off is asked for once more from the place
    // reached; breaking off again, it ends early, said as such, as libmpv's
    // own stream does.
    void aStreamThatBreaksOffEndsEarly()
    {
        const QByteArray body = makeWav({.durationMs = 3000});
        BreakingOffServer origin(body, body.size() / 3);
        QVERIFY(origin.listen(QHostAddress::LocalHost));
        const QByteArray target = QByteArray(kRoutedHost) + ':' + QByteArray::number(origin.serverPort());
        StubProxy socks("socks", StubProxy::Kind::socks);
        socks.route(target, origin.serverPort());
        ScriptedProxies proxies([&socks](const QNetworkProxyQuery&) { return QList<QNetworkProxy>{socks.proxy()}; });

        MediaPlayer player(headlessConfig());
        makeUntimed(player);
        SignalRecorder recorder(&player);
        QVERIFY(player.open(QStringLiteral("http://%1/stream").arg(QString::fromLatin1(target))).ok());
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.errors.isEmpty(), kMediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!player.isPlaying(), kMediaTimeoutMs);
        QCOMPARE(recorder.count(QStringLiteral("completed")), 0);
        QVERIFY2(recorder.errors.first().startsWith(QStringLiteral("playback ended early: ")), qPrintable(recorder.errors.first()));
        QCOMPARE(origin.requests, 2);
    }

    // A refusal reads as the server's answer, as libmpv's own stream says
    // it: the player's callers tell a network failure by it.
    void aRefusedStreamFailsWithTheServersAnswer()
    {
        StubProxy socks("socks", StubProxy::Kind::socks);
        socks.route(routedTarget(), m_server.port());
        ScriptedProxies proxies([&socks](const QNetworkProxyQuery&) { return QList<QNetworkProxy>{socks.proxy()}; });

        MediaPlayer player(headlessConfig());
        SignalRecorder recorder(&player);
        QVERIFY(player.open(routedUrl(QStringLiteral("no-such-track"))).ok());
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.errors.isEmpty(), kMediaTimeoutMs);
        QVERIFY2(recorder.errors.first().contains(QLatin1String("HTTP error 404")), qPrintable(recorder.errors.first()));
        QVERIFY(!recorder.errors.first().contains(QLatin1String(kRoutedToken)));
    }
};

#include "media_player_route_test.moc"
VELORUNE_TEST_CLASS(MediaPlayerRouteTest)
