// The cast controller with the stand-in server and a stand-in renderer over
// 127.0.0.1, its poll shortened: a cast queue moves on as the remote ends
// each item and only then, the renderer fetches the track with the media
// token alone, and discovery merges what each kind finds.

#include "core/network/media_access_token.h"
#include "dlna_fixture.h"
#include "features/output_devices/application/cast_controller.h"
#include "features/output_devices/domain/output_device_errors.h"
#include "output_devices_fixture.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QTest>
#include <QUrlQuery>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

constexpr int kCastWait = 10000;
const QString kStreamSuffix = QStringLiteral("/stream");

// The track id in a stream URL ("…/api/v1/tracks/<id>/stream?…").
QString castTrackId(const QString& url)
{
    const QStringList segments = QUrl(url).path().split(QLatin1Char('/'));
    const qsizetype tracks = segments.indexOf(QStringLiteral("tracks"));
    return tracks >= 0 && tracks + 1 < segments.size() ? segments.at(tracks + 1) : QString();
}

} // namespace

class CastControllerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::DlnaRenderer> renderer;
    std::unique_ptr<PlayingAccount> account;
    std::optional<ProviderSubscription> watching;
    // Status reads the controller published since the counters were reset.
    int stoppedReads = 0;
    int pausedReads = 0;
    int playingReads = 0;
    int unreadReads = 0;

    std::shared_ptr<CastController> controller() { return account->container().read(castControllerProvider.notifier()); }
    CastState castState() { return account->container().read(castControllerProvider); }

    CastDevice rendererTarget()
    {
        return CastDevice::fromDlna(describedRenderer(*account->container().read(dlnaClientProvider), *renderer));
    }

    QList<Track> castTracks(int count)
    {
        QList<Track> tracks;
        for (const standin::DemoTrack& demo : account->server->tracks().mid(0, count)) {
            Track track;
            track.id = demo.id;
            track.title = demo.title;
            track.artist = demo.artist;
            track.durationSeconds = demo.durationMs / 1000;
            tracks.append(track);
        }
        return tracks;
    }

    QStringList trackIds(int count)
    {
        QStringList ids;
        for (const Track& track : castTracks(count))
            ids.append(track.id);
        return ids;
    }

    // The tracks the renderer was told to play, in order.
    QStringList castIds() const
    {
        QStringList ids;
        for (const standin::RendererSoapCall& call : renderer->soapCalls()) {
            if (call.action == QLatin1String("SetAVTransportURI"))
                ids.append(castTrackId(call.argument(QStringLiteral("CurrentURI"))));
        }
        return ids;
    }

    void resetReads() { stoppedReads = pausedReads = playingReads = unreadReads = 0; }

    // The renderer plays the track it was last given.
    bool rendererPlays(const QString& id) const
    {
        return renderer->transportState() == QLatin1String("PLAYING") && castTrackId(renderer->currentUri()) == id;
    }

