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

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

// Casts to DLNA renderers on loopback addresses and to AirPlay receivers of the account's server,
// then watches how the controller's poll follows them. init() starts one renderer and signs an
// account in whose controller polls every 40 ms. A test changes the remote, for instance by ending
// its item or delaying its answers, and waits for the change to show in the published state or in
// the calls the remote recorded. A listener sorts published statuses into counters; waiting for
// several of one kind gives a wrong move time to happen before a test says that there was none.
constexpr int kCastWait = 10000;
const QString kStreamSuffix = QStringLiteral("/stream");

// The track id in a stream URL ("…/api/v1/tracks/<id>/stream?…").
QString castTrackId(const QString& url)
{
    // Only the path is split, so the query can't disturb the result. "/api/v1/tracks/t1/stream"
    // gives an empty first segment, then api, v1, tracks and t1: "tracks" is at 3 and the id at 4.
    // Without "tracks", or with nothing after it, the result is empty.
    const QStringList segments = QUrl(url).path().split(QLatin1Char('/'));
    const qsizetype tracks = segments.indexOf(QStringLiteral("tracks"));
    return tracks >= 0 && tracks + 1 < segments.size() ? segments.at(tracks + 1) : QString();
}

} // namespace

class CastControllerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::DlnaRenderer> renderer;
    // Another host of the network (127.0.0.2), answering searches on the
    // first renderer's port; started by the tests that need it.
    std::unique_ptr<standin::DlnaRenderer> other;
    // Holds the server and the container that the controller is read from. Tests that need other
    // settings replace it through startAccount().
    std::unique_ptr<PlayingAccount> account;
    // What the controller takes for the machine's LAN address.
    std::optional<QString> lanAddress;
    // Its callback writes to the counters below. It belongs to the account's container, so it is
    // let go before the account is.
    std::optional<ProviderSubscription> watching;
    // Status reads the controller published since the counters were reset.
    int stoppedReads = 0;
    int pausedReads = 0;
    int playingReads = 0;
    // Statuses whose transport state could not be read. They are counted apart so that a test can
    // show none was published.
    int unreadReads = 0;

    std::shared_ptr<CastController> controller() { return account->container().read(castControllerProvider.notifier()); }
    CastState castState() { return account->container().read(castControllerProvider); }

    // Goes through the current account's DLNA client, so it needs a renderer that answers. Tests
    // therefore call it before they stop the renderer or make it vanish.
    CastDevice rendererTarget()
    {
        return CastDevice::fromDlna(describedRenderer(*account->container().read(dlnaClientProvider), *renderer));
    }

    // Takes the server's first tracks in their order, so repeated calls give the same list and a
    // smaller count gives its beginning. Integer division drops part seconds: 12500 ms would
    // become 12 s.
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
        // Only SetAVTransportURI names a track. An item sent twice appears twice, so comparing
        // this list also rules out repeated casts.
        QStringList ids;
        for (const standin::RendererSoapCall& call : renderer->soapCalls()) {
            if (call.action == QLatin1String("SetAVTransportURI"))
                ids.append(castTrackId(call.argument(QStringLiteral("CurrentURI"))));
        }
        return ids;
    }

    void resetReads() { stoppedReads = pausedReads = playingReads = unreadReads = 0; }

    // The address is looked up through the member each time the controller asks, so a test can
    // change lanAddress after the account has started.
    CastControllerSettings fastPoll()
    {
        CastControllerSettings settings;
        settings.pollInterval = 40ms;
        settings.lanAddress = [this] { return lanAddress; };
        return settings;
    }

    // alice signed in anew over a container with these settings.
    bool startAccount(CastControllerSettings cast, DlnaClientSettings dlna)
    {
        // The listener goes first, then the old account. Assigning the new account straight away
        // would construct it while the old one, with its controller, was still alive.
        watching.reset();
        account.reset();
        account = std::make_unique<PlayingAccount>(PlayingAccountOptions{
            .overrides = {dlnaClientSettingsProvider.overrideWithValue(dlna),
                          castControllerSettingsProvider.overrideWithValue(cast)}});
        if (!account->signIn())
            return false;
        resetReads();
        // Counts every published state that holds a status, whatever else in it changed. The
        // unread case is tested first, so a status without a fresh transport state can't pass for
        // a stopped or playing one.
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
        return true;
    }

    // Uses the first renderer's search port on another address, because the client searches a
    // single port. With the default description both renderers have the same UDN, which
    // oneUdnOnTwoHosts() relies on.
    void startOther(standin::RendererDescription description = {})
    {
        other = startRendererAt(QStringLiteral("127.0.0.2"), renderer->ssdpPort(), description);
    }

    CastDevice targetOf(const standin::DlnaRenderer& which)
    {
        return CastDevice::fromDlna(describedRenderer(*account->container().read(dlnaClientProvider), which));
    }

    // The error a cast failed with; empty when it went through.
    QString castFailure(QCoro::Task<void> casting)
    {
        // Joins the exception's text with the error in the controller's state, so a caller can
        // look for a phrase that either of them holds.
        try {
            awaitTask(casting);
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what()) + castState().error.value_or(QString());
        }
        return {};
    }

    // The renderer plays the track it was last given.
    bool rendererPlays(const QString& id) const
    {
        // Both conditions are needed: the URI is set before playback starts, so the track alone
        // would match too early.
        return renderer->transportState() == QLatin1String("PLAYING") && castTrackId(renderer->currentUri()) == id;
    }

