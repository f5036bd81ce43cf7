// The sleep timer button and sheet in QML over a timer whose clocks the test
// moves: starting for minutes or until a time of day (local wall time, also
// across a daylight-saving change), the refused durations, the countdown that
// ends in a paused player, the waiting text and cancelling.

#include "core/widgets/app_scope.h"
#include "features/playback/application/sleep_timer_controller.h"
#include "queue_fixture.h"
#include "support/test_registry.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

// Reading App creates the engine's App singleton, which carries the messages.
const QByteArray buttonQml = "import QtQuick\nimport Velorune\n"
                             "Item { readonly property bool bound: App.hasContainer; SleepTimerButton {} }\n";

// All times lie in 2026, when Berlin's spring change falls on 29 March.
QDateTime berlin(int month, int day, int hour, int minute)
{
    return QDateTime(QDate(2026, month, day), QTime(hour, minute), QTimeZone("Europe/Berlin"));
}

// A missing item gives a marker instead of an empty string, so it cannot pass for an item with no
// text, and a retrying comparison can keep polling until the item appears.
QString textOf(AppHarness& app, const char* name)
{
    QQuickItem* item = app.find(QString::fromLatin1(name));
    return item ? item->property("text").toString() : QStringLiteral("<absent>");
}

// A missing item also reads as not selected, so only a true result tells that the item is there.
bool isSelected(AppHarness& app, const QString& name)
{
    QQuickItem* item = app.find(name);
    return item && item->property("selected").toBool();
}

// Measures against the scheduler's clock, not the real one, so the result is exact as long as the
// test has not advanced it. Call it only once a timer has an end: endAt is dereferenced without a
// check. Part minutes are cut off.
std::chrono::minutes minutesUntilEnd(QueueHarness& h)
{
    const auto& state = h.sleepTimer()->state();
    return std::chrono::duration_cast<std::chrono::minutes>(*state->endAt - h.scheduler->wallClock);
}

// Shows the button and opens its sheet.
bool openTimerSheet(QueueHarness& h)
{
    if (!h.show(buttonQml))
        return false;
    h.app->click(h.app->find("sleep-timer-button"));
    // Either view counts as open, since the sheet shows the form when no timer runs and the status
    // when one does. The result is false if neither appears before the wait runs out.
    return QTest::qWaitFor([&h] {
        QQuickItem* start = h.app->find("sleep-timer-start");
        QQuickItem* active = h.app->find("sleep-timer-active");
        return start || active;
    });
}

// Looks for both views, so a sheet that merely swaps the form for the status still counts as
// shown. Waiting for this to turn false therefore proves that the sheet has closed.
bool sheetShown(QueueHarness& h)
{
    return h.app->find("sleep-timer-start") || h.app->find("sleep-timer-active");
}

} // namespace

// Each test builds its own harness at a fixed Berlin time, clicks items found by their object
// names, then checks both the texts on screen and the controller's state. Time passes for the
// timer only through the scheduler's advance, while the QTRY macros wait in real time for the
// interface to follow.
class SleepTimerControlsTest : public QObject {
    Q_OBJECT

private slots:
    void aFreshSheetStartsThirtyMinutesAtOnce()
    {
        QueueHarness h({.now = berlin(6, 10, 21, 0)});
        QVERIFY2(h.show(buttonQml), qPrintable(h.app->error));
        QCOMPARE(AppHarness::accessibleName(h.app->find("sleep-timer-button")), QStringLiteral("Sleep timer"));
        QCOMPARE(h.app->find("sleep-timer-icon")->property("name").toString(), QStringLiteral("bedtime"));

        h.app->click(h.app->find("sleep-timer-button"));
        QTRY_VERIFY(h.app->find("sleep-timer-start"));
        // 30 minutes is a preset: the sheet opens on it, not on the custom field.
        QVERIFY(isSelected(*h.app, "sleep-timer-preset-30"));
        QVERIFY(!isSelected(*h.app, "sleep-timer-preset-custom"));
        QVERIFY(!h.app->find("sleep-timer-duration-input")); // shown only for the custom chip
        QVERIFY(isSelected(*h.app, "sleep-timer-duration-mode"));
        // Switching to the custom chip brings up the input field, already filled with 30, and
        // switching back selects the preset again.
        h.app->click(h.app->find("sleep-timer-preset-custom"));
        QTRY_COMPARE(textOf(*h.app, "sleep-timer-duration-input"), QStringLiteral("30"));
        h.app->click(h.app->find("sleep-timer-preset-30"));
        QTRY_VERIFY(isSelected(*h.app, "sleep-timer-preset-30"));
        QVERIFY(h.app->find("sleep-timer-stop-immediately")->property("checked").toBool());
        // The list must be empty. Later tests make the same check with the time picker open and
        // with a timer running.
        QCOMPARE(h.unnamedControls(), QStringList());

        h.app->click(h.app->find("sleep-timer-start"));
        QTRY_VERIFY(!sheetShown(h));
        const auto& state = h.sleepTimer()->state();
        QVERIFY(state->endAt.has_value());
        QCOMPARE(state->stopMode, SleepTimerStopMode::immediately);
        // The clock has not moved since the start, so the full 30 minutes remain.
        QCOMPARE(minutesUntilEnd(h), 30min);
        QCOMPARE(h.app->find("sleep-timer-icon")->property("name").toString(), QStringLiteral("timer"));
        QCOMPARE(AppHarness::accessibleName(h.app->find("sleep-timer-button")), QStringLiteral("Sleep timer active"));
    }

