// The AirPlay client against the stand-in's AirPlay bridge over 127.0.0.1:
// the bodies it sends (in their order), the status query, the failures'
// texts, and a refusal by the bridge that leaves the user signed in.

#include "core/network/http/http_exception.h"
#include "features/auth/application/auth_controller.h"
#include "features/output_devices/data/output_device_clients.h"
#include "features/tracks/domain/track.h"
#include "output_devices_fixture.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// Drives the AirPlay client the way the app does, through its provider, and checks both what the
// caller gets back and what the server recorded. Before a test, init() signs an account in at a
// new server that knows two receivers. Commands run through failureOf(), which turns an
// AirPlayException into its text, so an empty string means success. Status and device queries are
// awaited directly, because most of their failures come back as ordinary values. Faults set on a
// method and path replace the bridge's answer for the rest of that test.
const QString kBridgePlay = QStringLiteral("/api/v1/airplay/play");
const QString kBridgeStatus = QStringLiteral("/api/v1/airplay/status");
const QString kBridgeDevices = QStringLiteral("/api/v1/airplay/devices");
// Blanks, a '#' and Chinese characters all need percent-encoding in a query. A bare '#' would
// begin the URL's fragment and cut the id short.
const QString kLivingRoom = QStringLiteral("客厅 HomePod #2");

// Builds the answer that setFault() hands out in place of the bridge's own. The type defaults to
// JSON, so just the rows with a plain-text body pass another one.
standin::Fault bridgeAnswer(int status, QByteArray body, QByteArray contentType = "application/json")
{
    standin::Fault fault;
    fault.status = status;
    fault.body = std::move(body);
    fault.contentType = std::move(contentType);
    return fault;
}

// With full set to false, the artist, album and duration stay unset, which is what the "play bare"
// row needs to show those keys missing from the body. The 200 seconds of the full track appear
// there as 200000 ms.
Track bridgeTrack(bool full)
{
    Track track;
    track.id = full ? QStringLiteral("t1") : QStringLiteral("t9");
    track.title = full ? QStringLiteral("Tides") : QStringLiteral("Bare");
    if (full) {
        track.artist = QStringLiteral("Mira");
        track.album = QStringLiteral("Sea");
        track.durationSeconds = 200;
    }
    return track;
}

} // namespace

class AirPlayClientTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlayingAccount> account;

    // Read from the container at each call, so it needs the account that init() makes.
    std::shared_ptr<AirPlayClient> client() { return account->container().read(airPlayClientProvider); }
    standin::StandinServer& bridge() { return *account->server; }

    // The command's failure text; empty when it went through.
    QString failureOf(QCoro::Task<void> command)
    {
        // Only AirPlayException becomes text. Another exception type leaves this method and
        // reaches the test, so it can't be mistaken for a command's ordinary failure.
        try {
            awaitTask(command);
        } catch (const AirPlayException& error) {
            return error.toString();
        }
        return {};
    }

