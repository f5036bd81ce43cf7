// The local output: its status reader, the client's requests against the
// stand-in's local output service over 127.0.0.1 (bodies in their order, a
// test sound without a body), and the status holder: a failed command
// refreshes nothing, a volume set while loading leaves it loading, and a
// late answer of an older refresh does not replace a newer status.

#include "features/output_devices/application/local_output.h"
#include "features/output_devices/data/output_device_clients.h"
#include "features/output_devices/domain/local_output_status.h"
#include "features/output_devices/domain/output_device_configs.h"
#include "features/tracks/domain/track.h"
#include "output_devices_fixture.h"
#include "support/app_harness.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

// Each path is used in two ways: as the key under which a fault is planted, and as the filter for
// counting what the service was asked.
const QString kOutputStatus = QStringLiteral("/api/v1/local-output/status");
const QString kOutputControl = QStringLiteral("/api/v1/local-output/control");
const QString kOutputPlay = QStringLiteral("/api/v1/local-output/play");

// Gives an absent value a text of its own, so one QString column can hold both cases. An empty
// string stays distinct from an absent one.
QString orNone(const std::optional<QString>& text)
{
    return text.value_or(QStringLiteral("<none>"));
}

// A status answer kept back for the given delay. With times at 1 only one request is caught and
// the next goes to the service itself. The tests pass 20 s and don't wait it out: clearing the
// faults releases the request, and the body given here is then not used.
standin::Fault heldStatus(QByteArray body, std::chrono::milliseconds delay)
{
    standin::Fault fault;
    fault.status = 200;
    fault.body = std::move(body);
    fault.delay = delay;
    fault.times = 1;
    return fault;
}

} // namespace

