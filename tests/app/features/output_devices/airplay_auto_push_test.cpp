// AirPlay following the real music player (libmpv, null output) through the
// stand-in's receivers: the playing track goes to the chosen receiver, the
// player's controls and seeks follow while it is on and stop when it goes
// off, and a DLNA renderer playing meanwhile is left alone; the audiobook
// player's chapters start where they start in their file. Also the AirPlay
// page's own casts: a library search and what the players have at hand.

#include "core/diagnostics/diag_log.h"
#include "dlna_fixture.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "features/output_devices/application/airplay_actions.h"
#include "features/output_devices/application/cast_controller.h"
#include "features/output_devices/data/output_device_clients.h"
#include "features/output_devices/domain/output_device_errors.h"
#include "output_devices_fixture.h"
#include "support/await_task.h"
#include "support/diag_lines.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

// Upper bound in milliseconds for one polled condition. The QTRY macros return as soon as the
// condition holds, so a passing wait costs only the time it really takes.
constexpr int kPushWait = 15000;
const QString kPushPlay = QStringLiteral("/api/v1/airplay/play");
const QString kPushControl = QStringLiteral("/api/v1/airplay/control");
const QString kPushVolume = QStringLiteral("/api/v1/airplay/volume");

// A body that is not a JSON object parses to an empty object, so a malformed request shows up as a
// failed field comparison in the test that reads it.
QJsonObject pushedBody(const standin::RecordedRequest& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

} // namespace

class AirPlayAutoPushTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::DlnaRenderer> renderer;
    std::unique_ptr<PlayingAccount> account;

    ProviderContainer& container() { return account->container(); }
    standin::StandinServer& bridge() { return *account->server; }
    std::shared_ptr<AirPlayActions> actions() { return container().read(airPlayActionsProvider); }
    std::shared_ptr<CastController> controller() { return container().read(castControllerProvider.notifier()); }

    // A stand-in with the receivers r1 and r2, alice playing.
    bool startPlaying(PreferenceMap stored = {}, bool withReceivers = true)
    {
        // Reads the renderer's SSDP port to point the DLNA search at it, so init() must have
        // started the renderer first.
        account = std::make_unique<PlayingAccount>(PlayingAccountOptions{
            .stored = std::move(stored),
            .recordOutputs = false,
            .overrides = {dlnaClientSettingsProvider.overrideWithValue(searchOn(renderer->ssdpPort()))}});
        // The receivers are registered before the player starts, so they are already there for
        // whatever looks for them. Their order matters: r1 is the one expected when no valid
        // choice is stored.
        if (withReceivers) {
            bridge().setAirPlayReceivers({{.id = QStringLiteral("r1"), .name = QStringLiteral("Kitchen")},
                                          {.id = QStringLiteral("r2"), .name = QStringLiteral("Hall")}});
        }
        // The result is handed back for the caller to QVERIFY, since a failed QVERIFY in here
        // would leave only this helper and not the test.
        return account->start();
    }

    // One round trip to the bridge: what was sent before it has arrived.
    void settleBridge() { awaitTask(container().read(airPlayClientProvider)->getStatus(QStringLiteral("r1"))); }

    // Bodies of the control requests in the order they were recorded. Comparing the whole list
    // catches an extra or repeated command as well as a missing one.
    QList<QJsonObject> controlsSent()
    {
        QList<QJsonObject> bodies;
        for (const standin::RecordedRequest& request : bridge().requestsTo(kPushControl))
            bodies.append(pushedBody(request));
        return bodies;
    }