private Q_SLOTS:
    void init()
    {
        // QTest calls init() before each data row as well, so faults and recorded requests of one
        // row never reach the next.
        account = std::make_unique<PlayingAccount>();
        bridge().setAirPlayReceivers({{.id = QStringLiteral("r1"), .name = QStringLiteral("Kitchen")},
                                      {.id = kLivingRoom, .name = QStringLiteral("Living room")}});
        QVERIFY(account->signIn());
    }

    void cleanup() { account.reset(); }

    void commandBodies_data()
    {
        // Bodies are compared byte for byte, so the order of the keys matters as much as their
        // values. The "play" row is sent with volume 130 and expects 100.
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("play") << "play" << kBridgePlay
                              << QByteArray(R"({"device_id":"r1","track_id":"t1","title":"Tides","artist":"Mira",)"
                                            R"("album":"Sea","duration_ms":200000,"start_position_ms":0,"volume":100})");
        // Unset fields are left out of the body altogether, not sent as null. The volume passed
        // for this row is -3 and arrives as 0.
        QTest::newRow("play without artist, album and duration")
            << "play bare" << kBridgePlay
            << QByteArray(R"({"device_id":"r1","track_id":"t9","title":"Bare","start_position_ms":0,"volume":0})");
        QTest::newRow("stop") << "stop" << "/api/v1/airplay/control" << QByteArray(R"({"device_id":"r1","action":"stop"})");
        QTest::newRow("pause") << "pause" << "/api/v1/airplay/control"
                               << QByteArray(R"({"device_id":"r1","action":"pause"})");
        QTest::newRow("resume") << "resume" << "/api/v1/airplay/control"
                                << QByteArray(R"({"device_id":"r1","action":"resume"})");
        // A negative position is raised to the start: -500 is sent as position_ms 0.
        QTest::newRow("seek before the start") << "seek -500" << "/api/v1/airplay/control"
                                               << QByteArray(R"({"device_id":"r1","action":"seek","position_ms":0})");
        QTest::newRow("volume above 100") << "volume 130" << "/api/v1/airplay/volume"
                                          << QByteArray(R"({"device_id":"r1","volume":100})");
    }
    void commandBodies()
    {
        QFETCH(QString, command);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        const QString device = QStringLiteral("r1");
        // The control and volume commands are given while r1 already plays something. The request
        // that started it is then cleared, leaving the command under test alone in the record.
        // "play" and "play bare" both match the prefix, "pause" does not.
        if (!command.startsWith(QLatin1String("play"))) {
            QCOMPARE(failureOf(client()->playTrack(device, bridgeTrack(true), 50)), QString());
            bridge().clearRequests();
        }
        // Only the chosen branch is evaluated, so one command is sent. The last branch takes any
        // name not listed above it, so a new row without its own branch would be sent as
        // setVolume.
        QCoro::Task<void> sending = command == QLatin1String("play")        ? client()->playTrack(device, bridgeTrack(true), 130)
                                    : command == QLatin1String("play bare") ? client()->playTrack(device, bridgeTrack(false), -3)
                                    : command == QLatin1String("stop")      ? client()->stop(device)
                                    : command == QLatin1String("pause")     ? client()->pause(device)
                                    : command == QLatin1String("resume")    ? client()->resume(device)
                                    : command == QLatin1String("seek -500") ? client()->seek(device, -500)
                                                                            : client()->setVolume(device, 130);
        // A QCoro task can be moved but not copied, hence the move into failureOf().
        QCOMPARE(failureOf(std::move(sending)), QString());
        const QList<standin::RecordedRequest> sent = bridge().requestsTo(path);
        // Checked before first() is used: a failing QCOMPARE returns from the test, so the list is
        // never read while empty.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().body, body);
        QCOMPARE(sent.first().header(QStringLiteral("content-type")), QStringLiteral("application/json"));
        // The signed-in user's authorisation goes with it.
        QVERIFY(!sent.first().bearerToken().isEmpty());
    }

    // The receiver's id reaches the bridge whole, however it is written;
    // no id asks for the bridge's own choice.
    void statusOfOneReceiver_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("state");
        // The test starts playback on kLivingRoom, so asking for that id finds it playing, while
        // r1, which was given nothing, is stopped.
        QTest::newRow("blanks, symbols and Chinese") << kLivingRoom << "playing";
        QTest::newRow("another receiver") << "r1" << "stopped";
        QTest::newRow("no id: the last played") << "" << "playing";
    }
    void statusOfOneReceiver()
    {
        QFETCH(QString, device);
        QFETCH(QString, state);
        QCOMPARE(failureOf(client()->playTrack(kLivingRoom, bridgeTrack(true), 55)), QString());
        // The server's playback clock is moved by hand, which makes the position below exactly
        // 1500 ms instead of depending on how long the test takes.
        bridge().advanceAirPlayClock(std::chrono::milliseconds(1500));

        const AirPlayPlaybackStatus status = awaitTask(client()->getStatus(device));
        QCOMPARE(status.state, state);
        const QList<standin::RecordedRequest> asked = bridge().requestsTo(kBridgeStatus);
        QCOMPARE(asked.size(), 1);
        // For an empty id the parameter is left out entirely; a device_id with an empty value
        // would fail here.
        if (device.isEmpty()) {
            QVERIFY(asked.first().query.isEmpty());
        } else {
            // The outer parentheses keep the commas inside the braces from being read as separate
            // macro arguments.
            QCOMPARE(asked.first().query, (QList<QPair<QString, QString>>{{QStringLiteral("device_id"), device}}));
        }
        // The details belong to the receiver that was started, so the stopped row checks only its
        // state and query.
        if (state == QLatin1String("playing")) {
            QCOMPARE(status.deviceId, std::optional(kLivingRoom));
            QCOMPARE(status.trackId, std::optional(QStringLiteral("t1")));
            QCOMPARE(status.positionMs, 1500);
            QCOMPARE(status.durationMs, 200000);
            QCOMPARE(status.volume, 55);
        }
    }

    void failureTexts_data()
    {
        QTest::addColumn<standin::Fault>("fault");
        QTest::addColumn<QString>("text");
        // The text is the exception's name, the message found and the HTTP status. When the body
        // yields no message, a general sentence that itself names the status takes its place,
        // which is why 409 appears twice in some rows.
        QTest::newRow("the bridge's error") << bridgeAnswer(409, R"({"error":"device busy"})")
                                            << "AirPlayException: device busy (status: 409)";
        QTest::newRow("an empty body") << bridgeAnswer(409, "")
                                       << "AirPlayException: The server answered with status 409. (status: 409)";
        // A blank error still counts as present, so "queue full" is not used and the general
        // sentence appears. Only a null error, as in the next row, lets the message through.
        QTest::newRow("a blank error hides the message")
            << bridgeAnswer(409, R"({"error":"  ","message":"queue full"})")
            << "AirPlayException: The server answered with status 409. (status: 409)";
        QTest::newRow("the message when the error is null") << bridgeAnswer(503, R"({"error":null,"message":"bridge down"})")
                                                            << "AirPlayException: bridge down (status: 503)";
        // A value that isn't a string is turned into text, so 42 is shown as it stands.
        QTest::newRow("a number as error") << bridgeAnswer(400, R"({"error":42})") << "AirPlayException: 42 (status: 400)";
        QTest::newRow("a text body") << bridgeAnswer(409, "device busy", "text/plain")
                                     << "AirPlayException: The server answered with status 409. (status: 409)";
        // With the connection dropped there is no HTTP status at all, and the text says null in
        // its place.
        standin::Fault dropped;
        dropped.dropConnection = true;
        QTest::newRow("no answer at all") << dropped << "AirPlayException: Could not connect to the server. (status: null)";
    }
    void failureTexts()
    {
        QFETCH(standin::Fault, fault);
        QFETCH(QString, text);
        // The fault covers only POST on the play path, and is set after init() has signed in.
        bridge().setFault(QStringLiteral("POST"), kBridgePlay, fault);
        QCOMPARE(failureOf(client()->playTrack(QStringLiteral("r1"), bridgeTrack(true), 60)), text);
    }

    // Without any message of its own, the operation's own text.
    void failureWithoutAnyMessage()
    {
        // Called directly with no status, a null JSON value and an empty message, so only the
        // fourth argument is left to supply the text.
        QCOMPARE(airplay::commandFailure(std::nullopt, QJsonValue(), QString(), QStringLiteral("投送失败")).toString(),
                 QStringLiteral("AirPlayException: 投送失败 (status: null)"));
    }

    void statusWhenTheBridgeFails_data()
    {
        // In these three cases getStatus() returns a value and does not throw. A 401 is the
        // exception to this and has its own test below.
        QTest::addColumn<standin::Fault>("fault");
        QTest::newRow("server error") << bridgeAnswer(502, R"({"error":"bridge offline"})");
        QTest::newRow("forbidden") << bridgeAnswer(403, "{}");
        standin::Fault dropped;
        dropped.dropConnection = true;
        QTest::newRow("no answer") << dropped;
    }
    void statusWhenTheBridgeFails()
    {
        QFETCH(standin::Fault, fault);
        bridge().setFault(QStringLiteral("GET"), kBridgeStatus, fault);
        const AirPlayPlaybackStatus status = awaitTask(client()->getStatus(QStringLiteral("r1")));
        QCOMPARE(status.state, QStringLiteral("offline"));
        QCOMPARE(status.volume, 0);
        // The bridge's "bridge offline" text is not carried into the status: its error stays
        // unset.
        QVERIFY(!status.title && !status.error);
    }

    // The bridge's 401 reaches the caller, and the session stays: the
    // server itself still takes it.
    void refusedStatusLeavesTheUserSignedIn()
    {
        bridge().setFault(QStringLiteral("GET"), kBridgeStatus, bridgeAnswer(401, R"({"error":"bridge token"})"));
        // Stays empty if nothing is thrown, so the comparison with 401 also fails when the refusal
        // is swallowed.
        std::optional<int> status;
        try {
            awaitTask(client()->getStatus(QStringLiteral("r1")));
        } catch (const HttpException& error) {
            status = error.status();
        }
        QCOMPARE(status, std::optional(401));
        const AsyncValue<AuthState> auth = account->container().read(authControllerProvider);
        QVERIFY(auth.value() && auth.value()->session);
        // The next request still carries the session, and the server takes it.
        bridge().clearFaults();
        // Clearing the record makes first() below the request sent after the refusal, not an
        // earlier one.
        bridge().clearRequests();
        QCOMPARE(awaitTask(client()->getDevices()).size(), 2);
        QVERIFY(!bridge().requestsTo(kBridgeDevices).first().bearerToken().isEmpty());
    }

    void deviceListShapes_data()
    {
        QTest::addColumn<standin::Fault>("answer");
        QTest::addColumn<QStringList>("ids");
        // Entries without a usable id are skipped: one lacks it, one has it empty and one is not
        // an object. The numeric id is kept as text, so five entries give "a" and "7".
        QTest::newRow("a list") << bridgeAnswer(200, R"([{"id":"a"},{"name":"no id"},{"id":""},{"id":7},"x"])")
                                << QStringList{"a", "7"};
        QTest::newRow("an object with a list") << bridgeAnswer(200, R"({"devices":[{"id":"b","port":"7000"}]})")
                                               << QStringList{"b"};
        QTest::newRow("devices that are no list") << bridgeAnswer(200, R"({"devices":{"id":"c"}})") << QStringList();
        // Unlike a command, the list reports a failing bridge as no receivers, without an
        // exception.
        QTest::newRow("a failure") << bridgeAnswer(500, R"({"error":"down"})") << QStringList();
        QTest::newRow("a text") << bridgeAnswer(200, "receivers", "text/plain") << QStringList();
    }
    void deviceListShapes()
    {
        QFETCH(standin::Fault, answer);
        QFETCH(QStringList, ids);
        bridge().setFault(QStringLiteral("GET"), kBridgeDevices, answer);
        QStringList listed;
        // Passing true asks for a fresh list, which is sent as refresh=1 and checked below for the
        // failing answers too.
        for (const AirPlayDevice& device : awaitTask(client()->getDevices(true)))
            listed.append(device.id);
        QCOMPARE(listed, ids);
        QCOMPARE(bridge().requestsTo(kBridgeDevices).first().queryValue(QStringLiteral("refresh")), QStringLiteral("1"));
    }
};

VELORUNE_TEST_CLASS(AirPlayClientTest)
#include "airplay_client_test.moc"
