// The XiaoAi output against the stand-in server's proxy paths with the real
// music player (null output): the speaker kept chosen, the status poll that
// follows its lease, the volume, the queue handed over, and auto-push from
// the player, whose log never holds the bridge token.

#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/output_devices/application/output_device_configs.h"
#include "features/output_devices/application/output_device_coordinators.h"
#include "features/output_devices/application/xiaoai_controllers.h"
#include "features/output_devices/domain/xiaoai_bridge_exception.h"
#include "features/tracks/domain/track.h"
#include "output_devices_fixture.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

// Written to secure storage by the auto-push test, expected unchanged in the bridge token header,
// and searched for in each captured log line. It has to be text that an ordinary log line would
// not contain, or that search would fail by chance.
const QString kSecretToken = QStringLiteral("tok-7f3a9c");
const QString kProxyStatus = QStringLiteral("/api/v1/xiaoai/status");
const QString kProxyPlay = QStringLiteral("/api/v1/xiaoai/play");
const QString kProxyQueue = QStringLiteral("/api/v1/xiaoai/queue");
const QString kProxyControl = QStringLiteral("/api/v1/xiaoai/control");

// The handler and the tests share this one list. It is static inside the function, so it is built
// on first use, and it outlives a single test.
QStringList& capturedLines()
{
    static QStringList lines;
    return lines;
}

// Null until the auto-push test installs captureLine, which passes each message on to this handler
// so that normal test output is kept.
QtMessageHandler previousHandler = nullptr;

// The category goes in front of the message, so the token search covers both. Qt may give a null
// category, which becomes an empty string here.
void captureLine(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    capturedLines().append(QString::fromUtf8(context.category ? context.category : "") + QLatin1Char(' ') + message);
    if (previousHandler)
        previousHandler(type, context, message);
}

// A body that is not a JSON object gives an empty object, so a later toString() reads as empty and
// toInt() as 0 instead of failing at the parse.
QJsonObject sentBody(const standin::RecordedRequest& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// The name is built from the id, so "c" gives "Speaker c", the form the nameAfter column expects.
standin::XiaoAiSpeaker speaker(const QString& id, bool playing = false, bool isDefault = false)
{
    standin::XiaoAiSpeaker s;
    s.deviceId = id;
    s.name = QStringLiteral("Speaker ") + id;
    s.isPlaying = playing;
    s.isSelected = isDefault;
    return s;
}

// An audiobook player that holds one state.
class HeldAudiobookPlayer final : public AudiobookPlayerController {
public:
    explicit HeldAudiobookPlayer(AudiobookPlaybackState held)
        : m_held(std::move(held))
    {
    }
    // Returns the same state on each build, so code that reads the audiobook player sees the held
    // book without anything having been played.
    AudiobookPlaybackState build() override { return m_held; }

private:
    AudiobookPlaybackState m_held;
};

// A two-chapter book for the queue hand-over. Its id, title, narrator and chapter values come back
// in the expected request body, so a change here needs the same change in pushCurrentPlayerQueue.
AudiobookPlaybackState bookWithoutCurrentChapter()
{
    AudiobookDetail detail;
    detail.book.id = QStringLiteral("b1");
    detail.book.title = QStringLiteral("长夜");
    detail.book.narrator = QStringLiteral("林");
    for (int i = 0; i < 2; ++i) {
        AudiobookChapter chapter;
        chapter.index = i;
        // Titles count from one and track ids from zero: index 0 gives 第1章 and bt0.
        chapter.title = QStringLiteral("第%1章").arg(i + 1);
        chapter.trackId = QStringLiteral("bt%1").arg(i);
        chapter.startMs = 0;
        chapter.endMs = 61000;
        chapter.durationMs = 61000;
        detail.chapters.append(chapter);
    }
    AudiobookPlaybackState state;
    state.detail = detail;
    // No chapter has index -1, so the hand-over has to find its own start; the test expects
    // start_index 0.
    state.chapterIndex = -1;
    return state;
}

} // namespace