// Exercises the reader and the config writer on literal JSON alone, with no account or server.
class LocalOutputStatusTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives one answer and the four fields read from it. A field the answer says nothing
    // usable about is expected at its fallback: offline, volume 60, no state, no error. So a 60 in
    // a row means that no volume was accepted.
    void readsTheServiceAnswer_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("online");
        QTest::addColumn<int>("volume");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("error");

        // Without service_online, success counts as online only when no error stands beside it; a
        // null error is the same as none.
        QTest::newRow("success alone") << QByteArray(R"({"success": true})") << true << 60 << "<none>" << "<none>";
        QTest::newRow("success with an error") << QByteArray(R"({"success": true, "error": "no card"})") << false << 60
                                               << "<none>" << "no card";
        QTest::newRow("success with a null error") << QByteArray(R"({"success": true, "error": null})") << true << 60
                                                   << "<none>" << "<none>";
        // An explicit service_online outweighs the error, which is still kept for display: online
        // and "mixer busy" together.
        QTest::newRow("service_online with an error keeps it")
            << QByteArray(R"({"success": true, "error": "mixer busy", "service_online": true})") << true << 60
            << "<none>" << "mixer busy";
        QTest::newRow("service_online as text is not true")
            << QByteArray(R"({"service_online": "true"})") << false << 60 << "<none>" << "<none>";
        QTest::newRow("the playback's volume before the mixer's")
            << QByteArray(R"({"playback": {"volume": 30, "state": "playing"}, "mixer": {"volume": 70}})") << false << 30
            << "playing" << "<none>";
        QTest::newRow("the mixer's alone") << QByteArray(R"({"mixer": {"volume": 70}})") << false << 70 << "<none>"
                                          << "<none>";
        QTest::newRow("neither") << QByteArray(R"({"success": true, "playback": {}})") << true << 60 << "<none>" << "<none>";
        QTest::newRow("a volume as text is ignored") << QByteArray(R"({"playback": {"volume": "30"}})") << false << 60
                                                    << "<none>" << "<none>";
        // 44.9 becomes 44, not 45: the fraction is cut off, not rounded.
        QTest::newRow("a real volume is truncated") << QByteArray(R"({"mixer": {"volume": 44.9}})") << false << 44
                                                   << "<none>" << "<none>";
        // 1e300 is far outside int, where a plain C++ conversion from double is undefined, so the
        // reader has to limit it first. The expected value is the largest 32-bit int.
        QTest::newRow("a huge volume saturates") << QByteArray(R"({"mixer": {"volume": 1e300}})") << false << 2147483647
                                                << "<none>" << "<none>";
        // The volume 5 and the state inside the list must not be picked up; the volume falls
        // through to the mixer's 70, just as if playback were missing.
        QTest::newRow("playback as a list reads as absent")
            << QByteArray(R"({"success": true, "playback": [{"state": "playing", "volume": 5}], "mixer": {"volume": 70}})")
            << true << 70 << "<none>" << "<none>";
        QTest::newRow("a number as the state is its text") << QByteArray(R"({"playback": {"state": 3}})") << false << 60
                                                          << "3" << "<none>";
    }
    void readsTheServiceAnswer()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, online);
        QFETCH(int, volume);
        QFETCH(QString, state);
        QFETCH(QString, error);

        const LocalOutputStatus status = LocalOutputStatus::fromJson(QJsonDocument::fromJson(answer).object());
        QCOMPARE(status.serviceOnline, online);
        QCOMPARE(status.volume, volume);
        QCOMPARE(orNone(status.state), state);
        QCOMPARE(orNone(status.error), error);
    }

    // Covers the fields the table leaves out. A null album reads as absent, and "paused" is a
    // state but not playing.
    void readsTheCardTrackAndMixer()
    {
        const LocalOutputStatus status = LocalOutputStatus::fromJson(QJsonDocument::fromJson(R"({
            "sound_card": {"card": "hw:1"}, "mixer": {"muted": true},
            "playback": {"title": "Tides", "artist": "Mira", "album": null, "state": "paused"}})").object());
        QCOMPARE(orNone(status.card), QStringLiteral("hw:1"));
        QVERIFY(status.muted);
        QCOMPARE(orNone(status.title), QStringLiteral("Tides"));
        QCOMPARE(orNone(status.artist), QStringLiteral("Mira"));
        QCOMPARE(orNone(status.album), QStringLiteral("<none>"));
        QVERIFY(!status.isPlaying());
        // A section that is no object counts for nothing.
        const LocalOutputStatus odd = LocalOutputStatus::fromJson(
            QJsonDocument::fromJson(R"({"sound_card": "hw:1", "mixer": [true]})").object());
        QCOMPARE(odd.card, std::nullopt);
        QVERIFY(!odd.muted);
    }

    void configWritesItsFieldsInOrder()
    {
        // Compared as bytes because the order of the keys is part of the check. Parsing it into a
        // QJsonObject would lose that, since Qt keeps an object's keys sorted.
        QCOMPARE(LocalOutputConfig().copyWith(true).toJson(),
                 QByteArray(R"({"enabled":true,"auto_push_enabled":true,"volume":60})"));
    }
};

class LocalOutputClientTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlayingAccount> account;

    ProviderContainer& container() { return account->container(); }
    standin::StandinServer& service() { return *account->server; }
    std::shared_ptr<LocalOutputClient> client() { return container().read(localOutputClientProvider); }
    std::shared_ptr<LocalOutputNotifier> holder() { return container().read(localOutputProvider.notifier()); }
    // Reads the provider as it stands, without waiting, so a test can see it still loading;
    // firstStatus waits for the loaded value instead.
    AsyncValue<LocalOutputStatus> held() { return container().read(localOutputProvider); }

    LocalOutputStatus firstStatus() { return awaitTask(container().read(localOutputProvider.future())); }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so request counts start
    // afresh and no fault carries over.
    void init()
    {
        account = std::make_unique<PlayingAccount>();
        QVERIFY(account->signIn());
    }

    // Runs after a failed test too. Clearing the faults releases an answer still held back before
    // the account goes. The server is checked because oddAnswersReadOffline destroys it, and
    // service() would dereference a null pointer.
    void cleanup()
    {
        if (account && account->server)
            service().clearFaults();
        account.reset();
    }

    // The command column picks the client call to make, and is not always the action sent: "play
    // bare" and "test" are only keys for the choice below.
    void commandBodies_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("seek") << "seek" << kOutputControl << QByteArray(R"({"action":"seek","position":83.5})");
        QTest::newRow("control without position") << "pause" << kOutputControl << QByteArray(R"({"action":"pause"})");
        QTest::newRow("any action as it is") << "previous" << kOutputControl << QByteArray(R"({"action":"previous"})");
        // 150 here and -5 in the next row lie outside a percentage on purpose: the client must
        // pass both on without clamping them.
        QTest::newRow("play: volume unchanged")
            << "play" << kOutputPlay
            << QByteArray(R"({"track_id":"t1","title":"Tides","artist":"Mira","album":"Sea","volume":150})");
        QTest::newRow("play without artist and album")
            << "play bare" << kOutputPlay << QByteArray(R"({"track_id":"t9","title":"Bare","volume":-5})");
        QTest::newRow("volume") << "volume" << "/api/v1/local-output/volume" << QByteArray(R"({"volume":35})");
        QTest::newRow("test sound: no body") << "test" << "/api/v1/local-output/test-play" << QByteArray();
    }
    void commandBodies()
    {
        QFETCH(QString, command);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        // The service itself would refuse odd volumes; the client sends them.
        service().setFault(QStringLiteral("POST"), kOutputPlay, standin::Fault{.status = 200, .body = "{}"});
        // Only the play path has a canned answer; control, volume and test requests are handled by
        // the service itself, starting from this state.
        service().setLocalOutput({.trackId = QStringLiteral("t0")});

        // For "play bare" artist and album stay unset, and the expected body then lacks both keys
        // instead of carrying empty ones.
        Track track;
        track.id = command == QStringLiteral("play") ? QStringLiteral("t1") : QStringLiteral("t9");
        track.title = command == QStringLiteral("play") ? QStringLiteral("Tides") : QStringLiteral("Bare");
        if (command == QStringLiteral("play")) {
            track.artist = QStringLiteral("Mira");
            track.album = QStringLiteral("Sea");
        }
        // The order matters: the prefix test catches both "play" and "play bare", and the exact
        // comparison then chooses 150 or -5. What matches no branch, such as "pause" or
        // "previous", is sent as a control action word for word.
        if (command == QStringLiteral("seek"))
            awaitTask(client()->seek(83.5));
        else if (command.startsWith(QStringLiteral("play")))
            awaitTask(client()->playTrack(track, command == QStringLiteral("play") ? 150 : -5));
        else if (command == QStringLiteral("volume"))
            awaitTask(client()->setVolume(35));
        else if (command == QStringLiteral("test"))
            awaitTask(client()->testPlay());
        else
            awaitTask(client()->control(command));

        // Filtered by the row's path, so a command sent to the wrong address shows up as a count
        // of 0.
        const QList<standin::RecordedRequest> sent = service().requestsTo(path);
        QCOMPARE(sent.size(), qsizetype(1));
        QCOMPARE(sent.first().method, QStringLiteral("POST"));
        QCOMPARE(sent.first().body, body);
        if (command == QStringLiteral("test"))
            QCOMPARE(service().localOutput().testPlays, 1);
    }

    void statusAsTheServiceTellsIt_data()
    {
        QTest::addColumn<bool>("online");
        QTest::newRow("online") << true;
        QTest::newRow("offline") << false;
    }
    void statusAsTheServiceTellsIt()
    {
        QFETCH(bool, online);
        // Card and volume are set in both rows. Offline, neither may come through: the card is
        // absent, the volume is the fallback 60 instead of 33, and an error is given.
        service().setLocalOutput({.online = online, .card = QStringLiteral("hw:2"), .volume = 33});
        const LocalOutputStatus status = awaitTask(client()->getStatus());
        QCOMPARE(status.serviceOnline, online);
        QCOMPARE(orNone(status.card), online ? QStringLiteral("hw:2") : QStringLiteral("<none>"));
        QCOMPARE(status.volume, online ? 33 : 60);
        QCOMPARE(status.error.has_value(), !online);
    }

    void oddAnswersReadOffline()
    {
        // A valid JSON answer that is a list, not an object, must equal the plain offline status
        // and not raise an error.
        service().setFault(QStringLiteral("GET"), kOutputStatus, standin::Fault{.status = 200, .body = "[1, 2]", .times = 1});
        QCOMPARE(awaitTask(client()->getStatus()), LocalOutputStatus::offline());

        // A refused connection: offline, with the failure's text.
        const std::shared_ptr<LocalOutputClient> stranded = client();
        // Only the server goes; the account and its container live on, so the client still has
        // everything it needs except someone to answer.
        account->server.reset();
        const LocalOutputStatus status = awaitTask(stranded->getStatus());
        QVERIFY(!status.serviceOnline);
        QVERIFY(status.error.has_value());
        QVERIFY2(!status.error->isEmpty(), qPrintable(*status.error));
        // The failure's text may be shown to the user, so the access_token parameter of a request
        // must not appear in it.
        QVERIFY2(!status.error->contains(QStringLiteral("access_token")), qPrintable(*status.error));
    }

    // The held volume is 40 and the service is moved to 10 behind the app's back. A refresh after
    // the failed command would therefore show twice: one more status request, and 10 in place of
    // 40.
    void aFailedCommandRefreshesNothing()
    {
        service().setLocalOutput({.volume = 40});
        QCOMPARE(firstStatus().volume, 40);
        const qsizetype asked = service().requestsTo(kOutputStatus).size();
        service().setFault(QStringLiteral("POST"), kOutputControl,
                           standin::Fault{.status = 502, .body = R"({"error": "service down"})"});
        service().setLocalOutput({.volume = 10});

        // awaitTask rethrows what the task threw, so the flag proves that the holder passes the
        // failure on to its caller.
        bool failed = false;
        try {
            awaitTask(holder()->control(QStringLiteral("next")));
        } catch (const std::exception&) {
            failed = true;
        }
        QVERIFY(failed);
        QCOMPARE(service().requestsTo(kOutputStatus).size(), asked);
        QCOMPARE(held().requireValue().volume, 40);

        // One that goes through is followed by a refresh.
        service().clearFaults();
        awaitTask(holder()->control(QStringLiteral("next")));
        QCOMPARE(held().requireValue().volume, 10);
        QCOMPARE(service().localOutput().lastAction, QStringLiteral("next"));
    }

    void volumeWhileLoadingStaysLoading()
    {
        // Planted before the provider is first read, so that the initial load is the request held
        // back.
        service().setFault(QStringLiteral("GET"), kOutputStatus, heldStatus(R"({"success": true})", 20s));
        QVERIFY(held().isLoading());
        awaitTask(holder()->setVolume(35));
        QCOMPARE(service().localOutput().volume, 35);
        // The service has taken the 35, but with no status to change the holder must not make one
        // up: it stays loading, without a value.
        QVERIFY(held().isLoading());
        QVERIFY(!held().hasValue());
        // Released, the held request is answered by the service itself.
        service().clearFaults();
        // This 35 comes from the service. The canned body names no volume and would have read as
        // 60.
        QCOMPARE(firstStatus().volume, 35);

        // A held status takes the volume at once, without asking again.
        const qsizetype asked = service().requestsTo(kOutputStatus).size();
        // The service and the held status both change, yet the count of status requests stays the
        // same: the new volume is put into the held status directly.
        awaitTask(holder()->setVolume(22));
        QCOMPARE(held().requireValue().volume, 22);
        QCOMPARE(service().requestsTo(kOutputStatus).size(), asked);
    }

    void anOlderRefreshArrivingLateIsDropped()
    {
        service().setLocalOutput({.card = QStringLiteral("first")});
        QCOMPARE(orNone(firstStatus().card), QStringLiteral("first"));

        service().setFault(QStringLiteral("GET"), kOutputStatus,
                           heldStatus(R"({"success": true, "sound_card": {"card": "older"}})", 20s));
        // The older request must be on record before the newer refresh starts. Otherwise the newer
        // one could use up the single fault and be held in its place.
        const qsizetype asked = service().requestsTo(kOutputStatus).size();
        QCoro::Task<void> older = holder()->refresh();
        QTRY_COMPARE_WITH_TIMEOUT(service().requestsTo(kOutputStatus).size(), asked + 1, 5000);
        // The previous status stays while it runs.
        QVERIFY(held().isLoading());
        QCOMPARE(orNone(held().value()->card), QStringLiteral("first"));

        service().setLocalOutput({.card = QStringLiteral("newer")});
        // The fault is spent, so this second refresh is answered at once and overtakes the first.
        awaitTask(holder()->refresh());
        QCOMPARE(orNone(held().requireValue().card), QStringLiteral("newer"));

        // Whatever the older request brings back now comes too late.
        service().setLocalOutput({.card = QStringLiteral("stale")});
        // Releases the older request, which now brings back "stale". Its task still completes
        // normally, but the answer is dropped and the state does not return to loading.
        service().clearFaults();
        awaitTask(older);
        QCOMPARE(orNone(held().requireValue().card), QStringLiteral("newer"));
        QVERIFY(!held().isLoading());
    }
};