private Q_SLOTS:
    void init()
    {
        // Started before the account, whose DLNA settings need the renderer's search port.
        renderer = startRenderer();
        // The server listens on 127.0.0.1: the renderers of 127.0.0.2 reach
        // it there, as a LAN address.
        lanAddress = QStringLiteral("127.0.0.1");
        QVERIFY(startAccount(fastPoll(), searchOn(renderer->ssdpPort())));
    }

    void cleanup()
    {
        // The listener goes before the container it listens to, and the account before the
        // renderers, so that its controller is gone before the remotes it polls.
        watching.reset();
        account.reset();
        other.reset();
        renderer.reset();
    }

    void queuePlaysInTurnAndEndsWithTheLast()
    {
        awaitTask(controller()->castQueue(castTracks(3), rendererTarget(), 0));
        QVERIFY(rendererPlays(trackIds(3).at(0)));
        QVERIFY(controller()->isPolling());
        for (int next = 1; next < 3; ++next) {
            // Nothing tells the controller directly that the item ended; it learns this from its
            // next poll and then sends the following track.
            renderer->endCurrentItem();
            QTRY_VERIFY_WITH_TIMEOUT(rendererPlays(trackIds(3).at(next)), kCastWait);
        }
        QCOMPARE(castIds(), trackIds(3));

        resetReads();
        renderer->endCurrentItem();
        // Three stopped reads give the controller several chances to start something again. The
        // list of casts must still be the same three tracks.
        QTRY_VERIFY_WITH_TIMEOUT(stoppedReads >= 3, kCastWait);
        QCOMPARE(castIds(), trackIds(3));
        QVERIFY(!castState().isCasting);
        QVERIFY(!castState().remote().isPlaying);
        // The end of the queue ends playback but not the connection: the renderer stays the active
        // device.
        QCOMPARE(castState().activeDevice->id, rendererTarget().id);
    }

    // A renderer that does not answer says nothing about its item: its
    // silence is not shown as a status; after a few reads it is shown as
    // not responding and read less often, until it answers again.
    void unreachableRendererKeepsTheQueue()
    {
        CastControllerSettings settings = fastPoll();
        // The limit up to which the poll slows down: from 40 ms the interval grows until it stays
        // at 320 ms.
        settings.longestPollInterval = 320ms;
        QVERIFY(startAccount(settings, searchOn(renderer->ssdpPort())));
        awaitTask(controller()->castQueue(castTracks(3), rendererTarget(), 0));
        // Kept so that the renderer can come back on the same port; the controller goes on asking
        // at the address it was given.
        const quint16 port = renderer->httpPort();
        renderer->stop();
        resetReads();
        QTRY_VERIFY_WITH_TIMEOUT(castState().remoteUnresponsive, kCastWait);
        QVERIFY(castState().remote().unresponsive);
        // Failed reads are not published as statuses, so the last good one, PLAYING, stays visible
        // next to the unresponsive mark.
        QCOMPARE(unreadReads, 0);
        QCOMPARE(castState().playbackStatus->transportState, QStringLiteral("PLAYING"));
        QTRY_COMPARE_WITH_TIMEOUT(controller()->pollInterval(), 320ms, kCastWait);

        QString error;
        QVERIFY2(renderer->start(&error, port), qPrintable(error));
        resetReads();
        QTRY_VERIFY_WITH_TIMEOUT(playingReads >= 2, kCastWait);
        QVERIFY(!castState().remoteUnresponsive);
        // One answered read is enough to leave the slow rhythm. The track is not sent again, as
        // the unchanged list of casts shows.
        QCOMPARE(controller()->pollInterval(), 40ms);
        QCOMPARE(castIds(), trackIds(1));
        QVERIFY(rendererPlays(trackIds(1).first()));

        // The rest of the queue outlived the silence: ending the first item brings the second.
        renderer->endCurrentItem();
        QTRY_VERIFY_WITH_TIMEOUT(rendererPlays(trackIds(2).at(1)), kCastWait);
    }

    // On a real network a renderer that goes away keeps its address and
    // stops answering: each read runs to its deadline, and the user can
    // still end the cast at once.
    void vanishedRendererIsShownAndCanBeLeft()
    {
        DlnaClientSettings dlna = searchOn(renderer->ssdpPort());
        // Each unanswered read ends after 150 ms, so the few failures needed for the unresponsive
        // mark come quickly.
        dlna.requestDeadline = 150ms;
        QVERIFY(startAccount(fastPoll(), dlna));
        awaitTask(controller()->castTrack(castTracks(1).first(), rendererTarget()));
        renderer->setVanished(true);
        QTRY_VERIFY_WITH_TIMEOUT(castState().remote().unresponsive, kCastWait);
        QVERIFY(controller()->pollInterval() > 40ms);

        // Not awaited, and the state is read right after it: disconnect() must clear everything at
        // once, even with a read still waiting for its deadline.
        controller()->disconnect();
        const CastState idle = castState();
        QVERIFY(!idle.activeDevice && !idle.remoteUnresponsive && !idle.isCasting);
        QVERIFY(!controller()->isPolling());
        renderer->setVanished(false);
    }

    // A renderer that says PLAYING but never leaves 0:00:00 could not fetch
    // the stream: it is reported, not shown as playing.
    void rendererStuckAtTheStartIsReported()
    {
        CastControllerSettings settings = fastPoll();
        // How long the position may stay at the start before playback counts as stalled; short
        // here so that the test needn't wait long.
        settings.stallLimit = 300ms;
        QVERIFY(startAccount(settings, searchOn(renderer->ssdpPort())));
        renderer->setStalledAtStart(true);
        awaitTask(controller()->castTrack(castTracks(1).first(), rendererTarget()));
        // A renderer that has just begun is also at 0:00:00, so PLAYING is believed until the
        // limit has passed.
        QVERIFY(castState().remote().isPlaying);
        QTRY_VERIFY_WITH_TIMEOUT(castState().remote().stalled, kCastWait);
        QVERIFY(!castState().remote().isPlaying);
        // The renderer still claims to play, so the change in the state comes from the
        // controller's own judgement.
        QCOMPARE(renderer->transportState(), QStringLiteral("PLAYING"));

        renderer->setStalledAtStart(false);
        // Moves the position off the start, which is what clears the stalled mark at a later read.
        renderer->advanceClock(2s);
        QTRY_VERIFY_WITH_TIMEOUT(!castState().remote().stalled, kCastWait);
        QVERIFY(castState().remote().isPlaying);
    }

    // A slow renderer holds only its own casts and reads: a cast to another
    // one goes through, frees the sheet's buttons and is read on time.
    void oneSlowRendererDoesNotHoldAnother()
    {
        // Time-outs longer than the slow renderer's answers.
        DlnaClientSettings dlna = searchOn(renderer->ssdpPort());
        dlna.receiveTimeout = 10s;
        dlna.requestDeadline = 10s;
        QVERIFY(startAccount(fastPoll(), dlna));
        startOther({.udn = QStringLiteral("uuid:other-renderer")});
        awaitTask(controller()->castTrack(castTracks(1).first(), rendererTarget()));
        // The delays are set only after the first cast, which has to succeed quickly so that the
        // slow renderer is the one being polled.
        renderer->setAnswer(QStringLiteral("GetTransportInfo"), {.delay = 5s});
        renderer->setAnswer(QStringLiteral("SetAVTransportURI"), {.delay = 5s});
        QTRY_VERIFY_WITH_TIMEOUT(renderer->actions().count(QStringLiteral("GetTransportInfo")) >= 2, kCastWait);
        // A second cast to the slow one is stuck in its first action.
        auto stuck = controller()->castTrack(castTracks(2).at(1), rendererTarget());
        // True without awaiting anything: the cast marks itself as running before it first waits.
        QVERIFY(castState().isCasting);

        const QList<Track> tracks = castTracks(2);
        awaitTask(controller()->castQueue(tracks, targetOf(*other), 0));
        QVERIFY(!castState().isCasting);
        QCOMPARE(castState().activeDevice->host, QStringLiteral("127.0.0.2"));
        resetReads();
        // The limit of 1.5 s is well below the 5 s delay, so reads of the second renderer that
        // queued behind the slow one would miss it. The track change below has the same limit.
        QTRY_VERIFY_WITH_TIMEOUT(playingReads >= 3, 1500);
        other->endCurrentItem();
        QTRY_VERIFY_WITH_TIMEOUT(castTrackId(other->currentUri()) == tracks.at(1).id, 1500);

        renderer->clearAnswers();
        // The stuck cast may finish or fail; both are accepted. It is awaited so that it has ended
        // before the state is checked.
        try {
            awaitTask(stuck, 10s);
        } catch (...) {
        }
        // The slow cast ended under another session: it changed nothing.
        QCOMPARE(castState().activeDevice->host, QStringLiteral("127.0.0.2"));
        // The flag belongs to the newer session, and the older cast's end must not set it again.
        QVERIFY(!castState().isCasting);
    }

    void loopbackServerAddress_data()
    {
        QTest::addColumn<QString>("lan");      // empty: none
        QTest::addColumn<bool>("serverThere"); // the server answers on the LAN address
        QTest::addColumn<QString>("failure");  // empty: cast through the LAN address
        QTest::newRow("the server answers on the LAN address") << "127.0.0.3" << true << "";
        QTest::newRow("the server does not listen there") << "127.0.0.3" << false << "没有在局域网地址 127.0.0.3";
        QTest::newRow("no LAN address") << "" << false << "本机又没有局域网地址";
    }
    // The server at 127.0.0.1, the renderer elsewhere (127.0.0.2): a
    // loopback address would name the renderer itself.
    void loopbackServerAddress()
    {
        QFETCH(QString, lan);
        QFETCH(bool, serverThere);
        QFETCH(QString, failure);
        startOther({.udn = QStringLiteral("uuid:other-renderer")});
        // Set after init() has started the account. The new value still counts, because the
        // controller asks for the address through a function.
        lanAddress = lan.isEmpty() ? std::nullopt : std::optional(lan);
        const QUrl server(account->server->baseUrl());
        QCOMPARE(server.host(), QStringLiteral("127.0.0.1"));
        // Answers no HTTP request; accepting connections on the server's port is enough for the
        // address to count as reachable.
        QTcpServer listener;
        if (serverThere)
            QVERIFY(listener.listen(QHostAddress(lan), quint16(server.port())));

        const QString failed = castFailure(controller()->castTrack(castTracks(1).first(), targetOf(*other)));
        if (failure.isEmpty()) {
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
            const QUrl cast(other->currentUri());
            // Only the host is exchanged. The port and the access token stay, so the URL leads to
            // the same stream.
            QCOMPARE(cast.host(), lan);
            QCOMPARE(cast.port(), server.port());
            QVERIFY(QUrlQuery(cast).hasQueryItem(QStringLiteral("access_token")));
        } else {
            QVERIFY2(failed.contains(failure), qPrintable(failed));
            QVERIFY(castState().error->startsWith(QStringLiteral("投送失败: ")));
            // The address is settled before the first action, so a renderer that couldn't fetch
            // the track is never told about it.
            QVERIFY(other->soapCalls().isEmpty());
        }
        // A renderer on the server's own address reaches it as it is.
        awaitTask(controller()->castTrack(castTracks(1).first(), rendererTarget()));
        QCOMPARE(QUrl(renderer->currentUri()).host(), QStringLiteral("127.0.0.1"));
    }

    // Renderers of one model may share a fixed UDN: two hosts with one UDN
    // are two rows, and the second cannot take the first one's place.
    void oneUdnOnTwoHosts()
    {
        // No UDN is given, so the default one is used and equals the first renderer's, as the next
        // check makes sure.
        startOther({.friendlyName = QStringLiteral("Second")});
        QCOMPARE(other->description().udn, renderer->description().udn);
        awaitTask(controller()->discover());
        // Discovery lists the first host alone; the second comes in by its address, which brings
        // the equal UDNs together in one list.
        QCOMPARE(castState().devices.size(), 1);
        QVERIFY(awaitTask(controller()->addManualDevice(QStringLiteral("127.0.0.2"))));
        const QList<DlnaDevice> devices = castState().devices;
        QCOMPARE(devices.size(), 2);
        QCOMPARE(devices.at(0).host, QStringLiteral("127.0.0.1"));
        QCOMPARE(devices.at(0).friendlyName, QStringLiteral("Stand-in Renderer"));
        QCOMPARE(devices.at(1).host, QStringLiteral("127.0.0.2"));
        // The ids differ although the UDNs are equal. If they were the same, choosing the second
        // row could cast to the first host.
        QVERIFY(CastDevice::fromDlna(devices.at(0)).compositeId() != CastDevice::fromDlna(devices.at(1)).compositeId());

        awaitTask(controller()->castTrack(castTracks(1).first(), CastDevice::fromDlna(devices.at(1))));
        QCOMPARE(other->actions().first(), QStringLiteral("SetAVTransportURI"));
        QVERIFY(renderer->soapCalls().isEmpty());
    }

    // Chapters that are stretches of one file are one item from where the
    // chapter starts; the queue moves on per file.
    void chaptersOfOneFileAreOneItem()
    {
        const QList<Track> tracks = castTracks(2);
        // Three chapters share the first file and the fourth has its own. The titles tell them
        // apart, since the track ids can't.
        QList<Track> chapters{tracks.at(0), tracks.at(0), tracks.at(0), tracks.at(1)};
        for (int i = 0; i < chapters.size(); ++i)
            chapters[i].title = QStringLiteral("Chapter %1").arg(i + 1);
        // Starting at index 1 sends the first file from 60000 ms. Chapter 3 lies further on in the
        // same file and gets no cast of its own, so the next item is the fourth chapter's file.
        awaitTask(controller()->castQueue(chapters, rendererTarget(), 1, {0, 60000, 120000, 0}));
        QCOMPARE(renderer->currentMetadata().title, QStringLiteral("Chapter 2"));
        QCOMPARE(QUrlQuery(QUrl(renderer->currentUri())).queryItemValue(QStringLiteral("start_ms")),
                 QStringLiteral("60000"));
        renderer->endCurrentItem();
        QTRY_VERIFY_WITH_TIMEOUT(rendererPlays(tracks.at(1).id), kCastWait);
        // An item that begins at 0 carries no start_ms at all.
        QVERIFY(!QUrlQuery(QUrl(renderer->currentUri())).hasQueryItem(QStringLiteral("start_ms")));
        QCOMPARE(castIds(), (QStringList{tracks.at(0).id, tracks.at(1).id}));

        // One chapter alone starts where it starts, on AirPlay too.
        account->server->setAirPlayReceivers({{.id = QStringLiteral("r1"), .name = QStringLiteral("Kitchen")}});
        AirPlayDevice receiver;
        receiver.id = QStringLiteral("r1");
        // The start is given as the last argument. For AirPlay it goes into the body as
        // start_position_ms, where the renderer above got it in the stream URL.
        awaitTask(controller()->castTrack(chapters.at(2), CastDevice::fromAirPlay(receiver), false, 120000));
        const QList<standin::RecordedRequest> plays = account->server->requestsTo(QStringLiteral("/api/v1/airplay/play"));
        QCOMPARE(QJsonDocument::fromJson(plays.last().body).object().value(QStringLiteral("start_position_ms")).toInteger(),
                 120000);
    }

    // Each track's length is 10 s plus its index: an item keeps its first
    // chapter's (a chapter's track tells the length of its file from there).
    void castItems_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QList<qint64>>("starts"); // empty: music
        QTest::addColumn<int>("start");
        QTest::addColumn<QStringList>("items");    // id@start/seconds
        QTest::addColumn<int>("index");
        // Without start positions nothing is folded, even when an id repeats: "a", "a", "b" stay
        // three items and the index stays 1.
        QTest::newRow("music: one item each") << QStringList{"a", "a", "b"} << QList<qint64>{} << 1
                                              << QStringList{"a@0/10", "a@0/11", "b@0/12"} << 1;
        // The three "a" chapters become one item with the first one's length, 10 s. "b" is the
        // fourth track, so its length is 10 + 3 = 13.
        QTest::newRow("chapters of one file fold") << QStringList{"a", "a", "a", "b"} << QList<qint64>{0, 10, 20, 0} << 0
                                                   << QStringList{"a@0/10", "b@0/13"} << 0;
        // The start at index 2 falls inside the folded file, so that item takes this chapter's
        // position, 20, and its length, 12. The item's own index is 0.
        QTest::newRow("from a later chapter of the file") << QStringList{"a", "a", "a", "b"}
                                                          << QList<qint64>{0, 10, 20, 0} << 2
                                                          << QStringList{"a@20/12", "b@0/13"} << 0;
        // Only neighbouring chapters are folded. Joining the two "a" stretches across "b" would
        // change the order of play.
        QTest::newRow("a file that comes back is another item") << QStringList{"a", "b", "a"}
                                                                << QList<qint64>{0, 0, 30} << 2
                                                                << QStringList{"a@0/10", "b@0/11", "a@30/12"} << 2;
        // 9 is brought down to the last track, index 2. That is the second "b" chapter, so the
        // folded item starts at 40 with 12 s and is the second item, index 1. "a" keeps its own
        // start, 5.
        QTest::newRow("start index past the end") << QStringList{"a", "b", "b"} << QList<qint64>{5, 0, 40} << 9
                                                  << QStringList{"a@5/10", "b@40/12"} << 1;
    }
    void castItems()
    {
        QFETCH(QStringList, ids);
        QFETCH(QList<qint64>, starts);
        QFETCH(int, start);
        QFETCH(QStringList, items);
        QFETCH(int, index);
        QList<Track> tracks;
        for (const QString& id : ids) {
            Track track;
            track.id = id;
            // The size is taken before the append, so lengths run 10, 11, 12 and so on, and a
            // length in the result shows which track it came from.
            track.durationSeconds = 10 + tracks.size();
            tracks.append(track);
        }
        const CastItems made = castItemsOf(tracks, starts, start);
        QStringList madeItems;
        for (const CastItem& item : made.items) {
            // A missing length would appear as -1 instead of passing for a real one.
            madeItems.append(item.track.id + QLatin1Char('@') + QString::number(item.startMs) + QLatin1Char('/')
                             + QString::number(item.track.durationSeconds.value_or(-1)));
        }
        QCOMPARE(madeItems, items);
        QCOMPARE(made.index, index);
    }

    void stopEndsTheQueue()
    {
        awaitTask(controller()->castQueue(castTracks(3), rendererTarget(), 0));
        // A stopped renderer reports the same state as one whose item has ended, so stop() must
        // also end the queue; otherwise the next poll would start the second track.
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
        // Three paused reads without a new cast show that a pause is not taken for the end of the
        // item.
        QTRY_VERIFY_WITH_TIMEOUT(pausedReads >= 3, kCastWait);
        QCOMPARE(castIds(), trackIds(1));
        QVERIFY(castState().remote().isPaused);

        // Ends the item directly out of the pause: the queue moves on without having seen it play
        // again.
        renderer->endCurrentItem();
        QTRY_VERIFY_WITH_TIMEOUT(rendererPlays(trackIds(2).at(1)), kCastWait);
    }

    void queueStartIndex_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("first");
        // The queue has three tracks, so 7 is brought down to index 2 and -2 up to index 0;
        // neither is refused.
        QTest::newRow("beyond the end: the last") << 7 << 2;
        QTest::newRow("before the start: the first") << -2 << 0;
        QTest::newRow("inside") << 1 << 1;
    }
    void queueStartIndex()
    {
        QFETCH(int, start);
        QFETCH(int, first);
        awaitTask(controller()->castQueue(castTracks(3), rendererTarget(), start));
        // The list holds one id only: later tracks are not sent ahead of their turn.
        QCOMPARE(castIds(), QStringList{trackIds(3).at(first)});
    }

    void disconnectLeavesTheRendererPlaying()
    {
        awaitTask(controller()->castTrack(castTracks(1).first(), rendererTarget()));
        // Ends the session on this side only. The renderer gets no Stop and plays on, as the
        // checks below show, while the state loses its device and status.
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
        // Only one answer is held back, for 300 ms, which leaves time to disconnect in the middle
        // of the cast.
        renderer->setAnswer(QStringLiteral("SetAVTransportURI"), {.delay = 300ms, .times = 1});
        auto casting = controller()->castTrack(castTracks(1).first(), rendererTarget());
        // Waits until the action has reached the renderer. Disconnecting earlier would test a cast
        // that had not yet been sent.
        QTRY_COMPARE_WITH_TIMEOUT(renderer->actions().size(), 1, kCastWait);
        controller()->disconnect();
        // The dropped cast still runs to its end, and does so without an exception.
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
        // Without two different, non-empty tokens the comparisons below couldn't tell which one
        // was sent.
        QVERIFY(!mediaToken.isEmpty() && !sessionToken.isEmpty() && mediaToken != sessionToken);
        // Removes what sign-in left in the record, so the stream requests found below belong to
        // this cast.
        account->server->clearRequests();

        awaitTask(controller()->castQueue(castTracks(2), rendererTarget(), 0));
        renderer->endCurrentItem();
        // Waits for the fetches and not just for the casts, because the server's record is
        // examined next.
        QTRY_COMPARE_WITH_TIMEOUT(renderer->streamFetches().size(), 2, kCastWait);

        for (const standin::RendererSoapCall& call : renderer->soapCalls()) {
            if (call.action != QLatin1String("SetAVTransportURI"))
                continue;
            const QUrlQuery query(QUrl(call.argument(QStringLiteral("CurrentURI"))));
            QCOMPARE(query.queryItemValue(QStringLiteral("access_token")), mediaToken);
            QCOMPARE(query.queryItemValue(QStringLiteral("transcode")), QStringLiteral("mp3"));
        }
        // The metadata names the stream a second time. It must be the same URL, or a renderer that
        // reads it there would fetch another one.
        QCOMPARE(renderer->currentMetadata().resource, renderer->currentUri());
        QList<standin::RecordedRequest> streams;
        for (const standin::RecordedRequest& request : account->server->requests()) {
            if (request.path.endsWith(kStreamSuffix))
                streams.append(request);
        }
        QCOMPARE(streams.size(), 2);
        for (const standin::RecordedRequest& request : std::as_const(streams)) {
            QCOMPARE(request.carriedToken(), mediaToken);
            // The stream requests carry no bearer token; the media token in the URL is their only
            // authorisation.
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
        // Removed after sign-in, so the account is still signed in and only the token for media is
        // missing.
        MediaAccessToken::setMediaToken(std::nullopt);
        QString failure;
        try {
            awaitTask(controller()->castTrack(castTracks(1).first(), rendererTarget()));
        } catch (const OutputDeviceError& error) {
            failure = error.toString();
        }
        QCOMPARE(failure, QStringLiteral("Exception: 媒体访问令牌不可用，请稍后重试"));
        // The state holds the exception's text behind the controller's own prefix, while the
        // caller gets the exception's text alone.
        QCOMPARE(castState().error, std::optional(QStringLiteral("投送失败: Exception: 媒体访问令牌不可用，请稍后重试")));
        QVERIFY(renderer->soapCalls().isEmpty());
        QVERIFY(renderer->streamFetches().isEmpty());
        QVERIFY(!castState().isCasting);
    }

    void failingAirPlayListStillMergesRenderers()
    {
        account->server->setAirPlayReceivers({{.id = QStringLiteral("r1"), .name = QStringLiteral("Kitchen")}});
        // Only the AirPlay list fails; the search for renderers doesn't pass through the bridge
        // and must still deliver its result.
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
        // Only the name changes. Host and UDN stay, so the next discovery recognises the device
        // and the list keeps its size of one.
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
        // All three are started before any is awaited, so the second and third find the first
        // still running.
        auto first = controller()->discover();
        auto second = controller()->discover();
        auto refreshing = controller()->discover(true);
        awaitTask(first);
        awaitTask(second);
        awaitTask(refreshing);
        QStringList refreshes;
        for (const standin::RecordedRequest& request : account->server->requestsTo(QStringLiteral("/api/v1/airplay/devices")))
            refreshes.append(request.queryValue(QStringLiteral("refresh")));
        // Two requests for three calls: the second call shares the first one's plain request, and
        // the refresh follows with its own. A missing parameter reads as an empty string.
        QCOMPARE(refreshes, (QStringList{QString(), QStringLiteral("1")}));
        // One round of searches: three targets, each sent once.
        QCOMPARE(renderer->searches().size(), 3);
        // Three searches in the record also mean that the refresh asked only for the AirPlay list
        // and did not search for renderers again.
        QVERIFY(!castState().isDiscovering);
    }

    void manualAddition_data()
    {
        QTest::addColumn<QString>("typed");   // "{port}": the renderer's HTTP port
        QTest::addColumn<QString>("shape");   // "renderer", "no name", "nothing there"
        QTest::addColumn<QString>("error");   // what the error holds; "" for none
        QTest::newRow("a bare address") << "127.0.0.2" << "renderer" << "";
        // The blanks around the address are part of the test: typed text is trimmed before it is
        // read.
        QTest::newRow("an address with its port") << " 127.0.0.2:{port} " << "renderer" << "";
        QTest::newRow("a host name") << "localhost" << "renderer at 127.0.0.1" << "";
        QTest::newRow("the description's URL") << "http://127.0.0.2:{port}/desc.xml" << "renderer" << "";
        QTest::newRow("a description without a name") << "127.0.0.2" << "no name" << "无法解析设备 UPnP 描述文件";
        QTest::newRow("nothing answers the search") << "127.0.0.4" << "renderer" << "127.0.0.4 没有回应设备搜索";
        QTest::newRow("nothing listening at the URL") << "http://127.0.0.2:{port}/desc.xml" << "nothing there"
                                                      << "添加设备失败: ";
    }
    void manualAddition()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shape);
        QFETCH(QString, error);
        standin::RendererDescription description;
        // A path of its own, matched by the rows that type the description's URL.
        description.path = QStringLiteral("/desc.xml");
        description.udn = QStringLiteral("uuid:added-by-hand");
        if (shape == QLatin1String("no name"))
            description.friendlyName.clear();
        startOther(description);
        standin::DlnaRenderer& answering = shape == QLatin1String("renderer at 127.0.0.1") ? *renderer : *other;
        // The port is known only once the renderer has started, and it is filled in before the
        // renderer may be stopped below.
        typed.replace(QStringLiteral("{port}"), QString::number(other->httpPort()));
        if (shape == QLatin1String("nothing there"))
            other->stop();

        const std::optional<DlnaDevice> added = awaitTask(controller()->addManualDevice(typed));
        const CastState after = castState();
        QVERIFY(!after.isCasting);
        if (error.isEmpty()) {
            QVERIFY2(added, qPrintable(after.error.value_or(QString())));
            // No discovery runs before, so the added device is the only one in the list, stored
            // under the same key as the one returned.
            QCOMPARE(after.devices.size(), 1);
            QCOMPARE(after.devices.first().key(), added->key());
            // The control address must be a full URL on the host that answered, which also shows
            // which renderer was added.
            QCOMPARE(added->avTransportControlUrl, answering.origin() + QStringLiteral("/upnp/control/AVTransport"));
            // Adding a device only lists it; it does not start a cast or make the device active.
            QVERIFY(!after.activeDevice);
            QVERIFY(!after.error);
        } else {
            QVERIFY(!added);
            QVERIFY(after.devices.isEmpty());
            QVERIFY2(after.error && after.error->contains(error), qPrintable(after.error.value_or(QString())));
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
        // One millisecond past the end: a 10 s track would need 10001 ms. The length is in whole
        // seconds, just as it was in the track that was cast.
        account->server->advanceAirPlayClock(std::chrono::milliseconds(tracks.at(0).durationSeconds.value_or(0) * 1000 + 1));
        QTRY_COMPARE_WITH_TIMEOUT(account->server->airPlayStatus(QStringLiteral("r1")).trackId, tracks.at(1).id, kCastWait);
        // Exactly two plays, one for each track: the stopped report was acted on once.
        QCOMPARE(account->server->requestsTo(QStringLiteral("/api/v1/airplay/play")).size(), 2);
    }
};

VELORUNE_TEST_CLASS(CastControllerTest)
#include "cast_controller_test.moc"
