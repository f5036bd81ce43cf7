// The XiaoAi and local output coordinators against the stand-in server's
// endpoints (AirPlay's are in the AirPlay tests):
// they act only while their output follows the players (a control also when
// forced), send what the services expect, and keep every failure to
// themselves.

#include "core/diagnostics/diag_log.h"
#include "output_devices_fixture.h"
#include "features/output_devices/application/local_output.h"
#include "features/tracks/domain/track.h"
#include "support/await_task.h"
#include "support/low_port_standin.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

const QString kLocalPlay = QStringLiteral("/api/v1/local-output/play");
const QString kLocalControl = QStringLiteral("/api/v1/local-output/control");
const QString kLocalStatus = QStringLiteral("/api/v1/local-output/status");
const QString kXiaoAiPlay = QStringLiteral("/api/v1/xiaoai/play");
const QString kXiaoAiControl = QStringLiteral("/api/v1/xiaoai/control");

// A fault is simply a canned reply, so one with status 200 makes an endpoint succeed and one with
// 502 or 503 makes it fail.
standin::Fault answer(int status, QByteArray body = "{}")
{
    standin::Fault fault;
    fault.status = status;
    fault.body = std::move(body);
    return fault;
}

// The duration is set although no expected body below contains it: bodies are compared whole, so a
// coordinator that began to send it would fail the push rows.
Track song()
{
    Track track;
    track.id = QStringLiteral("t1");
    track.title = QStringLiteral("Tides");
    track.artist = QStringLiteral("Mira");
    track.durationSeconds = 200;
    return track;
}

// The stored settings of one output: following or not, enabled or not.
PreferenceMap outputSettings(const QString& output, bool following, bool enabled = true)
{
    // Every name other than "xiaoai" ends at the local output's keys below, so there is no
    // separate case for AirPlay. The two switches are stored apart because an output acts unforced
    // only with both on.
    if (output == QStringLiteral("xiaoai"))
        return {{QStringLiteral("xiaoai_bridge_auto_push_enabled"), following},
                {QStringLiteral("xiaoai_bridge_enabled"), enabled}};
    return {{QStringLiteral("local_output_auto_push_enabled"), following},
            {QStringLiteral("local_output_enabled"), enabled}};
}

// Comparing parsed objects makes key order and spacing irrelevant. A body that is no JSON object
// becomes an empty object, which equals none of the expected ones.
QJsonObject bodyOf(const standin::RecordedRequest& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

} // namespace

class OutputDeviceCoordinatorTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<AppHarness> harness;

    void open(PreferenceMap settings)
    {
        AppHarnessOptions options;
        options.serverBaseUrl = server->baseUrl();
        options.preferences = std::move(settings);
        harness = std::make_unique<AppHarness>(std::move(options));
        harness->config();
    }

    // "push", "seek", or a control action ("force " before it forces it).
    QCoro::Task<void> perform(const QString& output, const QString& call)
    {
        // The coordinator's task is handed back without being awaited here, so the caller has to
        // pass it to awaitTask before it looks at the server's requests.
        ProviderContainer& container = harness->container;
        // "force " is six characters long, so "force stop" leaves the action "stop" with force
        // set, while a plain "stop" passes through whole and unforced.
        const bool force = call.startsWith(QStringLiteral("force "));
        const QString action = force ? call.mid(6) : call;
        if (output == QStringLiteral("xiaoai")) {
            const auto coordinator = container.read(xiaoAiPlaybackCoordinatorProvider);
            if (call == QStringLiteral("push"))
                return coordinator->pushTrack(song());
            // XiaoAi takes an enum instead of text, and only two of its values are reachable here:
            // a row with another word, such as "pause" or "seek", would send play.
            return coordinator->control(action == QStringLiteral("stop") ? XiaoAiControlAction::stop
                                                                          : XiaoAiControlAction::play,
                                        force);
        }
        const auto coordinator = container.read(localOutputPlaybackCoordinatorProvider);
        if (call == QStringLiteral("push"))
            return coordinator->pushTrack(song());
        // The position is fixed and has to match the 83.5 in the seek row's expected body; change
        // both together.
        if (call == QStringLiteral("seek"))
            return coordinator->seek(83.5);
        // The local output takes the action as text, which is what lets the "next" row check that
        // a word is passed on unchanged.
        return coordinator->control(action, force);
    }

