// The local output following the real music player (libmpv, null output)
// through the stand-in's local output service: the playing track at the
// volume last reported (60 before any status), the player's seeks in
// seconds, its resume as "play" while the page's is "resume", and a forced
// stop when auto-push goes off.

#include "features/output_devices/application/local_output.h"
#include "output_devices_fixture.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

constexpr int kFollowWait = 15000;
const QString kFollowPlay = QStringLiteral("/api/v1/local-output/play");
const QString kFollowControl = QStringLiteral("/api/v1/local-output/control");

} // namespace

class LocalOutputAutoPushTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlayingAccount> account;

    ProviderContainer& container() { return account->container(); }
    standin::StandinServer& service() { return *account->server; }

    bool startPlaying()
    {
        account = std::make_unique<PlayingAccount>(PlayingAccountOptions{.recordOutputs = false});
        service().setLocalOutput({.volume = 45});
        return account->start();
    }

    QByteArrayList controlsSent()
    {
        QByteArrayList bodies;
        for (const standin::RecordedRequest& request : service().requestsTo(kFollowControl))
            bodies.append(request.body);
        return bodies;
    }

    // Auto-push on and the playing track pushed.
    bool follow()
    {
        awaitTask(setAutoPush(container(), QStringLiteral("local"), true));
        return QTest::qWaitFor([this] { return service().requestsTo(kFollowPlay).size() == 1; }, kFollowWait);
    }

private Q_SLOTS:
    void cleanup() { account.reset(); }

    void pushPlaysAtTheLastReportedVolume_data()
    {
        QTest::addColumn<bool>("statusRead");
        QTest::addColumn<int>("volume");
        QTest::newRow("a status read before") << true << 45;
        QTest::newRow("before any status") << false << 60;
    }
    void pushPlaysAtTheLastReportedVolume()
    {
        QFETCH(bool, statusRead);
        QFETCH(int, volume);
        QVERIFY(startPlaying());
        if (statusRead)
            awaitTask(container().read(localOutputProvider.future()));
        const Track playing = *account->state().currentTrack;

        QVERIFY(follow());
        const QJsonObject body = QJsonDocument::fromJson(service().requestsTo(kFollowPlay).first().body).object();
        QCOMPARE(body.value(QStringLiteral("track_id")).toString(), playing.id);
        QCOMPARE(body.value(QStringLiteral("volume")).toInt(), volume);
        // The request is on record before the service has acted on it.
        QTRY_COMPARE_WITH_TIMEOUT(service().localOutput().state, QStringLiteral("playing"), kFollowWait);
        // The push is followed by a status refresh.
        QTRY_VERIFY_WITH_TIMEOUT(container().read(localOutputProvider.notifier())->lastStatus().value_or(
                                     LocalOutputStatus()).isPlaying(),
                                 kFollowWait);
    }

    void playerControlsFollow()
    {
        QVERIFY(startPlaying());
        QVERIFY(follow());

        awaitTask(account->player()->seek(1500ms));
        QTRY_COMPARE_WITH_TIMEOUT(controlsSent(), (QByteArrayList{R"({"action":"seek","position":1.5})"}), kFollowWait);
        // The player does not wait for its outputs: one control at a time
        // keeps their order here.
        awaitTask(account->player()->pause());
        QTRY_COMPARE_WITH_TIMEOUT(controlsSent().size(), qsizetype(2), kFollowWait);
        awaitTask(account->player()->play());
        QTRY_COMPARE_WITH_TIMEOUT(controlsSent().mid(1),
                                  (QByteArrayList{R"({"action":"pause"})", R"({"action":"play"})"}), kFollowWait);

        // The page's resume is its own word.
        awaitTask(container().read(localOutputActionsProvider)->control(QStringLiteral("resume")));
        QCOMPARE(controlsSent().last(), QByteArray(R"({"action":"resume"})"));
    }

    // Switched off while the push is still on its way (the service slow to
    // take it), the stop goes after it: the service must not end up playing.
    void switchingOffSendsAForcedStop_data()
    {
        QTest::addColumn<int>("pushTakesMs");
        QTest::newRow("the push taken") << 0;
        QTest::newRow("the push still on its way") << 1500;
    }
    void switchingOffSendsAForcedStop()
    {
        QFETCH(int, pushTakesMs);
        QVERIFY(startPlaying());
        const QString playing = account->state().currentTrack->id;
        if (pushTakesMs > 0)
            service().setFault(QStringLiteral("POST"), kFollowPlay,
                               standin::Fault{.delay = std::chrono::milliseconds(pushTakesMs), .times = 1});
        QVERIFY(follow());
        awaitTask(setAutoPush(container(), QStringLiteral("local"), false));
        QTRY_COMPARE_WITH_TIMEOUT(controlsSent(), (QByteArrayList{R"({"action":"stop"})"}), kFollowWait);
        // Both taken, in whichever order they came.
        QTRY_VERIFY_WITH_TIMEOUT(service().localOutput().trackId == playing
                                     && service().localOutput().lastAction == QStringLiteral("stop"),
                                 kFollowWait);
        QCOMPARE(service().localOutput().state, QStringLiteral("stopped"));
    }
};

VELORUNE_TEST_CLASS(LocalOutputAutoPushTest)
#include "local_output_auto_push_test.moc"
