// Driving the stand-in renderer over 127.0.0.1: playing a track (which the
// renderer then fetches from the stand-in server), the transport actions,
// the volume and the status read, with the faults renderers answer.

#include "core/network/http/http_exception.h"
#include "dlna_fixture.h"
#include "features/output_devices/data/dlna_protocol.h"
#include "standin-server/standin_server.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QElapsedTimer>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

// The quotes are part of the header value, and %1 takes the action's name, so Play gives a value
// ending in #Play with a closing quote.
const QString kSoapAvTransport = QStringLiteral("\"urn:schemas-upnp-org:service:AVTransport:1#%1\"");

} // namespace

class DlnaControlTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<standin::DlnaRenderer> renderer;
    std::unique_ptr<DlnaClient> client;
    DlnaDevice device;

    // Needs the server to be started, since its base URL and first track go into the address. The
    // & in the query also makes it a test of XML escaping when it is sent as CurrentURI.
    QString streamUrl() const
    {
        return server->baseUrl() + QStringLiteral("/api/v1/tracks/%1/stream?transcode=mp3&access_token=tok")
                                       .arg(server->tracks().first().id);
    }

    // Waits for a command to finish. A failure inside the task comes out of awaitTask as an
    // exception, which is what the tests for refused calls rely on.
    void run(QCoro::Task<void> task)
    {
        awaitTask(task);
    }

    // Reads the status once. That is up to three SOAP actions, and they are added to the
    // renderer's records like any command.
    DlnaPlaybackStatus status()
    {
        auto reading = client->getStatus(device);
        return awaitTask(reading);
    }

    // Play, and wait for the renderer to fetch the stream.
    void playTrack()
    {
        run(client->play(device, QStringLiteral("Tides"), QStringLiteral("Mira"), std::nullopt, 200, streamUrl()));
        // The renderer answers Play without waiting for the stream, so the fetch may come later
        // and has to be polled for. Clearing before it arrived would let it show up among the next
        // records.
        QTRY_COMPARE_WITH_TIMEOUT(renderer->streamFetches().size(), 1, 5000);
        renderer->clearRecords();
    }