    void theCountdownEndsInAPausedPlayer()
    {
        QueueHarness h({.now = berlin(6, 10, 21, 0)});
        // Playback has to be running first, or the pause at the end of the countdown could not be
        // told from a player that never played.
        h.playQueue(h.catalogue(3), 0);
        QVERIFY(openTimerSheet(h));
        h.app->click(h.app->find("sleep-timer-start"));
        QTRY_VERIFY(!sheetShown(h));

        // The sheet is reopened by a plain click, because openTimerSheet would also show the QML a
        // second time.
        h.app->click(h.app->find("sleep-timer-button"));
        QTRY_VERIFY(h.app->find("sleep-timer-active"));
        QCOMPARE(textOf(*h.app, "sleep-timer-status"), QStringLiteral("30:00 remaining"));
        QCOMPARE(textOf(*h.app, "sleep-timer-stop-mode"), QStringLiteral("Pause immediately"));
        h.scheduler->advance(1s);
        // Compared without waiting: the new text has to be in place by the time advance returns.
        QCOMPARE(textOf(*h.app, "sleep-timer-status"), QStringLiteral("29:59 remaining"));
        // With the first second this makes 29:59 elapsed, which leaves one second and a player
        // that must still be playing.
        h.scheduler->advance(29min + 58s);
        QCOMPARE(textOf(*h.app, "sleep-timer-status"), QStringLiteral("0:01 remaining"));
        QCOMPARE(h.state().status, PlaybackStatus::playing);

        h.scheduler->advance(1s);
        // Waits for the pause to reach the player state before looking at the last call the
        // backend received.
        QTRY_COMPARE(h.state().status, PlaybackStatus::paused);
        QCOMPARE(h.backend->calls.last(), QStringLiteral("pause"));
        // The sheet shows the form again, the button its moon.
        QTRY_VERIFY(h.app->find("sleep-timer-start"));
        QCOMPARE(h.app->find("sleep-timer-icon")->property("name").toString(), QStringLiteral("bedtime"));
    }