// The local output's two switches: read at the start, written in order,
// saves one after another, and a switch set to its value writing nothing.
class LocalOutputSettingsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<AppHarness> harness;

    std::shared_ptr<LocalOutputConfigNotifier> settings()
    {
        return harness->container.read(localOutputConfigProvider.notifier());
    }
    LocalOutputConfig current() { return harness->container.read(localOutputConfigProvider); }
    // Keeps only the keys of these two switches, in the order they were written, so other settings
    // saved by the app do not disturb the comparison.
    QStringList outputWrites() const
    {
        return harness->preferences->persistedKeys().filter(QRegularExpression(QStringLiteral("^local_output_")));
    }

    // Reading the config once here builds it from the stored values before a test changes
    // anything.
    void open(PreferenceMap stored = {})
    {
        harness = std::make_unique<AppHarness>(AppHarnessOptions{.preferences = std::move(stored)});
        current();
    }

private Q_SLOTS:
    void cleanup() { harness.reset(); }

    void storedFlagsReadAndWrittenInOrder()
    {
        open({{QStringLiteral("local_output_enabled"), false}});
        QVERIFY(!current().enabled);
        awaitTask(settings()->setAutoPushEnabled(true));
        // Changing one switch saves both, the enabled flag first, and that flag keeps its stored
        // false.
        QCOMPARE(outputWrites(), (QStringList{"local_output_enabled", "local_output_auto_push_enabled"}));
        const PreferenceMap stored = harness->preferences->storedValues();
        QVERIFY(stored.value(QStringLiteral("local_output_enabled")) == PreferenceValue(false));
        QVERIFY(stored.value(QStringLiteral("local_output_auto_push_enabled")) == PreferenceValue(true));
        QVERIFY(current().autoPushEnabled);
        // Auto-push is on, yet not active, because the output itself is switched off: both flags
        // are needed.
        QVERIFY(!current().isAutoPushActive());
    }

    // On and off again while the first is still being written: the last
    // change stands, stored and held.
    void overlappingSavesKeepTheLast()
    {
        open();
        // The delay keeps the first save unfinished when the second is asked for; both are started
        // before either is awaited. The held value and the stored one are checked separately,
        // since saves finishing out of order could leave true stored while false is held.
        harness->preferences->setWriteDelay(20ms);
        auto on = settings()->setAutoPushEnabled(true);
        auto off = settings()->setAutoPushEnabled(false);
        awaitTask(on);
        awaitTask(off);
        QVERIFY(!current().autoPushEnabled);
        QVERIFY(harness->preferences->storedValues().value(QStringLiteral("local_output_auto_push_enabled"))
                == PreferenceValue(false));
    }

    void unchangedSwitchWritesNothing()
    {
        // The starting value is put in the store directly and does not count as a write, so an
        // empty list means the call saved nothing.
        open({{QStringLiteral("local_output_auto_push_enabled"), true}});
        awaitTask(settings()->setAutoPushEnabled(true));
        QVERIFY(outputWrites().isEmpty());
    }
};

// The moc include after the registrations is needed because these Q_OBJECT classes are defined in
// a .cpp file, not in a header.
VELORUNE_TEST_CLASS(LocalOutputStatusTest)
VELORUNE_TEST_CLASS(LocalOutputSettingsTest)
VELORUNE_TEST_CLASS(LocalOutputClientTest)
#include "local_output_test.moc"