private Q_SLOTS:
    void init()
    {
        renderer = startRenderer();
        // The log outlives a single test, so it is emptied here; the tests that count log lines
        // rely on it.
        DiagLog::clear();
    }

    void cleanup()
    {
        // Taken down in reverse order of setup: the account's container was configured with the
        // renderer's port, so it goes first.
        account.reset();
        renderer.reset();
    }

    void pushGoesToTheChosenReceiver_data()
    {
        QTest::addColumn<QString>("selected"); // "" for none
        QTest::addColumn<QString>("target");
        QTest::newRow("the selected receiver") << "r2" << "r2";
        // "gone" matches neither r1 nor r2, so the stored choice cannot be honoured and the push
        // is expected to fall back to r1.
        QTest::newRow("selected but not listed: the first") << "gone" << "r1";
        QTest::newRow("none selected: the first") << "" << "r1";
    }
    void pushGoesToTheChosenReceiver()
    {
        QFETCH(QString, selected);
        QFETCH(QString, target);
        PreferenceMap stored;
        // For the empty row the key is left out altogether, so that row covers a preference that
        // was never stored, not one stored as an empty string.
        if (!selected.isEmpty())
            stored.insert(QStringLiteral("airplay_selected_device_id"), selected);
        QVERIFY(startPlaying(stored));
        // Copied before the switch goes on, so the push is compared with the track that was
        // playing at that moment.
        const Track playing = *account->state().currentTrack;

        awaitTask(setAutoPush(container(), QStringLiteral("airplay"), true));
        // Polled, because the test does not count on the push having been sent by the time the
        // switch's own task finishes.
        QTRY_COMPARE_WITH_TIMEOUT(bridge().requestsTo(kPushPlay).size(), qsizetype(1), kPushWait);
        const QJsonObject body = pushedBody(bridge().requestsTo(kPushPlay).first());
        QCOMPARE(body.value(QStringLiteral("device_id")).toString(), target);
        QCOMPARE(body.value(QStringLiteral("track_id")).toString(), playing.id);
        // 60 is what a push carries when no volume has been set; nextTrackKeepsAVolumeSetMeanwhile
        // covers the other case.
        QCOMPARE(body.value(QStringLiteral("volume")).toInt(), 60);
        // The request is recorded before the push has finished in the app. Waiting for the success
        // line makes it sound to read the active device directly below.
        QTRY_COMPARE_WITH_TIMEOUT(logLines(QStringLiteral("output_devices"), QStringLiteral("airplay_auto_pushed")).size(),
                                  qsizetype(1), kPushWait);
        QCOMPARE(container().read(castControllerProvider).activeAirPlayDevice->id, target);
        // The local engine goes silent while the receiver plays, so the track is not heard twice.
        QTRY_COMPARE_WITH_TIMEOUT(account->engineVolume(), 0.0, kPushWait);
    }

    void nextTrackKeepsAVolumeSetMeanwhile()
    {
        QVERIFY(startPlaying());
        awaitTask(setAutoPush(container(), QStringLiteral("airplay"), true));
        QTRY_COMPARE_WITH_TIMEOUT(bridge().requestsTo(kPushPlay).size(), qsizetype(1), kPushWait);
        // The recorded request only shows that the bridge was reached. A status in the controller
        // shows that the app has taken the receiver on, which the volume change needs.
        QTRY_VERIFY_WITH_TIMEOUT(container().read(castControllerProvider).airPlayStatus.has_value(), kPushWait);

        awaitTask(actions()->setVolume(35));
        QCOMPARE(pushedBody(bridge().requestsTo(kPushVolume).first()),
                 (QJsonObject{{"device_id", "r1"}, {"volume", 35}}));
        awaitTask(account->player()->next());
        QTRY_COMPARE_WITH_TIMEOUT(bridge().requestsTo(kPushPlay).size(), qsizetype(2), kPushWait);
        const QJsonObject second = pushedBody(bridge().requestsTo(kPushPlay).at(1));
        QCOMPARE(second.value(QStringLiteral("track_id")).toString(), account->tracks.at(1).id);
        // The second push carries the 35 set on the receiver, not the 60 of a first push.
        QCOMPARE(second.value(QStringLiteral("volume")).toInt(), 35);
    }

    void noReceiverFailsTheLoggedPush()
    {
        QVERIFY(startPlaying({}, false));
        awaitTask(setAutoPush(container(), QStringLiteral("airplay"), true));
        // (The log is the process's: an earlier test's teardown may add to it.)
        const auto failures = [] {
            // Evaluated anew at each poll. Matching the full error text keeps other failed pushes
            // out of the count.
            return logLines(QStringLiteral("output_devices"), QStringLiteral("airplay_auto_push_failed"))
                .filter(QStringLiteral("error=Exception: 未找到可用的 AirPlay 音箱，请先扫描或选择音箱"));
        };
        QTRY_COMPARE_WITH_TIMEOUT(failures().size(), qsizetype(1), kPushWait);
        QVERIFY(failures().first().contains(QStringLiteral("track_id: ") + account->tracks.first().id));
        QVERIFY(bridge().requestsTo(kPushPlay).isEmpty());
        QVERIFY(!container().read(castControllerProvider).activeAirPlayDevice);
        // A failed push must not disturb local playback.
        QCOMPARE(account->state().status, PlaybackStatus::playing);
    }

    void switchingOffStopsTheReceiver()
    {
        QVERIFY(startPlaying());
        awaitTask(setAutoPush(container(), QStringLiteral("airplay"), true));
        QTRY_COMPARE_WITH_TIMEOUT(bridge().requestsTo(kPushPlay).size(), qsizetype(1), kPushWait);
        // Switching off earlier could find no active receiver to stop.
        QTRY_VERIFY_WITH_TIMEOUT(container().read(castControllerProvider).airPlayStatus.has_value(), kPushWait);

        awaitTask(setAutoPush(container(), QStringLiteral("airplay"), false));
        QTRY_COMPARE_WITH_TIMEOUT(controlsSent(), (QList<QJsonObject>{QJsonObject{{"device_id", "r1"}, {"action", "stop"}}}), kPushWait);
        // On record before the bridge has acted on it.
        QTRY_COMPARE_WITH_TIMEOUT(bridge().airPlayStatus(QStringLiteral("r1")).state, QStringLiteral("stopped"), kPushWait);
        // The engine was silenced by the push; switching off has to give it back its full volume.
        QTRY_COMPARE_WITH_TIMEOUT(account->engineVolume(), 100.0, kPushWait);
    }

    // The player's pause and the stop of switching off reach an AirPlay
    // receiver only: a renderer cast to since is the device sheet's.
    void rendererActiveIsLeftAlone()
    {
        QVERIFY(startPlaying());
        awaitTask(setAutoPush(container(), QStringLiteral("airplay"), true));
        QTRY_COMPARE_WITH_TIMEOUT(bridge().requestsTo(kPushPlay).size(), qsizetype(1), kPushWait);
        const DlnaDevice device = describedRenderer(*container().read(dlnaClientProvider), *renderer);
        // From here the renderer is the active device in place of r1, while the auto push switch
        // is still on.
        awaitTask(controller()->castTrack(account->tracks.first(), CastDevice::fromDlna(device)));
        QCOMPARE(renderer->transportState(), QStringLiteral("PLAYING"));

        awaitTask(account->player()->pause());
        awaitTask(setAutoPush(container(), QStringLiteral("airplay"), false));
        // That nothing was sent cannot be polled for. After this round trip, a control sent
        // earlier would be on record, so the empty list means something.
        settleBridge();
        QVERIFY(controlsSent().isEmpty());
        QCOMPARE(renderer->transportState(), QStringLiteral("PLAYING"));
        // The transport state alone would miss a pause that was followed by a new play, so the
        // received actions are checked too.
        QVERIFY(!renderer->actions().contains(QStringLiteral("Pause")));
        QVERIFY(!renderer->actions().contains(QStringLiteral("Stop")));
    }

    void seeksFollowOnlyWhileOn()
    {
        QVERIFY(startPlaying());
        awaitTask(setAutoPush(container(), QStringLiteral("airplay"), true));
        QTRY_COMPARE_WITH_TIMEOUT(bridge().requestsTo(kPushPlay).size(), qsizetype(1), kPushWait);
        QTRY_VERIFY_WITH_TIMEOUT(container().read(castControllerProvider).airPlayStatus.has_value(), kPushWait);

        awaitTask(account->player()->seek(1500ms));
        QTRY_COMPARE_WITH_TIMEOUT(controlsSent(),
                                  (QList<QJsonObject>{QJsonObject{{"device_id", "r1"}, {"action", "seek"}, {"position_ms", 1500}}}),
                                  kPushWait);

        awaitTask(setAutoPush(container(), QStringLiteral("airplay"), false));
        QTRY_COMPARE_WITH_TIMEOUT(controlsSent().size(), qsizetype(2), kPushWait); // the stop
        // Calls the coordinator directly, past the player, so its own check of the switch is what
        // has to hold the seek back.
        awaitTask(container().read(airPlayPlaybackCoordinatorProvider)->seek(800));
        settleBridge();
        // Still the seek and the stop: the seek to 800 ms added nothing.
        QCOMPARE(controlsSent().size(), qsizetype(2));
    }

    // The shared track's chapters start 0, 3 and 6 s into "abt-shared": the
    // receiver starts the file there, whether it followed the player from
    // before the opening or was switched on while the chapter played; its
    // place shows inside the chapter, and a seek inside the chapter goes to
    // its place in the file.
    void chaptersStartWhereTheyStart_data()
    {
        QTest::addColumn<int>("chapter");
        QTest::addColumn<bool>("switchedOnWhilePlaying");
        QTest::addColumn<int>("startMs");
        QTest::newRow("first chapter") << 0 << false << 0;
        QTest::newRow("third chapter") << 2 << false << 6000;
        QTest::newRow("third chapter, switched on while it plays") << 2 << true << 6000;
    }
    void chaptersStartWhereTheyStart()
    {
        QFETCH(int, chapter);
        QFETCH(bool, switchedOnWhilePlaying);
        QFETCH(int, startMs);
        account = std::make_unique<PlayingAccount>(
            PlayingAccountOptions{.recordOutputs = false, .standin = {.audiobooks = true}});
        // Signs in without going through startPlaying, so that the chapter is the first and only
        // thing expected to be pushed.
        QVERIFY(account->signIn());
        bridge().setAirPlayReceivers({{.id = QStringLiteral("r1"), .name = QStringLiteral("Kitchen")}});
        if (!switchedOnWhilePlaying)
            awaitTask(setAutoPush(container(), QStringLiteral("airplay"), true));
        const auto books = container().read(audiobookPlayerProvider.notifier());
        const AudiobookDetail detail =
            awaitTask(container().read(audiobookApiProvider)->book(QStringLiteral("ab-shared")));
        awaitTask(books->open(detail, chapter));
        // In the late row the switch must go on during playback, so that the switch and not the
        // opening triggers the push.
        QTRY_VERIFY_WITH_TIMEOUT(container().read(audiobookPlayerProvider).isPlaying, kPushWait);
        if (switchedOnWhilePlaying)
            awaitTask(setAutoPush(container(), QStringLiteral("airplay"), true));

        QTRY_COMPARE_WITH_TIMEOUT(bridge().requestsTo(kPushPlay).size(), qsizetype(1), kPushWait);
        const QJsonObject body = pushedBody(bridge().requestsTo(kPushPlay).first());
        QCOMPARE(body.value(QStringLiteral("track_id")).toString(), QStringLiteral("abt-shared"));
        QCOMPARE(body.value(QStringLiteral("start_position_ms")).toInteger(), startMs);
        // Requests are on record before the bridge has acted on them.
        QTRY_COMPARE_WITH_TIMEOUT(bridge().airPlayStatus(QStringLiteral("r1")).positionMs, qint64(startMs), kPushWait);
        // Shown as a place in the chapter, as its length is.
        QTRY_VERIFY_WITH_TIMEOUT(container().read(castControllerProvider).airPlayStatus.has_value(), kPushWait);
        // The receiver reports its place in the file and the controller subtracts the chapter's
        // start: for the third chapter 6000 - 6000 = 0.
        QCOMPARE(container().read(castControllerProvider).airPlayStatus->positionMs, qint64(0));

        // The seek is given relative to the chapter. In the third one the receiver is sent 6000 +
        // 1200 = 7200, while the controller goes back to showing 1200.
        awaitTask(books->seekChapter(1200ms));
        QTRY_COMPARE_WITH_TIMEOUT(
            controlsSent(),
            (QList<QJsonObject>{QJsonObject{{"device_id", "r1"}, {"action", "seek"}, {"position_ms", startMs + 1200}}}),
            kPushWait);
        QTRY_COMPARE_WITH_TIMEOUT(bridge().airPlayStatus(QStringLiteral("r1")).positionMs, qint64(startMs + 1200),
                                  kPushWait);
        QTRY_COMPARE_WITH_TIMEOUT(container().read(castControllerProvider).airPlayStatus->positionMs, qint64(1200),
                                  kPushWait);
        // The seek reopened the chapter's stream: the receiver was not handed
        // the chapter again.
        settleBridge();
        QCOMPARE(bridge().requestsTo(kPushPlay).size(), qsizetype(1));
    }

    void searchCastsTheFirstHit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("failure"); // "" for none
        QTest::addColumn<bool>("casts");
        QTest::newRow("blanks only: nothing") << "   " << "" << false;
        QTest::newRow("a hit") << "  Tidal Drift " << "" << true;
        // The message quotes the search text without its surrounding blanks.
        QTest::newRow("no hit") << " zzqx " << "Exception: 曲库中未找到与「zzqx」相关的歌曲" << false;
    }
    void searchCastsTheFirstHit()
    {
        QFETCH(QString, text);
        QFETCH(QString, failure);
        QFETCH(bool, casts);
        QVERIFY(startPlaying());
        // Drops what starting up sent, so the counts below belong to the search alone.
        bridge().clearRequests();
        QString failed;
        try {
            awaitTask(actions()->searchAndPlay(text));
        } catch (const OutputDeviceError& error) {
            failed = error.toString();
        }
        QCOMPARE(failed, failure);
        const QList<standin::RecordedRequest> searches = bridge().requestsTo(QStringLiteral("/api/v1/tracks"));
        // Blanks trim to an empty text, which must end before any request is made.
        QCOMPARE(searches.size(), text.trimmed().isEmpty() ? 0 : 1);
        if (!searches.isEmpty()) {
            QCOMPARE(searches.first().queryValue(QStringLiteral("query")), text.trimmed());
            QCOMPARE(searches.first().queryValue(QStringLiteral("limit")), QStringLiteral("1"));
            QCOMPARE(searches.first().queryValue(QStringLiteral("offset")), QStringLiteral("0"));
        }
        // Auto push is never switched on here, so a play request can only come from the search
        // itself.
        QCOMPARE(bridge().requestsTo(kPushPlay).size(), casts ? 1 : 0);
        if (casts)
            QCOMPARE(bridge().airPlayStatus(QStringLiteral("r1")).title, QStringLiteral("Tidal Drift"));
    }

    void castWhatThePlayersHave()
    {
        QVERIFY(startPlaying());
        awaitTask(actions()->pushCurrentPlayerQueue());
        QCOMPARE(bridge().airPlayStatus(QStringLiteral("r1")).trackId, account->tracks.first().id);

        // With the queue empty the same call has to fail with a message, which the catch below
        // collects. Had nothing been thrown, the text would stay empty and the comparison would
        // fail.
        awaitTask(account->player()->clearQueue());
        QString failed;
        try {
            awaitTask(actions()->pushCurrentPlayerQueue());
        } catch (const OutputDeviceError& error) {
            failed = error.toString();
        }
        QCOMPARE(failed, QStringLiteral("Exception: 当前播放队列为空"));
    }
};

// The moc output is included after this because the Q_OBJECT class is defined in this source file
// and not in a header.
VELORUNE_TEST_CLASS(AirPlayAutoPushTest)
#include "airplay_auto_push_test.moc"