    void durations_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("minutes");
        // The field gets 30 and the preset is clicked afterwards, so 45 shows that the selected
        // chip decides, not the text left in the field.
        QTest::newRow("a preset, whatever the field holds") << "sleep-timer-preset-45" << "30" << 45;
        QTest::newRow("a custom number") << "" << "90" << 90;
        // In this table 0 minutes stands for a refusal: a message and no timer, not a timer of no
        // length.
        QTest::newRow("an empty field") << "" << "" << 0;
        QTest::newRow("zero") << "" << "0" << 0;
        // That many minutes come to about 6 * 10^21 microseconds, while a signed 64-bit count ends
        // near 9.2 * 10^18. The input has to be refused, not wrapped round into some other end
        // time.
        QTest::newRow("beyond any date") << "" << "99999999999999" << 0;
    }

    void durations()
    {
        QFETCH(QString, preset);
        QFETCH(QString, typed);
        QFETCH(int, minutes);
        QueueHarness h({.now = berlin(6, 10, 21, 0)});
        QVERIFY(openTimerSheet(h));
        // A spy records only what is emitted after it is created, so it has to exist before the
        // start button is clicked.
        QSignalSpy messages(AppScope::of(&h.app->engine), &AppScope::messageRequested);
        // The custom chip is chosen in every row, even those that end on a preset, because the
        // input field exists only while it is selected.
        h.app->click(h.app->find("sleep-timer-preset-custom"));
        QTRY_VERIFY(isSelected(*h.app, "sleep-timer-preset-custom"));
        h.app->typeInto(h.app->find("sleep-timer-duration-input"), typed);
        if (!preset.isEmpty())
            h.app->click(h.app->find(preset));
        // With no preset in the row the condition holds at once and nothing is waited for.
        QTRY_VERIFY(preset.isEmpty() || isSelected(*h.app, preset));

        h.app->click(h.app->find("sleep-timer-start"));
        // An accepted duration closes the sheet without a message. A refused one gives exactly one
        // message, starts no timer and leaves the form open for another try.
        if (minutes > 0) {
            QTRY_VERIFY(!sheetShown(h));
            QCOMPARE(minutesUntilEnd(h), std::chrono::minutes(minutes));
            QCOMPARE(messages.size(), 0);
        } else {
            QTRY_COMPARE(messages.size(), 1);
            QCOMPARE(messages.first().first().toString(), QStringLiteral("Enter a duration greater than zero."));
            QVERIFY(!h.sleepTimer()->state()->isActive());
            QVERIFY(h.app->find("sleep-timer-start"));
        }
    }

    // The end-time form works on the local wall clock: the night of the
    // spring change is an hour short, and 07:00 is still 07:00.
    void endTimeAcrossTheSpringChange()
    {
        QueueHarness h({.now = berlin(3, 28, 23, 10)});
        QVERIFY(openTimerSheet(h));
        h.app->click(h.app->find("sleep-timer-end-time-mode"));
        QTRY_VERIFY(h.app->find("sleep-timer-end-time-picker"));
        // The form proposes a time 30 minutes ahead: 23:10 becomes 23:40.
        QCOMPARE(textOf(*h.app, "sleep-timer-end-time-picker"), QStringLiteral("23:40"));
        QCOMPARE(textOf(*h.app, "sleep-timer-end-time-hint"), QStringLiteral("Will stop at 23:40 (in ~30m)"));

        h.app->click(h.app->find("sleep-timer-end-time-picker"));
        QTRY_VERIFY(h.app->find("sleep-timer-hours"));
        // The wheels are set through their index instead of being dragged. Index 7 stands for hour
        // 7 and index 0 for minute 0, as the 07:00 read back below confirms.
        h.app->find("sleep-timer-hours")->setProperty("currentIndex", 7);
        h.app->find("sleep-timer-minutes")->setProperty("currentIndex", 0);
        QCOMPARE(h.unnamedControls(), QStringList());
        h.app->click(h.app->find("sleep-timer-time-ok"));
        // The picker has to be gone before the form behind it is read and clicked.
        QTRY_VERIFY(!h.app->find("sleep-timer-hours"));
        QTRY_COMPARE(textOf(*h.app, "sleep-timer-end-time-picker"), QStringLiteral("07:00"));
        // The wall clock moves on by 7h 50m from 23:10 to 07:00, but one of those hours is skipped
        // in the night, so 6h 50m really pass.
        QCOMPARE(textOf(*h.app, "sleep-timer-end-time-hint"), QStringLiteral("Will stop at tomorrow 07:00 (in ~6h 50m)"));

        h.app->click(h.app->find("sleep-timer-start"));
        QTRY_VERIFY(!sheetShown(h));
        const auto endAt = *h.sleepTimer()->state()->endAt;
        // The end is brought to milliseconds since the epoch, the unit in which QDateTime gives
        // its instant.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(endAt.time_since_epoch()).count();
        QCOMPARE(ms, berlin(3, 29, 7, 0).toMSecsSinceEpoch());
        QCOMPARE(minutesUntilEnd(h), 6h + 50min);
    }

    void aSheetOpenedLateDefaultsToTomorrow()
    {
        QueueHarness h({.now = berlin(6, 10, 23, 45)});
        QVERIFY(openTimerSheet(h));
        h.app->click(h.app->find("sleep-timer-end-time-mode"));
        // 23:45 plus 30 minutes passes midnight, so the proposal is 00:15 and the hint has to name
        // the next day.
        QTRY_COMPARE(textOf(*h.app, "sleep-timer-end-time-hint"), QStringLiteral("Will stop at tomorrow 00:15 (in ~30m)"));
    }

    void afterTheCurrentTrackWaitsWithTheGivenWords_data()
    {
        QTest::addColumn<QByteArray>("qml");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("waiting");
        // The first row sets no labels and gets the built-in English words; the second passes its
        // own through the button's properties and must find them unchanged in the sheet.
        QTest::newRow("song") << buttonQml << "Pause after the current song" << "Waiting for the current song to finish";
        QTest::newRow("chapter")
            << QByteArray("import QtQuick\nimport Velorune\nItem { SleepTimerButton { afterCurrentLabel: "
                          "\"当前章节播放完后暂停\"; waitingLabel: \"等待当前章节播放完毕\" } }\n")
            << "当前章节播放完后暂停" << "等待当前章节播放完毕";
    }

    void afterTheCurrentTrackWaitsWithTheGivenWords()
    {
        QFETCH(QByteArray, qml);
        QFETCH(QString, choice);
        QFETCH(QString, waiting);
        QueueHarness h({.now = berlin(6, 10, 21, 0)});
        h.playQueue(h.catalogue(2), 0);
        QVERIFY2(h.show(qml), qPrintable(h.app->error));
        h.app->click(h.app->find("sleep-timer-button"));
        QTRY_VERIFY(h.app->find("sleep-timer-start"));
        QCOMPARE(textOf(*h.app, "sleep-timer-stop-after-current"), choice);
        // The stop mode is chosen before the preset, so picking a duration must not reset it; the
        // state is checked for that once the sheet has closed.
        h.app->click(h.app->find("sleep-timer-stop-after-current"));
        h.app->click(h.app->find("sleep-timer-preset-15"));
        h.app->click(h.app->find("sleep-timer-start"));
        QTRY_VERIFY(!sheetShown(h));
        QCOMPARE(h.sleepTimer()->state()->stopMode, SleepTimerStopMode::afterCurrentTrack);

        // The full time runs out, yet in this mode it only sets the waiting flag. The song plays
        // on, and the button keeps the icon of a running timer.
        h.scheduler->advance(15min);
        QVERIFY(h.sleepTimer()->state()->isWaitingForTrackEnd);
        QCOMPARE(h.state().status, PlaybackStatus::playing);
        h.app->click(h.app->find("sleep-timer-button"));
        QTRY_VERIFY(h.app->find("sleep-timer-active"));
        QCOMPARE(textOf(*h.app, "sleep-timer-status"), waiting);
        QCOMPARE(textOf(*h.app, "sleep-timer-stop-mode"), choice);
        QCOMPARE(h.app->find("sleep-timer-icon")->property("name").toString(), QStringLiteral("timer"));
    }

    void cancellingKeepsTheSheetOpenWithItsChoices()
    {
        QueueHarness h({.now = berlin(6, 10, 21, 0)});
        QVERIFY(openTimerSheet(h));
        // 45 differs both from the 30 a fresh sheet opens on and from the 20 started below, so
        // finding it selected at the end shows that the choice itself was kept.
        h.app->click(h.app->find("sleep-timer-preset-45"));
        QTRY_VERIFY(isSelected(*h.app, "sleep-timer-preset-45"));
        // A timer started elsewhere while the sheet is open.
        h.sleepTimer()->startFor(20min, SleepTimerStopMode::immediately);
        // The open sheet has to follow the controller by itself; nothing in it was clicked to
        // start this timer.
        QTRY_VERIFY(h.app->find("sleep-timer-active"));
        QCOMPARE(textOf(*h.app, "sleep-timer-status"), QStringLiteral("20:00 remaining"));
        QCOMPARE(h.unnamedControls(), QStringList());

        h.app->click(h.app->find("sleep-timer-cancel"));
        // Cancelling leads back to the form in the same sheet, which is why no click on the button
        // comes before the last checks.
        QTRY_VERIFY(h.app->find("sleep-timer-start"));
        QVERIFY(!h.sleepTimer()->state()->isActive());
        QVERIFY(isSelected(*h.app, "sleep-timer-preset-45"));
        QCOMPARE(h.app->find("sleep-timer-icon")->property("name").toString(), QStringLiteral("bedtime"));
    }
};

// The generated .moc belongs after the class, since it refers to the full definition above.
VELORUNE_TEST_CLASS(SleepTimerControlsTest)
#include "sleep_timer_controls_test.moc"
