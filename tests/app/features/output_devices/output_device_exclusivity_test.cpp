// The music player follows the outputs' configurations: at most one output
// is on auto-push, one that turns on takes over the playing track and
// silences the local engine, one that turns off is stopped, and another
// XiaoAi speaker gets the track again.

#include "output_devices_fixture.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// In milliseconds, and an upper limit only: the QTRY checks go on as soon as their condition
// holds.
constexpr int kExclusivityWait = 15000;

} // namespace

// Each test plays a track through a PlayingAccount whose coordinators only record, changes an
// output's configuration, and then reads two things: the shared log for what the player asked of
// the outputs, and the engine's volume for whether the local sound is silenced (0) or heard (100).
// The log is cleared before the step under test, so that exact comparisons cover that step alone.
class OutputDeviceExclusivityTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlayingAccount> account;

    // start() begins the queue at index 0, so the first track is the playing one. Valid only once
    // the account exists and has its tracks.
    QString playing() const { return account->tracks.first().id; }

private Q_SLOTS:
    // Runs after a failed check too, where the test function has returned early. Destroying the
    // account also resets the media token, so the next row signs in without an old one.
    void cleanup() { account.reset(); }

    void anOutputThatTurnsOnTakesOverFromTheOthers_data()
    {
        // The rows form a ring in which each output is once the one replaced, once the one taking
        // over and once the bystander.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("untouched");
        QTest::newRow("AirPlay after XiaoAi") << "xiaoai" << "airplay" << "local";
        QTest::newRow("XiaoAi after the local output") << "local" << "xiaoai" << "airplay";
        QTest::newRow("the local output after AirPlay") << "airplay" << "local" << "xiaoai";
    }
    void anOutputThatTurnsOnTakesOverFromTheOthers()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, untouched);
        account = std::make_unique<PlayingAccount>();
        QVERIFY(account->start());
        ProviderContainer& container = account->container();
        // Waiting for full volume first makes the later 0 a real change and not a value from
        // before the engine was ready.
        QTRY_COMPARE_WITH_TIMEOUT(account->engineVolume(), 100.0, kExclusivityWait);

        awaitTask(setAutoPush(container, before, true));
        // Compared without waiting: the push has to be recorded by the time the switch's task
        // ends. The volume below may follow later, so it is polled.
        QCOMPARE(*account->log, QStringList{before + QStringLiteral(" push ") + playing()});
        QTRY_COMPARE_WITH_TIMEOUT(account->engineVolume(), 0.0, kExclusivityWait);
        // Drops the first push, so the size of 2 expected below counts the changeover only.
        account->log->clear();

        awaitTask(setAutoPush(container, after, true));
        // Nobody switches this output off in the test; the player does it in response to the other
        // one turning on, so the result has to be waited for.
        QTRY_VERIFY_WITH_TIMEOUT(!isAutoPushOn(container, before), kExclusivityWait);
        // The output switched off is stopped, the new one gets the track.
        QTRY_COMPARE_WITH_TIMEOUT(account->log->size(), 2, kExclusivityWait);
        // The two lines may come in either order. In the first row they are "airplay push <id>"
        // and "xiaoai control stop force".
        QVERIFY2(account->log->contains(after + QStringLiteral(" push ") + playing()),
                 qPrintable(account->log->join(u',')));
        QVERIFY2(account->log->contains(before + QStringLiteral(" control stop force")),
                 qPrintable(account->log->join(u',')));
        QVERIFY(isAutoPushOn(container, after));
        QVERIFY(!isAutoPushOn(container, untouched));
        QCOMPARE(account->engineVolume(), 0.0);
        // The switch that went off is stored off.
        const QString storedKey = before == QStringLiteral("xiaoai")   ? QStringLiteral("xiaoai_bridge_auto_push_enabled")
                                  : before == QStringLiteral("airplay") ? QStringLiteral("airplay_auto_push_enabled")
                                                                        : QStringLiteral("local_output_auto_push_enabled");
        // The optional tells a stored false from a missing key, so the switch has to be written
        // and not merely absent.
        QCOMPARE(account->harness->preferences->getBool(storedKey), std::optional<bool>(false));
    }

    void anOutputThatTurnsOffIsStoppedAndTheEngineHeardAgain_data()
    {
        QTest::addColumn<QString>("output");
        QTest::newRow("XiaoAi") << "xiaoai";
        QTest::newRow("AirPlay") << "airplay";
        QTest::newRow("local output") << "local";
    }
    void anOutputThatTurnsOffIsStoppedAndTheEngineHeardAgain()
    {
        QFETCH(QString, output);
        account = std::make_unique<PlayingAccount>();
        QVERIFY(account->start());
        ProviderContainer& container = account->container();
        awaitTask(setAutoPush(container, output, true));
        QTRY_COMPARE_WITH_TIMEOUT(account->engineVolume(), 0.0, kExclusivityWait);
        account->log->clear();

        awaitTask(setAutoPush(container, output, false));
        // Exactly one line, so no push goes along with it. The stop has to be forced because a
        // coordinator drops an unforced control once its output no longer follows.
        QCOMPARE(*account->log, QStringList{output + QStringLiteral(" control stop force")});
        QTRY_COMPARE_WITH_TIMEOUT(account->engineVolume(), 100.0, kExclusivityWait);
    }

    // Nothing happens unless an output starts or stops following.
    void unchangedActivityDoesNothing_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("change");
        QTest::newRow("a disabled local output's switch") << "local" << "auto-push on while disabled";
        QTest::newRow("a disabled AirPlay's switch") << "airplay" << "auto-push on while disabled";
        QTest::newRow("a receiver chosen while not following") << "airplay" << "choose a device";
        QTest::newRow("a speaker chosen while not following") << "xiaoai" << "choose a device";
    }
    void unchangedActivityDoesNothing()
    {
        QFETCH(QString, output);
        QFETCH(QString, change);
        // With these two outputs disabled, their auto-push switch can go on without the output
        // starting to follow, which is what the first two rows need.
        account = std::make_unique<PlayingAccount>(PreferenceMap{
            {QStringLiteral("local_output_enabled"), false},
            {QStringLiteral("airplay_enabled"), false},
        });
        QVERIFY(account->start());
        ProviderContainer& container = account->container();
        QTRY_COMPARE_WITH_TIMEOUT(account->engineVolume(), 100.0, kExclusivityWait);

        if (change == QStringLiteral("choose a device")) {
            if (output == QStringLiteral("xiaoai"))
                awaitTask(container.read(xiaoAiConfigProvider.notifier())
                              ->setSelectedDevice(QStringLiteral("speaker-2"), QStringLiteral("Kitchen")));
            else
                awaitTask(container.read(airPlayConfigProvider.notifier())
                              ->setSelectedDevice(QStringLiteral("receiver-2"), QStringLiteral("Hall")));
        } else {
            awaitTask(setAutoPush(container, output, true));
            // Shows that the switch did go on, so the empty log below cannot come from a change
            // that was never made.
            QVERIFY(isAutoPushOn(container, output));
        }
        QCOMPARE(*account->log, QStringList());
        QCOMPARE(account->engineVolume(), 100.0);
    }

    void anotherXiaoAiSpeakerGetsThePlayingTrack_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("speaker");
        QTest::addColumn<QStringList>("expected");
        // %1 stands for the track's id, which is unknown here because the account is created only
        // in the test itself.
        QTest::newRow("while playing") << false << "speaker-2" << QStringList{"xiaoai push %1"};
        QTest::newRow("while paused") << true << "speaker-2" << QStringList();
        QTest::newRow("the same speaker") << false << "speaker-1" << QStringList();
    }
    void anotherXiaoAiSpeakerGetsThePlayingTrack()
    {
        QFETCH(bool, paused);
        QFETCH(QString, speaker);
        QFETCH(QStringList, expected);
        // The key ends in the user's name, so this choice applies once alice is signed in; the
        // check after start() confirms that it was picked up.
        account = std::make_unique<PlayingAccount>(PreferenceMap{
            {QStringLiteral("xiaoai_selected_device_alice"), QStringLiteral("speaker-1")},
        });
        QVERIFY(account->start());
        ProviderContainer& container = account->container();
        QCOMPARE(container.read(xiaoAiConfigProvider).selectedDeviceId, std::optional<QString>(QStringLiteral("speaker-1")));
        awaitTask(setAutoPush(container, QStringLiteral("xiaoai"), true));
        if (paused) {
            // The pause is awaited and then also seen in the state, so the speaker changes only
            // when the player no longer counts as playing.
            awaitTask(account->player()->pause());
            QTRY_VERIFY_WITH_TIMEOUT(!account->state().isPlaying(), kExclusivityWait);
        }
        // Drops the push from switching on and anything the pause caused, leaving only what the
        // choice of speaker brings about.
        account->log->clear();

        awaitTask(container.read(xiaoAiConfigProvider.notifier())->setSelectedDevice(speaker, QStringLiteral("Kitchen")));
        QStringList wanted;
        // "xiaoai push %1" becomes the full line with the id; the empty lists of the other two
        // rows stay empty and demand silence.
        for (const QString& line : std::as_const(expected))
            wanted.append(line.arg(playing()));
        QCOMPARE(*account->log, wanted);
        // The choice is alice's own.
        QCOMPARE(account->harness->preferences->getString(QStringLiteral("xiaoai_selected_device_alice")),
                 std::optional<QString>(speaker));
    }
};

VELORUNE_TEST_CLASS(OutputDeviceExclusivityTest)
#include "output_device_exclusivity_test.moc"