private Q_SLOTS:
    // Qt Test runs this before every data row. The POST endpoints succeed by default, and a test
    // that needs a failure sets another reply for the same path later. The status endpoint gets no
    // reply here because the volume test sets its own.
    void init()
    {
        server = startLowPortStandin();
        for (const QString& path : {kLocalPlay, kLocalControl, kXiaoAiPlay, kXiaoAiControl})
            server->setFault(QStringLiteral("POST"), path, answer(200));
    }

    void cleanup()
    {
        // The app goes first, while the server whose address it was given still exists.
        harness.reset();
        server.reset();
    }

    void actsOnlyWhileFollowing_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("following");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("path");
        // An empty body means that no request may arrive at the path; otherwise it is the JSON of
        // the one request expected there.
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("local output: push while not following") << "local" << false << true << "push" << kLocalPlay << QByteArray();
        QTest::newRow("local output: seek while not following") << "local" << false << true << "seek" << kLocalControl << QByteArray();
        QTest::newRow("local output: seek") << "local" << true << true << "seek" << kLocalControl
                                            << QByteArray(R"({"action": "seek", "position": 83.5})");
        // Force gets past the following check: the same settings let the unforced seek above send
        // nothing, yet this stop goes out.
        QTest::newRow("local output: forced stop while not following")
            << "local" << false << true << "force stop" << kLocalControl << QByteArray(R"({"action": "stop"})");
        QTest::newRow("local output: any action as it is")
            << "local" << true << true << "next" << kLocalControl << QByteArray(R"({"action": "next"})");
        // Auto-push is on here and only the output itself is off, so this row fails if the
        // coordinator looks at the auto-push switch alone.
        QTest::newRow("local output: disabled, not forced") << "local" << true << false << "pause" << kLocalControl << QByteArray();
        // XiaoAi nests the song under "track" with the key "id", unlike the local output, whose
        // push is flat and uses "track_id".
        QTest::newRow("XiaoAi: push") << "xiaoai" << true << true << "push" << kXiaoAiPlay
                                      << QByteArray(R"({"track": {"id": "t1", "title": "Tides", "artist": "Mira"}})");
        QTest::newRow("XiaoAi: push while disabled") << "xiaoai" << true << false << "push" << kXiaoAiPlay << QByteArray();
        QTest::newRow("XiaoAi: stop while not following") << "xiaoai" << false << true << "stop" << kXiaoAiControl << QByteArray();
        // Both switches are off, so this covers force against the enabled check as well as the
        // following check.
        QTest::newRow("XiaoAi: forced stop while disabled")
            << "xiaoai" << false << false << "force stop" << kXiaoAiControl << QByteArray(R"({"action": "stop"})");
    }
    void actsOnlyWhileFollowing()
    {
        QFETCH(QString, output);
        QFETCH(bool, following);
        QFETCH(bool, enabled);
        QFETCH(QString, call);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        open(outputSettings(output, following, enabled));

        awaitTask(perform(output, call));
        const QList<standin::RecordedRequest> sent = server->requestsTo(path);
        // The count is taken after the task has ended, so zero means the coordinator finished
        // without sending, not that it was still at work.
        if (body.isEmpty()) {
            QCOMPARE(sent.size(), 0);
            return;
        }
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, QStringLiteral("POST"));
        QCOMPARE(bodyOf(sent.first()), QJsonDocument::fromJson(body).object());
    }

    // An auto-push plays at the volume the service last reported, 60 before
    // any status has arrived.
    void localOutputPushUsesTheServiceVolume_data()
    {
        QTest::addColumn<bool>("statusRead");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("volume");
        // Both volumes are present and differ, 35 and 70, so the result shows which one the push
        // prefers.
        QTest::newRow("the playback's volume first") << true << QByteArray(R"({"playback": {"volume": 35}, "mixer": {"volume": 70}})") << 35;
        // The service would answer 35, but nothing reads the status before the push, so the body
        // has to carry the default of 60.
        QTest::newRow("before any status") << false << QByteArray(R"({"playback": {"volume": 35}})") << 60;
        // The empty answer is turned into a 503 in the test, so the status is asked for but yields
        // no volume and 60 applies again.
        QTest::newRow("an unreachable service") << true << QByteArray() << 60;
    }
    void localOutputPushUsesTheServiceVolume()
    {
        QFETCH(bool, statusRead);
        QFETCH(QByteArray, answer);
        QFETCH(int, volume);
        // The :: is needed because the fetched column named answer hides the helper function of
        // the same name. The reply is set before the app opens, so the first status read already
        // gets it.
        server->setFault(QStringLiteral("GET"), kLocalStatus,
                         answer.isEmpty() ? ::answer(503, R"({"error": "down"})") : ::answer(200, answer));
        open(outputSettings(QStringLiteral("local"), true));
        // Awaiting the provider's future completes the first status read before the push; without
        // it the 35 might not have arrived yet.
        if (statusRead)
            awaitTask(harness->container.read(localOutputProvider.future()));

        awaitTask(perform(QStringLiteral("local"), QStringLiteral("push")));
        const QList<standin::RecordedRequest> sent = server->requestsTo(kLocalPlay);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(bodyOf(sent.first()), (QJsonObject{{"track_id", "t1"}, {"title", "Tides"}, {"artist", "Mira"}, {"volume", volume}}));
    }

    // A refused or failed request never reaches the player.
    void failuresStayWithTheCoordinator_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("logged"); // the diagnostics log's action
        QTest::newRow("local output push") << "local" << "push" << kLocalPlay << "local_output_auto_push_failed";
        QTest::newRow("local output control") << "local" << "pause" << kLocalControl << "local_output_control_failed";
        QTest::newRow("XiaoAi push") << "xiaoai" << "push" << kXiaoAiPlay << "xiaoai_auto_push_failed";
        QTest::newRow("XiaoAi control") << "xiaoai" << "force stop" << kXiaoAiControl << "xiaoai_control_failed";
    }
    void failuresStayWithTheCoordinator()
    {
        QFETCH(QString, output);
        QFETCH(QString, call);
        QFETCH(QString, path);
        QFETCH(QString, logged);
        // This replaces the 200 that init() set for the same path.
        server->setFault(QStringLiteral("POST"), path, answer(502, R"({"error": "bridge offline"})"));
        open(outputSettings(output, true));
        // Cleared after the app has opened, so lines from its start cannot add to the single line
        // counted below.
        DiagLog::clear();

        // The exception is caught and kept as a flag so that an escaped failure shows up as a
        // failed check of its own.
        bool threw = false;
        try {
            awaitTask(perform(output, call));
        } catch (...) {
            threw = true;
        }
        QVERIFY(!threw);
        // A coordinator that sent nothing would not throw either, so this makes sure the request
        // was really made and refused.
        QVERIFY(!server->requestsTo(path).isEmpty());
        // Each output's failure reaches the diagnostics log a user can export.
        const QStringList lines = DiagLog::lines().filter(QStringLiteral("action=") + logged);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QStringLiteral("module=output_devices")), qPrintable(lines.first()));
    }
};

// Q_OBJECT in a .cpp file needs the generated .moc of the same name included after the class, so
// the include below has to stay at the end.
VELORUNE_TEST_CLASS(OutputDeviceCoordinatorTest)
#include "output_device_coordinators_test.moc"