private Q_SLOTS:
    void init()
    {
        renderer = startRenderer();
        CastControllerSettings fastPoll;
        fastPoll.pollInterval = 40ms;
        account = std::make_unique<PlayingAccount>(PlayingAccountOptions{
            .overrides = {dlnaClientSettingsProvider.overrideWithValue(searchOn(renderer->ssdpPort())),
                          castControllerSettingsProvider.overrideWithValue(fastPoll)}});
        QVERIFY(account->signIn());
        resetReads();
        watching = account->container().listen(castControllerProvider, [this](const CastState*, const CastState& next) {
            if (!next.playbackStatus)
                return;
            if (!next.playbackStatus->transportStateRead)
                ++unreadReads;
            else if (next.playbackStatus->transportState == QLatin1String("STOPPED"))
                ++stoppedReads;
            else if (next.playbackStatus->isPaused())
                ++pausedReads;
            else if (next.playbackStatus->isPlaying())
                ++playingReads;
        });
    }

    void cleanup()
    {
        watching.reset();
        account.reset();
        renderer.reset();
    }

    void queuePlaysInTurnAndEndsWithTheLast()
    {
        awaitTask(controller()->castQueue(castTracks(3), rendererTarget(), 0));
        QVERIFY(rendererPlays(trackIds(3).at(0)));
        QVERIFY(controller()->isPolling());
        for (int next = 1; next < 3; ++next) {
            renderer->endCurrentItem();
            QTRY_VERIFY_WITH_TIMEOUT(rendererPlays(trackIds(3).at(next)), kCastWait);
        }
        QCOMPARE(castIds(), trackIds(3));

        resetReads();
        renderer->endCurrentItem();
        QTRY_VERIFY_WITH_TIMEOUT(stoppedReads >= 3, kCastWait);
        QCOMPARE(castIds(), trackIds(3));
        QVERIFY(!castState().isCasting);
        QVERIFY(!castState().remote().isPlaying);
        QCOMPARE(castState().activeDevice->id, rendererTarget().id);
    }

    // A renderer that does not answer says nothing about its item.
    void unreachableRendererKeepsTheQueue()
    {
        awaitTask(controller()->castQueue(castTracks(3), rendererTarget(), 0));
        const quint16 port = renderer->httpPort();
        renderer->stop();
        resetReads();
        QTRY_VERIFY_WITH_TIMEOUT(unreadReads >= 3, kCastWait);
        QVERIFY(!castState().remote().isPlaying);

        QString error;
        QVERIFY2(renderer->start(&error, port), qPrintable(error));
        resetReads();
        QTRY_VERIFY_WITH_TIMEOUT(playingReads >= 2, kCastWait);
        QCOMPARE(castIds(), trackIds(1));
        QVERIFY(rendererPlays(trackIds(1).first()));

        renderer->endCurrentItem();
        QTRY_VERIFY_WITH_TIMEOUT(rendererPlays(trackIds(2).at(1)), kCastWait);
    }

    void stopEndsTheQueue()
    {
        awaitTask(controller()->castQueue(castTracks(3), rendererTarget(), 0));
        awaitTask(controller()->stop());
        QCOMPARE(renderer->transportState(), QStringLiteral("STOPPED"));
        resetReads();
        QTRY_VERIFY_WITH_TIMEOUT(stoppedReads >= 3, kCastWait);
        QCOMPARE(castIds(), trackIds(1));
        // The renderer stays the active remote and is still read.
        QVERIFY(castState().activeDevice);
        QVERIFY(controller()->isPolling());
    }

    void pausedRendererStaysThenMovesOnWhenStopped()
    {
        awaitTask(controller()->castQueue(castTracks(3), rendererTarget(), 0));
        awaitTask(controller()->pause());
        QCOMPARE(renderer->transportState(), QStringLiteral("PAUSED_PLAYBACK"));
        resetReads();
        QTRY_VERIFY_WITH_TIMEOUT(pausedReads >= 3, kCastWait);
        QCOMPARE(castIds(), trackIds(1));
        QVERIFY(castState().remote().isPaused);

        renderer->endCurrentItem();
        QTRY_VERIFY_WITH_TIMEOUT(rendererPlays(trackIds(2).at(1)), kCastWait);
    }

    void queueStartIndex_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("first");
        QTest::newRow("beyond the end: the last") << 7 << 2;
        QTest::newRow("before the start: the first") << -2 << 0;
        QTest::newRow("inside") << 1 << 1;
    }
    void queueStartIndex()
    {
        QFETCH(int, start);
        QFETCH(int, first);
        awaitTask(controller()->castQueue(castTracks(3), rendererTarget(), start));
        QCOMPARE(castIds(), QStringList{trackIds(3).at(first)});
    }

    void disconnectLeavesTheRendererPlaying()
    {
        awaitTask(controller()->castTrack(castTracks(1).first(), rendererTarget()));
        controller()->disconnect();
        QVERIFY(!controller()->isPolling());
        const CastState idle = castState();
        QVERIFY(!idle.activeDevice && !idle.activeAirPlayDevice && !idle.playbackStatus);
        QVERIFY(!idle.remote().device);
        QVERIFY(!renderer->actions().contains(QStringLiteral("Stop")));
        QCOMPARE(renderer->transportState(), QStringLiteral("PLAYING"));
    }

    // A cast still running when the user disconnects changes nothing after.
    void castAnsweredAfterDisconnectIsDropped()
    {
        renderer->setAnswer(QStringLiteral("SetAVTransportURI"), {.delay = 300ms, .times = 1});
        auto casting = controller()->castTrack(castTracks(1).first(), rendererTarget());
        QTRY_COMPARE_WITH_TIMEOUT(renderer->actions().size(), 1, kCastWait);
        controller()->disconnect();
        awaitTask(casting);
        const CastState after = castState();
        QVERIFY(!after.activeDevice && !after.playbackStatus);
        QVERIFY(!after.isCasting);
        QVERIFY(!controller()->isPolling());
    }

    // What the renderer fetches carries the short-lived media token, never
    // the account's session token.
    void rendererFetchesWithTheMediaTokenOnly()
    {
        const QString mediaToken = MediaAccessToken::mediaToken().value_or(QString());
        const QString sessionToken = MediaAccessToken::sessionToken().value_or(QString());
        QVERIFY(!mediaToken.isEmpty() && !sessionToken.isEmpty() && mediaToken != sessionToken);
        account->server->clearRequests();

        awaitTask(controller()->castQueue(castTracks(2), rendererTarget(), 0));
        renderer->endCurrentItem();
        QTRY_COMPARE_WITH_TIMEOUT(renderer->streamFetches().size(), 2, kCastWait);

        for (const standin::RendererSoapCall& call : renderer->soapCalls()) {
            if (call.action != QLatin1String("SetAVTransportURI"))
                continue;
            const QUrlQuery query(QUrl(call.argument(QStringLiteral("CurrentURI"))));
            QCOMPARE(query.queryItemValue(QStringLiteral("access_token")), mediaToken);
            QCOMPARE(query.queryItemValue(QStringLiteral("transcode")), QStringLiteral("mp3"));
        }
        QCOMPARE(renderer->currentMetadata().resource, renderer->currentUri());
        QList<standin::RecordedRequest> streams;
        for (const standin::RecordedRequest& request : account->server->requests()) {
            if (request.path.endsWith(kStreamSuffix))
                streams.append(request);
        }
        QCOMPARE(streams.size(), 2);
        for (const standin::RecordedRequest& request : std::as_const(streams)) {
            QCOMPARE(request.carriedToken(), mediaToken);
            QVERIFY(request.bearerToken().isEmpty());
        }
        for (const standin::RendererStreamFetch& fetch : renderer->streamFetches()) {
            QCOMPARE(fetch.status, 200);
            QVERIFY(fetch.bytes > 0);
            QVERIFY(!fetch.url.contains(sessionToken));
        }
    }

    void noMediaTokenNoCast()
    {
        MediaAccessToken::setMediaToken(std::nullopt);
        QString failure;
        try {
            awaitTask(controller()->castTrack(castTracks(1).first(), rendererTarget()));
        } catch (const OutputDeviceError& error) {
            failure = error.toString();
        }
        QCOMPARE(failure, QStringLiteral("Exception: 媒体访问令牌不可用，请稍后重试"));
        QCOMPARE(castState().error, std::optional(QStringLiteral("投送失败: Exception: 媒体访问令牌不可用，请稍后重试")));
        QVERIFY(renderer->soapCalls().isEmpty());
        QVERIFY(renderer->streamFetches().isEmpty());
        QVERIFY(!castState().isCasting);
    }

    void failingAirPlayListStillMergesRenderers()
    {
        account->server->setAirPlayReceivers({{.id = QStringLiteral("r1"), .name = QStringLiteral("Kitchen")}});
        standin::Fault down;
        down.status = 502;
        down.body = R"({"error":"bridge offline"})";
        account->server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/airplay/devices"), down);
        awaitTask(controller()->discover());
        QCOMPARE(castState().devices.size(), 1);
        QCOMPARE(castState().devices.first().friendlyName, QStringLiteral("Stand-in Renderer"));
        QVERIFY(castState().airPlayDevices.isEmpty());
        QVERIFY(!castState().isDiscovering);

        // Found again under another name: replaced in place; the bridge back.
        account->server->clearFaults();
        standin::RendererDescription renamed = renderer->description();
        renamed.friendlyName = QStringLiteral("Den speaker");
        renderer->setDescription(renamed);
        awaitTask(controller()->discover());
        QCOMPARE(castState().devices.size(), 1);
        QCOMPARE(castState().devices.first().friendlyName, QStringLiteral("Den speaker"));
        QCOMPARE(castState().airPlayDevices.size(), 1);
    }

    // A discovery asked for while one runs joins it; a fresh receiver list
    // asked for meanwhile follows right after.
    void discoveriesJoin()
    {
        account->server->setAirPlayReceivers({{.id = QStringLiteral("r1"), .name = QStringLiteral("Kitchen")}});
        auto first = controller()->discover();
        auto second = controller()->discover();
        auto refreshing = controller()->discover(true);
        awaitTask(first);
        awaitTask(second);
        awaitTask(refreshing);
        QStringList refreshes;
        for (const standin::RecordedRequest& request : account->server->requestsTo(QStringLiteral("/api/v1/airplay/devices")))
            refreshes.append(request.queryValue(QStringLiteral("refresh")));
        QCOMPARE(refreshes, (QStringList{QString(), QStringLiteral("1")}));
        // One round of searches: three targets, each sent once.
        QCOMPARE(renderer->searches().size(), 3);
        QVERIFY(!castState().isDiscovering);
    }

    void manualAddition_data()
    {
        QTest::addColumn<QString>("shape");   // "renderer", "no name", "nothing there"
        QTest::addColumn<QString>("error");   // prefix; "" for none
        QTest::newRow("a renderer") << "renderer" << "";
        QTest::newRow("a description without a name") << "no name" << "无法解析设备 UPnP 描述文件";
        QTest::newRow("nothing listening") << "nothing there" << "添加设备失败: ";
    }
    void manualAddition()
    {
        QFETCH(QString, shape);
        QFETCH(QString, error);
        standin::RendererDescription description = renderer->description();
        description.path = QStringLiteral("/desc.xml");
        if (shape == QLatin1String("no name"))
            description.friendlyName.clear();
        renderer->setDescription(description);
        quint16 port = renderer->httpPort();
        if (shape == QLatin1String("nothing there"))
            renderer->stop();

        const std::optional<DlnaDevice> added =
            awaitTask(controller()->addManualDevice(QStringLiteral(" 127.0.0.1:%1 ").arg(port)));
        const CastState after = castState();
        QVERIFY(!after.isCasting);
        if (error.isEmpty()) {
            QVERIFY(added);
            QCOMPARE(after.devices.size(), 1);
            QCOMPARE(after.devices.first().id, added->id);
            QVERIFY(!after.activeDevice);
            QVERIFY(!after.error);
            QCOMPARE(renderer->descriptionRequests().last().path, QStringLiteral("/desc.xml"));
        } else {
            QVERIFY(!added);
            QVERIFY(after.devices.isEmpty());
            QVERIFY2(after.error && after.error->startsWith(error), qPrintable(after.error.value_or(QString())));
        }
    }

    // A receiver that reports its item stopped moves the queue on as well.
    void airPlayQueueMovesOn()
    {
        account->server->setAirPlayReceivers({{.id = QStringLiteral("r1"), .name = QStringLiteral("Kitchen")}});
        AirPlayDevice receiver;
        receiver.id = QStringLiteral("r1");
        receiver.name = QStringLiteral("Kitchen");
        const QList<Track> tracks = castTracks(2);
        awaitTask(controller()->castQueue(tracks, CastDevice::fromAirPlay(receiver), 0));
        QCOMPARE(account->server->airPlayStatus(QStringLiteral("r1")).trackId, tracks.at(0).id);
        account->server->advanceAirPlayClock(std::chrono::milliseconds(tracks.at(0).durationSeconds.value_or(0) * 1000 + 1));
        QTRY_COMPARE_WITH_TIMEOUT(account->server->airPlayStatus(QStringLiteral("r1")).trackId, tracks.at(1).id, kCastWait);
        QCOMPARE(account->server->requestsTo(QStringLiteral("/api/v1/airplay/play")).size(), 2);
    }
};

VELORUNE_TEST_CLASS(CastControllerTest)
#include "cast_controller_test.moc"