private Q_SLOTS:
    // Runs once before all tests; init() relies on nothing from it, but streamUrl() needs the
    // running server.
    void initTestCase()
    {
        server = std::make_unique<standin::StandinServer>();
        QString error;
        QVERIFY2(server->start(&error), qPrintable(error));
    }

    void init()
    {
        renderer = startRenderer();
        // Every answer of the renderer on loopback comes within it, however
        // busy the machine; the silent renderer's test sets its own.
        DlnaClientSettings settings = searchOn(renderer->ssdpPort());
        settings.receiveTimeout = 10s;
        client = std::make_unique<DlnaClient>(settings);
        // The device comes from the renderer's own description, fetched through the client, so its
        // control URLs match this renderer instance. What that left in the records is cleared
        // next.
        device = describedRenderer(*client, *renderer);
        renderer->clearRecords();
    }

    void cleanup()
    {
        // The client goes first, so that it is gone before the renderer it talks to.
        client.reset();
        renderer.reset();
    }

    void playSetsTheUriThenPlays()
    {
        // The server outlives each test and keeps its requests. Without this, the count of exactly
        // one stream request further down would include those of earlier tests.
        server->clearRequests();
        // Holds each character that XML must escape, plus \x07, which XML 1.0 does not allow even
        // in escaped form and which therefore has to be left out.
        const QString title = QStringLiteral("Fish & Chips <Live> \"A\" 'B'\x07");
        run(client->play(device, title, QStringLiteral("Tom & Jerry"), QStringLiteral("<Best of>"), 3725, streamUrl()));
        QCOMPARE(renderer->actions(), QStringList({QStringLiteral("SetAVTransportURI"), QStringLiteral("Play")}));

        const QList<standin::RendererSoapCall> calls = renderer->soapCalls();
        for (const standin::RendererSoapCall& call : calls) {
            QVERIFY2(call.wellFormed, call.body.constData());
            QCOMPARE(call.serviceType, dlna::kAvTransportType.toString());
            QCOMPARE(call.header(QStringLiteral("SOAPACTION")), kSoapAvTransport.arg(call.action));
            QCOMPARE(call.header(QStringLiteral("Content-Type")), QStringLiteral("text/xml; charset=\"utf-8\""));
            QCOMPARE(call.path, QStringLiteral("/upnp/control/AVTransport"));
            QCOMPARE(call.argument(QStringLiteral("InstanceID")), QStringLiteral("0"));
        }
        QCOMPARE(calls.at(0).argument(QStringLiteral("CurrentURI")), streamUrl());
        // The two arguments are InstanceID, checked in the loop, and Speed. The count makes sure
        // nothing else is sent along.
        QCOMPARE(calls.at(1).arguments.size(), 2);
        QCOMPARE(calls.at(1).argument(QStringLiteral("Speed")), QStringLiteral("1"));

        // Every text back as it was, the control character left out.
        const standin::RendererMetadata metadata = renderer->currentMetadata();
        QVERIFY(metadata.wellFormed);
        QCOMPARE(metadata.title, QStringLiteral("Fish & Chips <Live> \"A\" 'B'"));
        QCOMPARE(metadata.creator, QStringLiteral("Tom & Jerry"));
        QCOMPARE(metadata.artist, QStringLiteral("Tom & Jerry"));
        QCOMPARE(metadata.album, QStringLiteral("<Best of>"));
        QCOMPARE(metadata.itemClass, QStringLiteral("object.item.audioItem.musicTrack"));
        QCOMPARE(metadata.protocolInfo, QStringLiteral("http-get:*:audio/mpeg:*"));
        // 3725 s is 1 × 3600 + 2 × 60 + 5, written with two digits for the hours as well.
        QCOMPARE(metadata.duration, QStringLiteral("01:02:05"));
        QCOMPARE(metadata.resource, streamUrl());

        // The renderer fetches the stream from the stand-in server.
        QTRY_COMPARE_WITH_TIMEOUT(renderer->streamFetches().size(), 1, 5000);
        const standin::RendererStreamFetch fetch = renderer->streamFetches().first();
        QCOMPARE(fetch.url, streamUrl());
        QCOMPARE(fetch.status, 200);
        QVERIFY(fetch.bytes > 0);
        // Asked of the server rather than the renderer: this confirms from the other side that the
        // stream was requested, and requested once.
        QCOMPARE(server->requestsTo(QStringLiteral("/api/v1/tracks/%1/stream").arg(server->tracks().first().id)).size(), 1);
        QCOMPARE(renderer->transportState(), QStringLiteral("PLAYING"));
    }

    void aRefusedUriSendsNoPlay()
    {
        renderer->setAnswer(QStringLiteral("SetAVTransportURI"), {.upnpError = 714});
        // Artist, album and duration are all absent, so this call also covers metadata with just a
        // title.
        auto playing = client->play(device, QStringLiteral("Tides"), std::nullopt, std::nullopt, std::nullopt, streamUrl());
        try {
            awaitTask(playing);
            // Reached only if the awaited call returns normally; without it a swallowed fault
            // would pass the test.
            QFAIL("a fault must fail the call");
        } catch (const HttpException& failure) {
            // The UPnP code 714 travels inside a SOAP fault, and the fault itself arrives with
            // HTTP status 500, which is what the exception reports.
            QCOMPARE(failure.status(), 500);
            // The failure's text never carries the SOAP body.
            QVERIFY(!failure.message().contains(QStringLiteral("Envelope")));
        }
        QCOMPARE(renderer->actions(), QStringList({QStringLiteral("SetAVTransportURI")}));
        QCOMPARE(renderer->streamFetches().size(), 0);
    }

    void transportActions()
    {
        playTrack();
        run(client->pause(device));
        QCOMPARE(renderer->transportState(), QStringLiteral("PAUSED_PLAYBACK"));
        // The whole body is compared, so Pause must carry InstanceID and nothing more.
        QCOMPARE(renderer->soapCalls().last().body,
                 dlna::soapEnvelope(dlna::kAvTransportType, u"Pause", {{QStringLiteral("InstanceID"), QStringLiteral("0")}}));

        // Resuming is a Play without a new SetAVTransportURI, which would start the item over. The
        // list of actions below confirms that none was sent.
        run(client->resume(device));
        QCOMPARE(renderer->transportState(), QStringLiteral("PLAYING"));
        QCOMPARE(renderer->soapCalls().last().argument(QStringLiteral("Speed")), QStringLiteral("1"));

        run(client->stop(device));
        QCOMPARE(renderer->transportState(), QStringLiteral("STOPPED"));
        QCOMPARE(renderer->actions(), QStringList({QStringLiteral("Pause"), QStringLiteral("Play"), QStringLiteral("Stop")}));
        // Resuming plays the same item: the renderer does not fetch it again.
        QCOMPARE(renderer->streamFetches().size(), 0);

        // A renderer that refuses passes its fault on.
        auto pausing = client->pause(device);
        // The renderer is in STOPPED here and refuses Pause by itself; no answer was set up for
        // it.
        QVERIFY_THROWS_EXCEPTION(HttpException, awaitTask(pausing));
    }

    void volume_data()
    {
        // The client limits the volume to 0 to 100 before sending: 150 goes out as "100" and -5 as
        // "0", with no error to the caller.
        QTest::addColumn<int>("asked");
        QTest::addColumn<QString>("sent");
        QTest::newRow("above 100") << 150 << "100";
        QTest::newRow("below 0") << -5 << "0";
        QTest::newRow("within") << 37 << "37";
    }

    void volume()
    {
        QFETCH(int, asked);
        QFETCH(QString, sent);
        run(client->setVolume(device, asked));
        const standin::RendererSoapCall call = renderer->soapCalls().last();
        QCOMPARE(call.action, QStringLiteral("SetVolume"));
        QCOMPARE(call.path, QStringLiteral("/upnp/control/RenderingControl"));
        QCOMPARE(call.serviceType, dlna::kRenderingControlType.toString());
        QCOMPARE(call.header(QStringLiteral("SOAPACTION")),
                 QStringLiteral("\"urn:schemas-upnp-org:service:RenderingControl:1#SetVolume\""));
        QCOMPARE(call.argument(QStringLiteral("Channel")), QStringLiteral("Master"));
        QCOMPARE(call.argument(QStringLiteral("DesiredVolume")), sent);
        QCOMPARE(QString::number(renderer->volume()), sent);
        // The value is read back through GetVolume too, so sending and reading must agree on the
        // same scale.
        QCOMPARE(status().volume, sent.toInt());
    }

    void noRenderingControlNoVolume()
    {
        standin::RendererDescription plain;
        plain.withRenderingControl = false;
        renderer->setDescription(plain);
        // The device from init() still has its volume URL, so the changed description has to be
        // read again to get a device without one.
        const DlnaDevice bare = describedRenderer(*client, *renderer);
        QCOMPARE(bare.renderingControlUrl, std::nullopt);
        renderer->clearRecords();
        // Setting the volume must finish quietly and send nothing. The list of actions below shows
        // neither SetVolume nor GetVolume.
        run(client->setVolume(bare, 50));
        auto reading = client->getStatus(bare);
        const DlnaPlaybackStatus status = awaitTask(reading);
        QCOMPARE(status.volume, std::nullopt);
        QCOMPARE(renderer->actions(), QStringList({QStringLiteral("GetTransportInfo"), QStringLiteral("GetPositionInfo")}));
    }

    void statusFollowsTheRenderersClock()
    {
        DlnaPlaybackStatus before = status();
        QCOMPARE(before.transportState, QStringLiteral("NO_MEDIA_PRESENT"));
        QCOMPARE(renderer->actions(),
                 QStringList({QStringLiteral("GetTransportInfo"), QStringLiteral("GetPositionInfo"), QStringLiteral("GetVolume")}));

        playTrack();
        // The renderer's clock is moved by hand, so 65 s of playing cost no waiting and the
        // position is exactly 0:01:05.
        renderer->advanceClock(65s);
        DlnaPlaybackStatus playing = status();
        QVERIFY(playing.isPlaying());
        QCOMPARE(playing.relTime, QStringLiteral("0:01:05"));
        // playTrack() announces 200 s, which is 3 × 60 + 20.
        QCOMPARE(playing.trackDuration, QStringLiteral("0:03:20"));
        QCOMPARE(playing.volume, 30);

        renderer->endCurrentItem();
        const DlnaPlaybackStatus ended = status();
        QCOMPARE(ended.transportState, QStringLiteral("STOPPED"));
        QCOMPARE(ended.relTime, QStringLiteral("0:00:00"));
    }

    void statusSurvivesFaults_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<standin::RendererAnswer>("answer");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("stateRead");
        QTest::addColumn<bool>("hasPosition");
        QTest::addColumn<int>("volume"); // -1: none
        // A fault in one of the three reads must cost only its own part: the position is missing,
        // while the state and the volume of 30 are kept.
        QTest::newRow("fault on GetPositionInfo") << "GetPositionInfo" << standin::RendererAnswer{.upnpError = 501}
                                                  << "PLAYING" << true << false << 30;
        QTest::newRow("volume no number")
            << "GetVolume"
            << standin::RendererAnswer{.arguments = QList<QPair<QString, QString>>{{QStringLiteral("CurrentVolume"), QStringLiteral("loud")}}}
            << "PLAYING" << true << true << -1;
        // Without a transport state the text falls back to STOPPED. The stateRead flag is what
        // tells this from a renderer that really stopped.
        QTest::newRow("fault on GetTransportInfo")
            << "GetTransportInfo" << standin::RendererAnswer{.upnpError = 501} << "STOPPED" << false << true << 30;
        // The padding is 70 × 1024 = 71680 characters. The answer does hold a valid PLAYING, but
        // an answer that large is refused whole, so the result is the same as for a fault.
        QTest::newRow("transport info over the size bound")
            << "GetTransportInfo"
            << standin::RendererAnswer{.arguments = QList<QPair<QString, QString>>{
                                           {QStringLiteral("CurrentTransportState"), QStringLiteral("PLAYING")},
                                           {QStringLiteral("Padding"), QString(70 * 1024, QLatin1Char('x'))}}}
            << "STOPPED" << false << true << 30;
        QTest::newRow("fault on GetVolume") << "GetVolume" << standin::RendererAnswer{.upnpError = 501} << "PLAYING" << true << true << -1;
    }

    void statusSurvivesFaults()
    {
        QFETCH(QString, action);
        QFETCH(standin::RendererAnswer, answer);
        QFETCH(QString, state);
        QFETCH(bool, stateRead);
        QFETCH(bool, hasPosition);
        QFETCH(int, volume);
        playTrack();
        // Set after playTrack(), so that playing runs undisturbed and just the status read meets
        // the odd answer.
        renderer->setAnswer(action, answer);
        const DlnaPlaybackStatus read = status();
        QCOMPARE(read.transportState, state);
        QCOMPARE(read.transportStateRead, stateRead);
        QCOMPARE(read.relTime.has_value(), hasPosition);
        QCOMPARE(read.volume, volume < 0 ? std::nullopt : std::optional(volume));
        // Each of the three was asked, one after another.
        QCOMPARE(renderer->actions(),
                 QStringList({QStringLiteral("GetTransportInfo"), QStringLiteral("GetPositionInfo"), QStringLiteral("GetVolume")}));
    }

    // A renderer that does not answer its first read is not asked the
    // other two: each would wait as long.
    void silentRendererIsReadOnce()
    {
        playTrack();
        DlnaClientSettings settings = searchOn(renderer->ssdpPort());
        // Short, because the test has to wait the time-out through once. The client takes its
        // settings when it is made, hence the new client.
        settings.receiveTimeout = 300ms;
        client = std::make_unique<DlnaClient>(settings);
        // Dropped unanswered when the renderer stops.
        renderer->setAnswer(QStringLiteral("GetTransportInfo"), {.delay = 60s});
        const DlnaPlaybackStatus read = status();
        // Not answering differs from answering with a fault: it is reported through answered, and
        // the reads for position and volume are skipped.
        QVERIFY(!read.answered);
        QVERIFY(!read.transportStateRead);
        QVERIFY(!read.relTime);
        QCOMPARE(renderer->actions(), QStringList{QStringLiteral("GetTransportInfo")});
        renderer->clearAnswers();
        renderer->clearRecords();
        settings.receiveTimeout = 10s;
        // With the answers cleared and a patient client, the same renderer reads normally again,
        // so the silence left nothing behind in the device.
        client = std::make_unique<DlnaClient>(settings);
        QVERIFY(status().answered);
    }

    void wholeCallDeadline_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("a command") << "Pause";
        QTest::newRow("a status read") << "GetTransportInfo";
    }
    // A renderer that trickles its answer byte by byte keeps no call past
    // its deadline, though bytes keep coming within the receive time-out.
    void wholeCallDeadline()
    {
        QFETCH(QString, action);
        DlnaClientSettings settings = searchOn(renderer->ssdpPort());
        settings.receiveTimeout = 10s;
        // The deadline covers the whole call, while the receive time-out starts again with each
        // byte. At one byte per 200 ms the 10 s are never reached, so nothing but the deadline can
        // end the call.
        settings.requestDeadline = 400ms;
        client = std::make_unique<DlnaClient>(settings);
        playTrack();
        // A byte each 200 ms: the whole answer would take over a minute.
        renderer->setAnswer(action, {.trickle = 200ms});
        // Started after playTrack(), so the wait for the stream fetch does not count towards the
        // limit checked at the end.
        QElapsedTimer elapsed;
        elapsed.start();
        // The two kinds of call report the deadline differently: a command throws, while a status
        // read returns normally with answered set to false.
        if (action == QLatin1String("Pause")) {
            QVERIFY_THROWS_EXCEPTION(HttpException, awaitTask(client->pause(device), 10s));
        } else {
            const DlnaPlaybackStatus read = status();
            QVERIFY(!read.answered);
        }
        // Ended by the deadline, not the answer's end nor the receive time-out.
        QVERIFY2(elapsed.elapsed() < 10000, qPrintable(QString::number(elapsed.elapsed())));
    }
};

VELORUNE_TEST_CLASS(DlnaControlTest)
#include "dlna_control_test.moc"