// Each test calls open() to build a fresh account with its own server and provider container,
// signs in or starts playback, then checks provider state against the requests the server
// recorded. Most checks wait with QTRY macros, because the work goes on in the event loop after a
// call returns.
class XiaoAiControllersTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlayingAccount> account;

    // Has to run before container(), server() or config(), since account is null until then.
    // Stored preferences and overrides go in with the options, so they are in place when the
    // account is built.
    void open(PreferenceMap stored = {}, std::vector<Override> more = {})
    {
        PlayingAccountOptions options;
        options.stored = std::move(stored);
        options.recordOutputs = false;
        options.overrides = std::move(more);
        // A short interval keeps the poll test quick: three further polls need about 300 ms, well
        // inside its 5 s waits.
        options.overrides.push_back(xiaoAiStatusPollIntervalProvider.overrideWithValue(std::chrono::milliseconds(100)));
        account = std::make_unique<PlayingAccount>(std::move(options));
    }
    ProviderContainer& container() { return account->container(); }
    standin::StandinServer& server() { return *account->server; }
    // Reads the provider afresh on each call, so a QTRY macro that repeats the expression sees the
    // newest configuration.
    XiaoAiConfig config() { return container().read(xiaoAiConfigProvider); }

private Q_SLOTS:
    void init() { capturedLines().clear(); }
    // Runs after a failed test too, so no account, server or running poll carries over into the
    // next one.
    void cleanup() { account.reset(); }

    // The rows fix the order of choice: a stored speaker, then the user's own, the playing one,
    // the default one, and the first listed. Each row drops the reason above it; with no user
    // device, for example, b wins over c because playing comes before default.
    void speakerSync_data()
    {
        QTest::addColumn<QList<standin::XiaoAiSpeaker>>("speakers");
        QTest::addColumn<QString>("userDevice");
        QTest::addColumn<QString>("chosenBefore");
        QTest::addColumn<QString>("chosenAfter");
        QTest::addColumn<QString>("nameAfter");
        const QList<standin::XiaoAiSpeaker> three{speaker("a"), speaker("b", true), speaker("c", false, true)};
        QTest::newRow("the user's first") << three << "c" << "" << "c" << "Speaker c";
        QTest::newRow("else the playing one") << three << "" << "" << "b" << "Speaker b";
        QTest::newRow("else the default one")
            << QList<standin::XiaoAiSpeaker>{speaker("a"), speaker("c", false, true)} << "" << "" << "c" << "Speaker c";
        QTest::newRow("else the first") << QList<standin::XiaoAiSpeaker>{speaker("a"), speaker("d")} << "" << ""
                                        << "a" << "Speaker a";
        QTest::newRow("a listed choice stays") << three << "c" << "a" << "a" << "Speaker a";
        // The stored id is not in the list, yet it is neither replaced by the user's "c" nor
        // renamed.
        QTest::newRow("an unlisted choice stays") << three << "c" << "gone" << "gone" << "Gone";
        QTest::newRow("no speakers, no choice") << QList<standin::XiaoAiSpeaker>() << "" << "" << "" << "";
    }
    void speakerSync()
    {
        QFETCH(QList<standin::XiaoAiSpeaker>, speakers);
        QFETCH(QString, userDevice);
        QFETCH(QString, chosenBefore);
        QFETCH(QString, chosenAfter);
        QFETCH(QString, nameAfter);
        PreferenceMap stored;
        // An empty chosenBefore leaves both keys unset, so the row starts with no choice at all,
        // not with an empty one.
        if (!chosenBefore.isEmpty()) {
            stored.insert(QStringLiteral("xiaoai_selected_device_alice"), chosenBefore);
            // A listed choice stored under an old name gets the list's.
            stored.insert(QStringLiteral("xiaoai_selected_device_name_alice"),
                          chosenBefore == QLatin1String("gone") ? QStringLiteral("Gone") : QStringLiteral("Old name"));
        }
        open(stored);
        standin::XiaoAiBridge bridge;
        bridge.speakers = speakers;
        bridge.userDeviceId = userDevice;
        // Set before signing in, so that the first speaker list read afterwards already holds this
        // row's speakers.
        server().setXiaoAiBridge(bridge);
        QVERIFY(account->signIn());
        // A value can be present while a reload is running, so both conditions are needed to know
        // that the list has arrived.
        QTRY_VERIFY_WITH_TIMEOUT(container().read(xiaoAiDevicesProvider).hasValue()
                                     && !container().read(xiaoAiDevicesProvider).isLoading(),
                                 10000);
        // The table column cannot hold a missing value, so an empty string there stands for no
        // choice and becomes nullopt.
        const auto expectedId = chosenAfter.isEmpty() ? std::nullopt : std::optional(chosenAfter);
        QTRY_COMPARE_WITH_TIMEOUT(config().selectedDeviceId, expectedId, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(config().selectedDeviceName.value_or(QString()), nameAfter, 10000);
        // A chosen speaker listed again changes nothing: the list settles.
        QTRY_VERIFY_WITH_TIMEOUT(!container().read(xiaoAiDevicesProvider).isLoading(), 10000);
        // Checked again once the list has settled, since saving a choice could set off another
        // listing that picks differently.
        QCOMPARE(config().selectedDeviceId, expectedId);
    }

    void pollFollowsItsLease()
    {
        open();
        QVERIFY(account->signIn());
        // Waits for the stored configuration first, so that its loading does not disturb the
        // request counts below.
        awaitTask(container().read(xiaoAiConfigProvider.notifier())->whenLoaded());
        const auto status = container().read(xiaoAiStatusProvider.notifier());
        // Listening is what holds the poll, so the callback has nothing to do. The optional lets
        // the test drop the subscription at a chosen moment while the container lives on.
        std::optional<ProviderSubscription> lease =
            container().listen(xiaoAiStatusPollingProvider, [](const int*, const int&) {});
        QVERIFY(status->isPolling());
        // Counting starts from what has already been sent, so only new polls satisfy the wait:
        // with 1 recorded, it needs 4.
        const qsizetype start = server().requestsTo(kProxyStatus).size();
        QTRY_VERIFY_WITH_TIMEOUT(server().requestsTo(kProxyStatus).size() >= start + 3, 5000);

        // A save rebuilds the status; the page still holds the poll.
        awaitTask(container().read(xiaoAiConfigProvider.notifier())->setAutoPushEnabled(true));
        QVERIFY(status->isPolling());
        const qsizetype afterSave = server().requestsTo(kProxyStatus).size();
        QTRY_VERIFY_WITH_TIMEOUT(server().requestsTo(kProxyStatus).size() >= afterSave + 3, 5000);

        // A slow bridge: a tick is skipped while the last one waits.
        standin::Fault slow;
        // Each answer now takes about seven intervals of 100 ms, so ticks come due while a request
        // is still open.
        slow.delay = 700ms;
        server().setFault(QStringLiteral("GET"), kProxyStatus, slow);
        const qsizetype beforeSlow = server().requestsTo(kProxyStatus).size();
        // Lets two requests pass before timing starts, so that one already under way when the
        // fault was set does not shorten the measured span.
        QTRY_VERIFY_WITH_TIMEOUT(server().requestsTo(kProxyStatus).size() >= beforeSlow + 2, 5000);
        QElapsedTimer clock;
        clock.start();
        const qsizetype slowStart = server().requestsTo(kProxyStatus).size();
        QTRY_VERIFY_WITH_TIMEOUT(server().requestsTo(kProxyStatus).size() >= slowStart + 2, 5000);
        // Two reads came at least the slow answer's time apart.
        QVERIFY2(clock.elapsed() >= 600, qPrintable(QString::number(clock.elapsed())));
        server().clearFaults();

        lease.reset();
        QTRY_VERIFY(!status->isPolling());
    }

    void volumeShowsAtOnceAndFallsBack()
    {
        open();
        QVERIFY(account->signIn());
        QTRY_VERIFY_WITH_TIMEOUT(container().read(xiaoAiVolumeProvider).hasValue(), 10000);
        // The user's speaker chosen by the first speaker list.
        container().read(xiaoAiDevicesProvider);
        // setVolume needs a chosen speaker, and the final volume is looked up under this id.
        QTRY_COMPARE_WITH_TIMEOUT(config().selectedDeviceId, std::optional(QStringLiteral("xa-study")), 10000);
        const auto volume = container().read(xiaoAiVolumeProvider.notifier());
        // The task is kept and not awaited yet. A QCoro task runs at once up to its first
        // suspension, so the next line can look at the state before the bridge has answered.
        QCoro::Task<void> setting = volume->setVolume(120);
        // 120 is cut to 100 in the shown value as well as in the request sent.
        QCOMPARE(container().read(xiaoAiVolumeProvider).value()->value_or(-1), 100);
        awaitTask(std::move(setting));
        const QList<standin::RecordedRequest> sent = server().requestsTo(kProxyControl);
        QVERIFY(!sent.isEmpty());
        QCOMPARE(sentBody(sent.last()).value(QStringLiteral("volume")).toInt(), 100);
        QCOMPARE(server().xiaoAiBridge().volumes.value(QStringLiteral("xa-study")), 100);

        standin::Fault refused;
        refused.status = 500;
        refused.body = R"({"error":"busy"})";
        // Only control posts are refused. The other paths still answer, so the true volume can be
        // read back.
        server().setFault(QStringLiteral("POST"), kProxyControl, refused);
        bool failed = false;
        // awaitTask passes the task's exception on. Only the bridge's own type is caught, so
        // another kind of error would end the test as a failure.
        try {
            awaitTask(volume->setVolume(40));
        } catch (const XiaoAiBridgeException&) {
            failed = true;
        }
        QVERIFY(failed);
        // The bridge's own value again.
        QTRY_COMPARE_WITH_TIMEOUT(container().read(xiaoAiVolumeProvider).value() ? container().read(xiaoAiVolumeProvider).value()->value_or(-1) : -1,
                                  100, 10000);
    }

    void pushCurrentPlayerQueue_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("the music queue") << "music";
        QTest::newRow("audiobook chapters") << "book";
        QTest::newRow("nothing") << "none";
    }
    // All three sources go through the same call. The music row fills the real player, the book
    // row replaces the audiobook player, and the last row leaves both without content, so the push
    // has to fail.
    void pushCurrentPlayerQueue()
    {
        QFETCH(QString, source);
        std::vector<Override> more;
        // The replacement has to be ready before open(), because overrides are handed over when
        // the account is built.
        if (source == QLatin1String("book"))
            more.push_back(audiobookPlayerProvider.overrideWith(
                [] { return std::shared_ptr<AudiobookPlayerController>(std::make_shared<HeldAudiobookPlayer>(bookWithoutCurrentChapter())); }));
        open({}, std::move(more));
        if (source == QLatin1String("music")) {
            QVERIFY(account->start());
            // Starts at index 1, not 0, so the start_index check below shows that the player's
            // position was carried over.
            awaitTask(account->player()->setQueue(account->tracks, 1), 10s);
        } else {
            QVERIFY(account->signIn());
        }
        QString failure;
        try {
            awaitTask(container().read(xiaoAiActionsProvider)->pushCurrentPlayerQueue(QStringLiteral("xa-bedroom")), 10s);
        } catch (const XiaoAiBridgeException& error) {
            failure = error.toString();
        }
        const QList<standin::RecordedRequest> sent = server().requestsTo(kProxyQueue);
        if (source == QLatin1String("none")) {
            // The status is null because the empty queue is found before any request is made,
            // which the next check confirms.
            QCOMPARE(failure, QStringLiteral("XiaoAiBridgeException: 播放器队列为空 (status: null)"));
            QVERIFY(sent.isEmpty());
            return;
        }
        QCOMPARE(failure, QString());
        QCOMPARE(sent.size(), 1);
        const QJsonObject body = sentBody(sent.first());
        // The speaker comes from the argument; this test never chooses one in the configuration.
        QCOMPARE(body.value(QStringLiteral("device_id")).toString(), QStringLiteral("xa-bedroom"));
        const QJsonArray tracks = body.value(QStringLiteral("tracks")).toArray();
        if (source == QLatin1String("music")) {
            QCOMPARE(body.value(QStringLiteral("queue_name")).toString(), QStringLiteral("本地播放队列"));
            QCOMPARE(body.value(QStringLiteral("start_index")).toInt(), 1);
            QCOMPARE(tracks.size(), account->tracks.size());
            QCOMPARE(tracks.at(0).toObject().value(QStringLiteral("id")).toString(), account->tracks.at(0).id);
        } else {
            // The queue name joins a fixed prefix, the book's id and its title with colons.
            QCOMPARE(body.value(QStringLiteral("queue_name")).toString(), QStringLiteral("有声书:b1:长夜"));
            QCOMPARE(body.value(QStringLiteral("start_index")).toInt(), 0);
            QCOMPARE(tracks.size(), 2);
            const QJsonObject first = tracks.at(0).toObject();
            QCOMPARE(first.value(QStringLiteral("id")).toString(), QStringLiteral("bt0"));
            // Chapters have no artist or album of their own, so the narrator and the book's title
            // fill those fields.
            QCOMPARE(first.value(QStringLiteral("artist")).toString(), QStringLiteral("林"));
            QCOMPARE(first.value(QStringLiteral("album")).toString(), QStringLiteral("长夜"));
            QCOMPARE(first.value(QStringLiteral("duration_ms")).toInt(), 61000);
        }
    }

    // Auto-push follows the player to the chosen speaker, then to another
    // one; switching it off sends a forced stop; the log names the track and
    // the speaker but never the token.
    void autoPushFollowsThePlayer()
    {
        // Installed before the account is opened, so lines logged during start-up are searched for
        // the token too.
        previousHandler = qInstallMessageHandler(captureLine);
        // Turns on info messages for this category; a disabled category drops them before they
        // reach the handler, and the wait for the push line would time out.
        QLoggingCategory::setFilterRules(QStringLiteral("VeloruneDiag.info=true"));
        open({{QStringLiteral("xiaoai_bridge_auto_push_enabled"), true}}, {});
        // Stored before playback starts, so the first push can already carry it in its header.
        awaitTask(account->harness->secureStorage->write(QStringLiteral("xiaoai_bridge_token"), kSecretToken));
        QVERIFY(account->start());
        QTRY_VERIFY_WITH_TIMEOUT(!server().requestsTo(kProxyPlay).isEmpty(), 10000);
        const QJsonObject first = sentBody(server().requestsTo(kProxyPlay).first());
        QCOMPARE(first.value(QStringLiteral("track")).toObject().value(QStringLiteral("id")).toString(),
                 account->tracks.first().id);
        QCOMPARE(server().requestsTo(kProxyPlay).first().header(QStringLiteral("x-bridge-token")), kSecretToken);
        // Also makes sure that something was logged, so the token search at the end does not run
        // over an empty list.
        QTRY_VERIFY_WITH_TIMEOUT(capturedLines().filter(QStringLiteral("XiaoAi auto-pushed track: ")).size() >= 1, 10000);

        // Another speaker chosen gets the track.
        server().clearRequests();
        awaitTask(container().read(xiaoAiConfigProvider.notifier())->setSelectedDevice(QStringLiteral("xa-bedroom"),
                                                                                       QStringLiteral("卧室小爱")));
        QTRY_VERIFY_WITH_TIMEOUT(!server().requestsTo(kProxyPlay).isEmpty(), 10000);
        QCOMPARE(sentBody(server().requestsTo(kProxyPlay).last()).value(QStringLiteral("device_id")).toString(),
                 QStringLiteral("xa-bedroom"));

        // Off: a forced stop to that speaker.
        server().clearRequests();
        awaitTask(container().read(xiaoAiConfigProvider.notifier())->setAutoPushEnabled(false));
        QTRY_VERIFY_WITH_TIMEOUT(!server().requestsTo(kProxyControl).isEmpty(), 10000);
        // Auto-push is already off by now, so the stop gets through only because it is forced.
        const QJsonObject stop = sentBody(server().requestsTo(kProxyControl).last());
        QCOMPARE(stop.value(QStringLiteral("action")).toString(), QStringLiteral("stop"));
        QCOMPARE(stop.value(QStringLiteral("device_id")).toString(), QStringLiteral("xa-bedroom"));

        // The handler is global to the process. Restoring it before the loop also keeps new
        // messages from being added to the list while it is being walked.
        qInstallMessageHandler(previousHandler);
        QLoggingCategory::setFilterRules(QString());
        for (const QString& line : std::as_const(capturedLines()))
            QVERIFY2(!line.contains(kSecretToken), qPrintable(line));
    }

    void disabledOutputSendsOnlyForcedControls()
    {
        // Auto-push stays on, so the missing requests can only be put down to the output being
        // switched off.
        open({{QStringLiteral("xiaoai_bridge_auto_push_enabled"), true}, {QStringLiteral("xiaoai_bridge_enabled"), false}});
        QVERIFY(account->start());
        const auto coordinator = container().read(xiaoAiPlaybackCoordinatorProvider);
        awaitTask(coordinator->pushTrack(account->tracks.first()));
        // The last argument is the force flag. This pause is dropped, while the stop below, with
        // true, is sent.
        awaitTask(coordinator->control(XiaoAiControlAction::pause, false));
        QVERIFY(server().requestsTo(kProxyPlay).isEmpty());
        QVERIFY(server().requestsTo(kProxyControl).isEmpty());
        awaitTask(coordinator->control(XiaoAiControlAction::stop, true));
        // Exactly one request: the pause was discarded, not held back and sent along with the
        // stop.
        QCOMPARE(server().requestsTo(kProxyControl).size(), 1);
        // Nothing listed or polled for an output that is off.
        QVERIFY(server().requestsTo(QStringLiteral("/api/v1/xiaoai/devices")).isEmpty());
    }
};

// Adds the class to the test registry. The moc include after it is needed because a Q_OBJECT class
// is defined in this source file and not in a header.
VELORUNE_TEST_CLASS(XiaoAiControllersTest)
#include "xiaoai_controllers_test.moc"
