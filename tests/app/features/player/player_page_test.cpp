// The full player page: the rules behind its slider, stage and action row,
// and the page itself in a real QML engine over a scripted player: the
// layout by width, the empty stage, the slider's single seek on release,
// the play mode's labels, what the actions may do and the keyboard.

#include "core/routing/app_router.h"
#include "core/state/provider_override.h"
#include "features/player/presentation/playback_controls_model.h"
#include "features/player/presentation/player_page_model.h"
#include "features/output_devices/presentation/cast_device_sheet.h"
#include "features/player/presentation/player_presentation.h"
#include "l10n/app_localizations.h"
#include "player_screens_fixture.h"
#include "support/test_registry.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QtQuickTest/quicktest.h>

#include <functional>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

// Limit in milliseconds for the waiting checks. They poll and go on as soon as the condition
// holds, so a long limit costs time only when a test fails.
constexpr int kPageWait = 5000;

// Loads the page by itself, without the app's shell around it. The result is null when loading
// fails, so callers check it at once and print harness.error as the reason.
QQuickItem* openPlayerPage(AppHarness& harness)
{
    return harness.loadPage(QStringLiteral("PlayerPage"));
}

// Reaches the model behind the controls through the QML item's "model" property. The result is
// null while no controls item exists, as on the empty stage, and also when the property holds
// another type. Tests therefore wait for a non-null result before they use it.
PlaybackControlsModel* controlsOf(AppHarness& harness)
{
    QQuickItem* controls = harness.find(QStringLiteral("player-controls"));
    return controls ? qobject_cast<PlaybackControlsModel*>(controls->property("model").value<QObject*>()) : nullptr;
}

// Reads the text through the item's accessible name, so a check on a tooltip also covers what a
// screen reader is told. A missing item gives a text such as "<missing player-next>", which fails
// a comparison with a readable message instead of crashing on a null pointer.
QString tooltipOf(AppHarness& harness, const QString& objectName)
{
    QQuickItem* item = harness.find(objectName);
    return item ? AppHarness::accessibleName(item) : QStringLiteral("<missing %1>").arg(objectName);
}

} // namespace

// Calls the free functions behind the page directly, with no engine or window. Qt Test runs a slot
// once per row of the slot that has the same name plus "_data", and QFETCH looks columns up by
// name and type, so a renamed column has to change in both places.
class PlayerPageRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives a position and a duration and expects the slider's upper end and its value,
    // all in milliseconds. The value has to stay between 0 and the duration whatever the player
    // reports.
    void sliderRange_data()
    {
        QTest::addColumn<qint64>("positionMs");
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<qint64>("maximum");
        QTest::addColumn<qint64>("value");

        QTest::newRow("inside the track") << qint64(30'000) << qint64(120'000) << qint64(120'000) << qint64(30'000);
        // With a duration of 0 the range becomes 0 to 1, so the slider still has a length, and the
        // 5000 ms position is shown as 0 rather than as the new maximum.
        QTest::newRow("no duration gives a maximum of 1") << qint64(5'000) << qint64(0) << qint64(1) << qint64(0);
        QTest::newRow("beyond the end sits at the end") << qint64(130'000) << qint64(120'000) << qint64(120'000)
                                                        << qint64(120'000);
        // A position of -300 ms in a track of 1000 ms gives 0, the lower end of the range.
        QTest::newRow("a negative position sits at the start") << qint64(-300) << qint64(1'000) << qint64(1'000)
                                                               << qint64(0);
    }

    void sliderRange()
    {
        QFETCH(qint64, positionMs);
        QFETCH(qint64, durationMs);
        QFETCH(qint64, maximum);
        QFETCH(qint64, value);
        QCOMPARE(seekSliderMaximum(std::chrono::milliseconds(durationMs)), maximum);
        QCOMPARE(seekSliderValue(std::chrono::milliseconds(positionMs), std::chrono::milliseconds(durationMs)), value);
    }

    // The buffered mark never lags behind the thumb and never passes the end.
    void bufferedMark()
    {
        // The arguments are the buffered time, the thumb's value and the maximum. 40 s lies
        // between 30'000 and 120'000 and is kept, 10 s is raised to the thumb at 30'000, and 500 s
        // is cut to 120'000.
        QCOMPARE(seekSliderBuffered(40s, 30'000, 120'000), 40'000.0);
        QCOMPARE(seekSliderBuffered(10s, 30'000, 120'000), 30'000.0);
        QCOMPARE(seekSliderBuffered(500s, 30'000, 120'000), 120'000.0);
    }

    // The slider works in fractions of a millisecond while a seek takes whole ones. These rows fix
    // how the value is rounded and that the result stays inside the track.
    void releaseTarget_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("target");

        QTest::newRow("12.4 ms rounds down") << 12.4 << qint64(12);
        // A half goes up: 12.5 gives 13. Cutting the fraction off would give 12 here and still
        // satisfy the 12.4 row, so it takes both rows to pin the rounding.
        QTest::newRow("12.5 ms rounds up") << 12.5 << qint64(13);
        QTest::newRow("below zero seeks to the start") << -40.0 << qint64(0);
        // The value 1e9 is far beyond the 120'000 maximum that the test passes in, and the result
        // is that maximum.
        QTest::newRow("past the end seeks to the end") << 1e9 << qint64(120'000);
    }

    void releaseTarget()
    {
        QFETCH(double, value);
        QFETCH(qint64, target);
        QCOMPARE(seekSliderTarget(value, 120'000), target);
    }

    // Both languages are checked in one row, so a mode whose label is missing or swapped in one of
    // them shows up by name. The plain string literals are stored by Qt Test as QString, which is
    // why the columns are declared with that type.
    void modeLabels_data()
    {
        QTest::addColumn<PlaybackMode>("mode");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        QTest::addColumn<QString>("icon");

        QTest::newRow("sequential") << PlaybackMode::sequential << "Sequential playback" << "顺序播放" << "repeat";
        QTest::newRow("repeat one") << PlaybackMode::repeatOne << "Repeat current track" << "单曲循环" << "repeat-one";
        QTest::newRow("shuffle") << PlaybackMode::shuffle << "Shuffle playback" << "随机播放" << "shuffle";
        // Sequential and repeat all share the "repeat" icon, so the icon alone does not tell them
        // apart. On the page the button's active state does: it is off for sequential and on for
        // repeat all.
        QTest::newRow("repeat all") << PlaybackMode::repeatAll << "Repeat queue" << "列表循环" << "repeat";
    }

    void modeLabels()
    {
        QFETCH(PlaybackMode, mode);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        QFETCH(QString, icon);
        // The language is passed in explicitly, so the result does not depend on the app language
        // in force when the test runs.
        QCOMPARE(playbackModeLabel(mode, AppLocalizations::forLanguage(AppLanguage::english)), english);
        QCOMPARE(playbackModeLabel(mode, AppLocalizations::forLanguage(AppLanguage::chinese)), chinese);
        QCOMPARE(playbackModeIconName(mode), icon);
    }

    // Stacking needs both flags and a width below 448. 447 stacks and 448 does not, so the limit
    // itself still belongs to the single row. With either flag off, even a width of 300 keeps one
    // row.
    void actionRowStacking()
    {
        QVERIFY(playerActionRowStacked(true, true, 447));
        QVERIFY(!playerActionRowStacked(true, true, 448));
        QVERIFY(!playerActionRowStacked(true, false, 300));
        QVERIFY(!playerActionRowStacked(false, true, 300));
    }

    // Gives the side of the square artwork for the width and height of its area. The rows cover
    // the upper limit and the smallest sides, which differ with the shape of the area.
    void artworkSide_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("side");

        // An area of 1000 by 600 would have room for more, but the side stops at 510.
        QTest::newRow("capped at 510") << 1000.0 << 600.0 << 510.0;
        QTest::newRow("a short area keeps 180 at least") << 900.0 << 300.0 << 300.0;
        // At 200 by 500 the side is 240, wider than the area itself: the minimum wins over fitting
        // the width. The tiny area of 100 by 100 likewise gets 180.
        QTest::newRow("a tall narrow area keeps 240 at least") << 200.0 << 500.0 << 240.0;
        QTest::newRow("a tiny area keeps 180") << 100.0 << 100.0 << 180.0;
    }

    void artworkSide()
    {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(double, side);
        QCOMPARE(playerStageArtworkSide(width, height), side);
    }

    // Decides which of the stage's two pages a sideways swipe ends on: 0 is the overview and 1 the
    // lyrics. Negative distances and velocities point left, towards the lyrics. A result never
    // leaves these two pages in the rows below.
    void stageSwipe_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<double>("distance");
        QTest::addColumn<double>("velocity");
        QTest::addColumn<double>("viewport");
        QTest::addColumn<int>("page");

        // For a viewport of 360 the distance needed is 64.8 px, as swipeThreshold checks. 60 px
        // falls short and stays on page 0, while the next row's 70 px passes it and gives page 1.
        QTest::newRow("a slow 60 px to the left stays") << 0 << -60.0 << 0.0 << 360.0 << 0;
        QTest::newRow("70 px to the left turns the page") << 0 << -70.0 << 0.0 << 360.0 << 1;
        // 10 px is far below the distance needed, so here the speed alone decides. A velocity of
        // -500 turns the page and -400 does not, which puts the limit somewhere between the two.
        QTest::newRow("a short flick to the left turns it") << 0 << -10.0 << -500.0 << 360.0 << 1;
        QTest::newRow("a slow flick does not") << 0 << -10.0 << -400.0 << 360.0 << 0;
        // The overview is the first page, so a swipe of 120 px to the right has nowhere to go and
        // the page stays 0. The matching row for the lyrics keeps page 1 on a swipe to the left.
        QTest::newRow("to the right on the overview stays") << 0 << 120.0 << 0.0 << 360.0 << 0;
        QTest::newRow("to the right on the lyrics goes back") << 1 << 120.0 << 0.0 << 360.0 << 0;
        QTest::newRow("to the left on the lyrics stays") << 1 << -120.0 << 0.0 << 360.0 << 1;
        // The finger moved 70 px to the left but was flung back to the right at 900. As the
        // distance already passes 64.8 px, its direction counts and the page turns to 1.
        QTest::newRow("the distance wins over the velocity") << 0 << -70.0 << 900.0 << 360.0 << 1;
    }

    void stageSwipe()
    {
        QFETCH(int, start);
        QFETCH(double, distance);
        QFETCH(double, velocity);
        QFETCH(double, viewport);
        QFETCH(int, page);
        QCOMPARE(playerStageSwipeTarget(start, distance, velocity, viewport), page);
    }

    // The distance needed is 18 % of the width, held between 48 and 88 px. 360 gives 64.8 and 300
    // gives 54. A width of 600 would give 108 and is cut to 88, and 100 would give 18 and is
    // raised to 48.
    void swipeThreshold()
    {
        QCOMPARE(playerStageSwipeThreshold(360), 64.8);
        QCOMPARE(playerStageSwipeThreshold(300), 54.0);
        QCOMPARE(playerStageSwipeThreshold(600), 88.0);
        QCOMPARE(playerStageSwipeThreshold(100), 48.0);
    }
};

// Each test builds its own harness, opens the page, publishes a state through the scripted player
// and then waits for the items that state brings. Where English text is compared, the language is
// set before the harness is built, so it is in force while the page loads and lasts until the
// harness is gone. Changes reach QML over several frames, hence the waiting checks in place of
// plain ones.
class PlayerPageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void layoutFollowsTheWidthItIsGiven()
    {
        // The window is exactly 960 wide, the smallest width that still gets the desktop layout.
        AppHarness harness(screensHarness({.window = {960, 800}}));
        QQuickItem* page = openPlayerPage(harness);
        QVERIFY2(page, qPrintable(harness.error));
        scriptedPlayer(harness)->publish(playingState());
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("desktop-player-layout")), kPageWait);
        // Alone, the page draws its own rail.
        QVERIFY(harness.find(QStringLiteral("player-side-navigation")));

        // Only the page is resized, the window stays at 960. The layout therefore has to follow
        // the page's own width, and a tenth of a pixel below 960 is enough to switch it.
        page->setWidth(959.9);
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("mobile-player-layout")), kPageWait);
        // The layouts replace each other: the desktop one and its rail must be gone from the page,
        // not merely covered by the mobile one.
        QVERIFY(!harness.find(QStringLiteral("desktop-player-layout")));
        QVERIFY(!harness.find(QStringLiteral("player-side-navigation")));

        // Going back up shows that the switch works in both directions and is not decided once at
        // loading.
        page->setWidth(1200);
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("desktop-player-layout")), kPageWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    // 1440 lies above the 960 limit and 700 below it, so the two rows cover the empty stage in
    // both layouts.
    void showsTheEmptyStageWithoutATrack_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("desktop") << 1440;
        QTest::newRow("mobile") << 700;
    }

    void showsTheEmptyStageWithoutATrack()
    {
        QFETCH(int, width);
        const ScopedAppLanguage english(AppLanguage::english);
        AppHarness harness(screensHarness({.window = {width, 860}}));
        // Nothing has been published yet, so the page starts from a player without a track.
        QVERIFY2(openPlayerPage(harness), qPrintable(harness.error));
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("player-empty-stage")), kPageWait);
        QVERIFY(AppHarness::accessibleName(harness.find(QStringLiteral("player-empty-stage"))).contains("Nothing playing"));
        // Without a track there is nothing to control or to send to a speaker. Both push buttons
        // are looked for in each layout, so neither layout may show the other's.
        QVERIFY(!harness.find(QStringLiteral("player-controls")));
        QVERIFY(!harness.find(QStringLiteral("desktop-push-xiaoai")));
        QVERIFY(!harness.find(QStringLiteral("mobile-push-xiaoai")));
        // The title belongs to the desktop layout only. It reads "Player" while there is no track
        // and becomes the track's name below.
        if (width >= 960)
            QCOMPARE(textOf(harness, QStringLiteral("desktop-player-title")), QStringLiteral("Player"));

        // The first track has to replace the empty stage on the open page, with no reload.
        scriptedPlayer(harness)->publish(playingState());
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("player-controls")), kPageWait);
        QVERIFY(!harness.find(QStringLiteral("player-empty-stage")));
        if (width >= 960)
            QCOMPARE(textOf(harness, QStringLiteral("desktop-player-title")), QStringLiteral("Blue in Green"));
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    // Dragging moves only the thumb; the release seeks once.
    void sliderSeeksOnceOnRelease()
    {
        AppHarness harness(screensHarness());
        QVERIFY2(openPlayerPage(harness), qPrintable(harness.error));
        // Publishing is what gives the page a track: 30 s into 120 s, which is why the slider is
        // then expected at 30'000.
        auto player = scriptedPlayer(harness);
        player->publish(playingState());
        QTRY_VERIFY_WITH_TIMEOUT(controlsOf(harness), kPageWait);
        PlaybackControlsModel* controls = controlsOf(harness);
        QQuickItem* slider = harness.find(QStringLiteral("player-progress-slider"));
        QVERIFY(slider);
        // The drag below starts from the place where the thumb is expected, so the slider must
        // have taken the published position first.
        QTRY_COMPARE_WITH_TIMEOUT(slider->property("value").toDouble(), 30'000.0, kPageWait);
        // Watches the model's signal instead of the player, so the number of requests is counted
        // where the page makes them.
        QSignalSpy seeks(controls, &PlaybackControlsModel::seekRequested);

        // A real drag from the thumb to three quarters of the track.
        QVERIFY(QQuickTest::qWaitForPolish(&harness.window));
        // The thumb stands at a quarter of the width because 30 s of 120 s have played. Three
        // quarters of the width stands for 90'000 ms. Both points are turned into scene
        // coordinates, which the window's mouse events need.
        const QPointF thumb = slider->mapToScene(QPointF(slider->width() * 0.25, slider->height() / 2));
        const QPointF target = slider->mapToScene(QPointF(slider->width() * 0.75, slider->height() / 2));
        QTest::mousePress(&harness.window, Qt::LeftButton, {}, thumb.toPoint());
        // Ten moves cover half the slider's width, each of them a twentieth of it. A single jump
        // would not look like a drag in progress to the controls that watch the pointer.
        for (int step = 1; step <= 10; ++step) {
            const QPointF at = thumb + (target - thumb) * (step / 10.0);
            // A move carries no button of its own, but the held buttons must include the left one,
            // or it would count as hovering and not as a drag.
            QMouseEvent move(QEvent::MouseMove, at, harness.window.mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
            QGuiApplication::sendEvent(&harness.window, &move);
        }
        // Moves reach the slider frame by frame.
        QTRY_VERIFY_WITH_TIMEOUT(slider->property("value").toDouble() > 80'000, kPageWait);
        // The thumb has moved but the model still holds the drag, and no seek may have been asked
        // for yet.
        QVERIFY(controls->dragging());
        QVERIFY(seeks.isEmpty());
        // Playback moves on meanwhile: the thumb stays under the finger.
        const double dragged = slider->property("value").toDouble();
        // A position report of 31 s arrives while the pointer is still down. If the slider
        // followed it, the thumb would jump from about 90'000 back to 31'000.
        harness.container.read(playbackPositionProvider.notifier())->setState(31s);
        QCOMPARE(slider->property("value").toDouble(), dragged);

        QTest::mouseRelease(&harness.window, Qt::LeftButton, {}, target.toPoint());
        // The release alone makes the request. The count is read without waiting, so the signal
        // has to come while the release is being handled.
        QCOMPARE(seeks.size(), 1);
        QVERIFY(!controls->dragging());
        // The target is 90'000 ms, but the pointer works in whole pixels and the thumb has a width
        // of its own, so 1.5 s either way is accepted.
        QVERIFY(qAbs(seeks.first().first().toDouble() - 90'000) < 1'500);
        // The request must be a whole number of milliseconds, so rounding it again changes
        // nothing.
        QCOMPARE(seeks.first().first().toDouble(), std::round(seeks.first().first().toDouble()));
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    // A drag under way when the track, its length or the seeking changes
    // is dropped: its release seeks nowhere.
    void dragIsDroppedWhenTheTrackChanges_data()
    {
        // The number picks the change made in the test body: 0, 1 and 2 must drop the drag, 3 must
        // keep it.
        QTest::addColumn<int>("change");
        QTest::newRow("another track") << 0;
        QTest::newRow("another duration") << 1;
        QTest::newRow("buffering") << 2;
        QTest::newRow("the same track moving on keeps the drag") << 3;
    }

    // Drives the model directly instead of using the mouse, so the new state arrives exactly
    // between the last move and the release.
    void dragIsDroppedWhenTheTrackChanges()
    {
        QFETCH(int, change);
        AppHarness harness(screensHarness());
        QVERIFY2(openPlayerPage(harness), qPrintable(harness.error));
        auto player = scriptedPlayer(harness);
        player->publish(playingState());
        QTRY_VERIFY_WITH_TIMEOUT(controlsOf(harness), kPageWait);
        PlaybackControlsModel* controls = controlsOf(harness);
        QSignalSpy seeks(controls, &PlaybackControlsModel::seekRequested);

        controls->beginSeek(40'000);
        controls->moveSeek(60'000);
        // While the drag lasts the model reports the dragged value, 60'000, and not the published
        // position of 30'000.
        QCOMPARE(controls->sliderValue(), 60'000.0);
        // Starts from the same state as before, so that each branch differs from it in one thing
        // only.
        PlaybackState next = playingState();
        if (change == 0)
            next = playingState(sampleTrack(QStringLiteral("t2"), QStringLiteral("So What")));
        else if (change == 1)
            next.duration = 200s;
        else if (change == 2)
            next.isBuffering = true;
        else
            next.position = 45s;
        player->publish(next);
        // The release follows the new state with no wait between them, so the model must know of
        // the change by then. A seek to 60'000 meant for the old track would otherwise land in the
        // new one.
        controls->endSeek(60'000);
        QCOMPARE(seeks.size(), change == 3 ? 1 : 0);
        // With the drag gone, the slider shows the position of the state just published, which is
        // still 30 s in these three cases.
        if (change != 3)
            QCOMPARE(controls->sliderValue(), 30'000.0);
    }

    // A duration of zero stands for an unknown length. The page then shows dashes for the time and
    // a disabled slider, and the model itself refuses to seek.
    void withoutADurationNothingSeeks()
    {
        const ScopedAppLanguage english(AppLanguage::english);
        AppHarness harness(screensHarness());
        QVERIFY2(openPlayerPage(harness), qPrintable(harness.error));
        PlaybackState state = playingState();
        state.duration = 0s;
        scriptedPlayer(harness)->publish(state);
        QTRY_VERIFY_WITH_TIMEOUT(controlsOf(harness), kPageWait);
        QCOMPARE(textOf(harness, QStringLiteral("player-duration-time")), QStringLiteral("--:--"));
        QQuickItem* slider = harness.find(QStringLiteral("player-progress-slider"));
        QVERIFY(!slider->isEnabled());
        QCOMPARE(slider->property("to").toDouble(), 1.0);
        QSignalSpy seeks(controlsOf(harness), &PlaybackControlsModel::seekRequested);
        // Goes past the disabled slider and calls the model, both as a drag and as a step of 5 s.
        // 0.5 lies inside the range of 0 to 1, so the refusal cannot come from the value being out
        // of range.
        controlsOf(harness)->beginSeek(0.5);
        controlsOf(harness)->endSeek(0.5);
        controlsOf(harness)->seekBy(5000);
        QVERIFY(seeks.isEmpty());
    }

    // Playing, the time and the progress (its handle, the played and the
    // buffered part, the cache chip) move together when the shown second
    // changes, so a report within it draws nothing and a new second one
    // frame; a seek shows where it lands at once, even within the second;
    // paused, a buffer report shows at once. The reports come at the
    // controller's steady four a second, the whole state again with each,
    // its buffer further on.
    void aPositionReportDrawsOnlyWhatMoves_data()
    {
        // Each row is a playing or paused track, an optional seek, and a list of reported
        // positions. It expects the number of frames drawn and the time shown at the end. The
        // position starts at 30'125 ms, and successive reports of a playing track lie 250 ms
        // apart.
        QTest::addColumn<int>("durationSeconds");
        QTest::addColumn<double>("seekByMs");
        QTest::addColumn<QList<int>>("positionsMs");
        QTest::addColumn<int>("bufferStepMs");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<int>("frames");
        QTest::addColumn<QString>("time");

        // These three reports stay within second 30, so the text remains "0:30" and no frame is
        // due.
        const QList<int> inSecond{30'375, 30'625, 30'875};
        // Eight reports from 30'375 to 32'125. The shown second changes at 31'125 and again at
        // 32'125, which makes two frames, and the time ends at "0:32".
        const QList<int> twoSeconds{30'375, 30'625, 30'875, 31'125, 31'375, 31'625, 31'875, 32'125};
        QTest::newRow("reports within the shown second draw nothing")
            << 240 << 0.0 << inSecond << 1 << false << 0 << "0:30";
        QTest::newRow("each new second draws one frame") << 240 << 0.0 << twoSeconds << 1 << false << 2 << "0:32";
        // In an hour-long track two seconds move the handle by less than a thousandth of the bar.
        // The frames still follow the shown second, not how far the handle travels.
        QTest::newRow("an hour long: the same") << 3600 << 0.0 << twoSeconds << 1 << false << 2 << "0:32";
        // The buffer grows by 700 ms a report, 5.6 s over the eight. That alone must not draw: it
        // waits for the next shown second, so the count stays at two.
        QTest::newRow("a buffer growing by seconds moves with the shown second")
            << 240 << 0.0 << twoSeconds << 700 << false << 2 << "0:32";
        // The seek goes from 30'125 to 30'625, still second 30, yet it has to show at once and
        // costs one frame. The reports that follow start where the seek landed and stay in that
        // second, so they add none.
        QTest::newRow("a seek within the second shows at once")
            << 60 << 500.0 << QList<int>{30'625, 30'875} << 1 << false << 1 << "0:30";
        // From 30'125 a step of 5000 ms lands at 35'125, which is "0:35". The reports go on from
        // there within the same second, so the seek's frame remains the only one.
        QTest::newRow("a seek to another second shows at once")
            << 60 << 5000.0 << QList<int>{35'125, 35'375} << 1 << false << 1 << "0:35";
        // The position stands still while the buffer grows by a second each time. There is no new
        // shown second to wait for when paused, so each of the three reports draws its own frame.
        QTest::newRow("paused, each buffer report shows") << 240 << 0.0 << QList<int>{30'125, 30'125, 30'125} << 1000
                                                          << true << 3 << "0:30";
    }

    void aPositionReportDrawsOnlyWhatMoves()
    {
        QFETCH(int, durationSeconds);
        QFETCH(double, seekByMs);
        QFETCH(QList<int>, positionsMs);
        QFETCH(int, bufferStepMs);
        QFETCH(bool, paused);
        QFETCH(int, frames);
        QFETCH(QString, time);
        AppHarness harness(screensHarness());
        QVERIFY2(openPlayerPage(harness), qPrintable(harness.error));
        auto player = scriptedPlayer(harness);
        PlaybackState state = playingState();
        state.duration = std::chrono::seconds(durationSeconds);
        // 30'125 lies just inside a second, so that the steps of 250 ms never fall exactly on a
        // second's edge.
        state.position = 30'125ms;
        state.buffer = 90'000ms;
        if (paused)
            state.status = PlaybackStatus::paused;
        player->publish(state);
        // The position has a provider of its own beside the player's state. Both are set to the
        // same value here, so the page does not start with two different positions.
        const auto position = harness.container.read(playbackPositionProvider.notifier());
        position->setState(state.position);
        QTRY_VERIFY_WITH_TIMEOUT(controlsOf(harness), kPageWait);
        QQuickItem* handle = harness.find(QStringLiteral("player-progress-handle"));
        QQuickItem* played = harness.find(QStringLiteral("player-progress-played"));
        QQuickItem* buffered = harness.find(QStringLiteral("player-progress-buffered"));
        QQuickItem* shownTime = harness.find(QStringLiteral("player-position-time"));
        QVERIFY(handle && played && buffered && shownTime);

        // What the page started (the artwork's first scale, the queue's
        // reveal) has ended once no frame came for a while.
        QElapsedTimer sinceFrame;
        sinceFrame.start();
        int drawn = 0;
        // The signal can come from the render thread. With the test object as its context the
        // lambda runs in the test's own thread, so the counter and the timer need no lock.
        connect(&harness.window, &QQuickWindow::frameSwapped, this, [&] {
            sinceFrame.restart();
            ++drawn;
        });
        // Settled: no frame and no report for a while.
        QElapsedTimer sinceReport;
        sinceReport.start();
        const auto settled = [&] {
            // 400 ms is longer than the 250 ms between two reports, so a pause between reports is
            // not taken for the end. Both clocks have to be quiet, as a report that draws nothing
            // leaves no trace in the frames.
            return QTest::qWaitFor([&] { return sinceFrame.elapsed() >= 400 && sinceReport.elapsed() >= 400; }, 10'000);
        };
        QVERIFY(settled());
        // Frames from the page's opening do not count. The counter may be cleared only after the
        // page has settled, or a late frame of the opening would be added to the result.
        drawn = 0;
        const qreal handleBefore = handle->x();

        // The seek comes before the timer starts, so it has 250 ms to draw its own frame before
        // the first report arrives. A row with 0 makes no seek at all.
        if (seekByMs != 0)
            controlsOf(harness)->seekBy(seekByMs);
        int reports = 0;
        QTimer steady;
        steady.setInterval(250);
        // Sends one report at a time: the position through its own provider and then the whole
        // state with the enlarged buffer. The counter is the index of the next position, and the
        // timer stops once the last has been sent, so the list is never read past its end.
        connect(&steady, &QTimer::timeout, this, [&] {
            state.position = std::chrono::milliseconds(positionsMs.at(reports));
            state.buffer += std::chrono::milliseconds(bufferStepMs);
            position->setState(state.position);
            player->publish(state);
            sinceReport.restart();
            if (++reports == positionsMs.size())
                steady.stop();
        });
        steady.start();
        QTRY_COMPARE_WITH_TIMEOUT(reports, int(positionsMs.size()), 10'000);
        // The frame of the last report may still be on its way, so the count is read only when the
        // page is quiet again.
        QVERIFY(settled());
        QCOMPARE(shownTime->property("text").toString(), time);
        QCOMPARE(drawn, frames);
        // The handle, the played and the buffered part end together.
        QCOMPARE(handle->x() != handleBefore, frames > 0 && !paused);
        // The handle's centre is where the played part has to end. Subtracting the position of the
        // played part's parent brings both into the same coordinates, and the width can then be
        // compared directly.
        const qreal handleCentre = handle->x() + handle->width() / 2 - played->parentItem()->x();
        QCOMPARE(played->width(), handleCentre);
        QVERIFY(buffered->width() >= played->width());
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    // The label names the mode the player is in, not the one a press would choose. Only sequential
    // leaves the button unlit.
    void modeButtonShowsEachMode_data()
    {
        QTest::addColumn<PlaybackMode>("mode");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("active");

        QTest::newRow("sequential") << PlaybackMode::sequential << "Sequential playback" << false;
        QTest::newRow("repeat all") << PlaybackMode::repeatAll << "Repeat queue" << true;
        QTest::newRow("repeat one") << PlaybackMode::repeatOne << "Repeat current track" << true;
        QTest::newRow("shuffle") << PlaybackMode::shuffle << "Shuffle playback" << true;
    }

    void modeButtonShowsEachMode()
    {
        QFETCH(PlaybackMode, mode);
        QFETCH(QString, label);
        QFETCH(bool, active);
        const ScopedAppLanguage english(AppLanguage::english);
        AppHarness harness(screensHarness());
        QVERIFY2(openPlayerPage(harness), qPrintable(harness.error));
        // The mode comes in with the published state and not by pressing the button, so each row
        // is independent of the order in which the button steps through the modes.
        PlaybackState state = playingState();
        state.playbackMode = mode;
        scriptedPlayer(harness)->publish(state);
        QTRY_COMPARE_WITH_TIMEOUT(tooltipOf(harness, QStringLiteral("player-playback-mode-toggle")), label, kPageWait);
        QCOMPARE(harness.find(QStringLiteral("player-playback-mode-toggle"))->property("active").toBool(), active);
    }

    // Previous and next follow the queue; loading disables the transport
    // and the slider and shows the indicator in place of the duration.
    void transportFollowsWhatThePlayerAllows_data()
    {
        // The two flags pick the state: the first track of a sequential queue has no previous one,
        // and loading holds back the whole transport.
        QTest::addColumn<bool>("first");
        QTest::addColumn<bool>("loading");
        QTest::newRow("inside the queue") << false << false;
        QTest::newRow("the first of a sequential queue") << true << false;
        QTest::newRow("loading") << false << true;
    }

    void transportFollowsWhatThePlayerAllows()
    {
        QFETCH(bool, first);
        QFETCH(bool, loading);
        AppHarness harness(screensHarness());
        QVERIFY2(openPlayerPage(harness), qPrintable(harness.error));
        auto player = scriptedPlayer(harness);
        PlaybackState state = playingState();
        // Two ids with the current track at index 0, in sequential mode: a next track exists, but
        // nothing comes before the current one.
        if (first) {
            state.playbackMode = PlaybackMode::sequential;
            state.currentIndex = 0;
            state.queueTrackIds = {state.currentTrack->id, QStringLiteral("after")};
        }
        if (loading)
            state.status = PlaybackStatus::loading;
        player->publish(state);
        QTRY_VERIFY_WITH_TIMEOUT(controlsOf(harness), kPageWait);
        PlaybackControlsModel* controls = controlsOf(harness);
        // The expectation is taken from the state's own rule, so the model and the buttons must
        // agree with the player's idea of what can be skipped to, and loading overrides it.
        QCOMPARE(controls->canSkipPrevious() && !controls->busy(), state.canSkipPrevious() && !loading);
        QCOMPARE(harness.find(QStringLiteral("player-previous"))->property("active").toBool(),
                 state.canSkipPrevious() && !loading);
        QCOMPARE(harness.find(QStringLiteral("player-next"))->property("active").toBool(), !loading);
        QCOMPARE(harness.find(QStringLiteral("player-play-pause"))->property("active").toBool(), !loading);
        QCOMPARE(harness.find(QStringLiteral("player-progress-slider"))->isEnabled(), !loading);
        // The busy indicator and the duration's text take turns: one of them exists exactly when
        // the other does not.
        QCOMPARE(harness.find(QStringLiteral("player-busy")) != nullptr, loading);
        QCOMPARE(harness.find(QStringLiteral("player-duration-time")) != nullptr, !loading);

        // Clicks both buttons even where they are inactive. Only the allowed ones may reach the
        // player, in the order clicked: an inner track allows pause and then previous, the first
        // of a queue only pause, and a loading one neither.
        harness.click(harness.find(QStringLiteral("player-play-pause")));
        harness.click(harness.find(QStringLiteral("player-previous")));
        QStringList expected;
        if (!loading)
            expected << QStringLiteral("pause");
        if (!loading && state.canSkipPrevious())
            expected << QStringLiteral("previous");
        QTRY_COMPARE_WITH_TIMEOUT(player->calls, expected, kPageWait);
    }

    // The favourite, the desktop lyrics and the queue column switch back
    // and forth, their tooltips with them.
    void pageActionsToggle()
    {
        // The tooltips are compared in English, and they change with the state they describe: they
        // name what the next press will do.
        const ScopedAppLanguage english(AppLanguage::english);
        AppHarness harness(withSwitchedDesktopLyrics(screensHarness()));
        QVERIFY2(openPlayerPage(harness), qPrintable(harness.error));
        scriptedPlayer(harness)->publish(playingState());
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("player-favorite-toggle")), kPageWait);

        QCOMPARE(tooltipOf(harness, QStringLiteral("player-favorite-toggle")), QStringLiteral("Add to favorites"));
        harness.click(harness.find(QStringLiteral("player-favorite-toggle")));
        QTRY_COMPARE_WITH_TIMEOUT(tooltipOf(harness, QStringLiteral("player-favorite-toggle")),
                                  QStringLiteral("Remove from favorites"), kPageWait);
        // The favourite must have reached the stored list under the track's id, and the second
        // press must take it out again. A tooltip alone could change without that.
        QCOMPARE(favoriteTrackIds(harness), QStringList{"t1"});
        harness.click(harness.find(QStringLiteral("player-favorite-toggle")));
        QTRY_VERIFY_WITH_TIMEOUT(favoriteTrackIds(harness).isEmpty(), kPageWait);

        harness.click(harness.find(QStringLiteral("desktop-topbar-lyrics-toggle")));
        // The switch is checked at both ends: the setting turns on first, and then the button
        // shows it as active.
        QTRY_VERIFY_WITH_TIMEOUT(desktopLyricsOn(harness), kPageWait);
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("desktop-topbar-lyrics-toggle"))->property("active").toBool(),
                                 kPageWait);
        // The desktop layout has the switch in its top bar only.
        QVERIFY(!harness.find(QStringLiteral("mobile-desktop-lyrics-toggle")));

        // The queue panel in its column, the sleep timer in the row.
        QVERIFY(AppHarness::findIn(harness.find(QStringLiteral("desktop-queue-panel")), QStringLiteral("queue-panel"), true));
        QVERIFY(AppHarness::findIn(harness.find(QStringLiteral("player-controls")), QStringLiteral("sleep-timer-button"), true));
        QCOMPARE(tooltipOf(harness, QStringLiteral("desktop-queue-toggle")), QStringLiteral("Hide queue"));
        harness.click(harness.find(QStringLiteral("desktop-queue-toggle")));
        QTRY_COMPARE_WITH_TIMEOUT(tooltipOf(harness, QStringLiteral("desktop-queue-toggle")), QStringLiteral("Show queue"),
                                  kPageWait);
        // Hiding the queue removes the panel from what can be found, and not only the tooltip's
        // text changes. Waiting is needed, since the column may still be closing when the tooltip
        // has already changed.
        QTRY_VERIFY_WITH_TIMEOUT(!harness.find(QStringLiteral("desktop-queue-panel")), kPageWait);
        harness.click(harness.find(QStringLiteral("desktop-queue-toggle")));
        QTRY_COMPARE_WITH_TIMEOUT(tooltipOf(harness, QStringLiteral("desktop-queue-toggle")), QStringLiteral("Hide queue"),
                                  kPageWait);
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("desktop-queue-panel")), kPageWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    // The keyboard alone: Tab reaches the position, where the arrows seek;
    // the play button, which Space presses to pause and play; the queue's
    // switch; Escape leaves the page. (Enter presses a focused button
    // through the root view: the tracks root view's test.)
    void keyboardAloneSeeksPausesTogglesTheQueueAndLeaves()
    {
        const ScopedAppLanguage english(AppLanguage::english);
        AppHarness harness(screensHarness());
        QVERIFY2(openPlayerPage(harness), qPrintable(harness.error));
        const std::shared_ptr<ScriptedPlayer> player = scriptedPlayer(harness);
        player->publish(playingState());
        // Puts a page beneath the player, so that Escape at the end has somewhere to return to.
        harness.router()->go(QStringLiteral("/tracks"));
        harness.router()->push(QStringLiteral("/player"));
        // A disabled slider is skipped by Tab. The keys may start only when the model allows
        // seeking, or the round would never stop at the position.
        QTRY_VERIFY_WITH_TIMEOUT(controlsOf(harness) && controlsOf(harness)->seekAllowed(), kPageWait);
        QSignalSpy seeks(controlsOf(harness), &PlaybackControlsModel::seekRequested);
        harness.window.requestActivate();
        harness.root->forceActiveFocus();

        // Holds the names of the controls already tried, so that each is exercised once. The round
        // ends when the three are found or after 60 presses, which keeps it finite if one cannot
        // be reached.
        QStringList reached;
        for (int step = 0; step < 60 && reached.size() < 3; ++step) {
            QTest::keyClick(&harness.window, Qt::Key_Tab);
            QQuickItem* focused = harness.window.activeFocusItem();
            // The control focused, or the one it is part of (the play
            // button's own button).
            QString name;
            // Climbs from the focused item towards the window and takes the first of the three
            // names it meets. The focus may sit on an inner item whose own name is none of them.
            for (QQuickItem* up = focused; up && name.isEmpty(); up = up->parentItem()) {
                if (QStringList{"player-progress-slider", "player-play-pause", "desktop-queue-toggle"}.contains(
                        up->objectName()))
                    name = up->objectName();
            }
            if (name.isEmpty() || reached.contains(name))
                continue;
            if (name == QLatin1String("player-progress-slider")) {
                // Right goes 5 s forward, from 30'000 to 35'000 ms. Each press is waited for
                // before the next, so the two requests are not mixed up.
                QTest::keyClick(&harness.window, Qt::Key_Right);
                QTRY_COMPARE_WITH_TIMEOUT(seeks.size(), 1, kPageWait);
                QCOMPARE(seeks.constFirst().constFirst().toDouble(), 35'000.0);
                QTest::keyClick(&harness.window, Qt::Key_Left);
                QTRY_COMPARE_WITH_TIMEOUT(seeks.size(), 2, kPageWait);
            } else if (name == QLatin1String("player-play-pause")) {
                QTest::keyClick(&harness.window, Qt::Key_Space);
                QTRY_COMPARE_WITH_TIMEOUT(player->calls, QStringList{QStringLiteral("pause")}, kPageWait);
                // The second press has to arrive as play and not as another pause, so the button
                // must have followed the player's paused state in between.
                QTest::keyClick(&harness.window, Qt::Key_Space);
                QTRY_COMPARE_WITH_TIMEOUT(player->calls, (QStringList{"pause", "play"}), kPageWait);
            } else if (name == QLatin1String("desktop-queue-toggle")) {
                // Hides the queue and shows it again, so the page is left as it was found and the
                // rest of the Tab round is not changed.
                QTest::keyClick(&harness.window, Qt::Key_Space);
                QTRY_VERIFY_WITH_TIMEOUT(!harness.find(QStringLiteral("desktop-queue-panel")), kPageWait);
                QTest::keyClick(&harness.window, Qt::Key_Space);
                QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("desktop-queue-panel")), kPageWait);
            }
            reached << name;
        }
        // Fewer than three means that Tab never reached one of the controls, and the checks in the
        // loop for it did not run.
        QCOMPARE(reached.size(), 3);
        QTest::keyClick(&harness.window, Qt::Key_Escape);
        // Escape goes back to the page that was opened before the player.
        QTRY_COMPARE_WITH_TIMEOUT(harness.location(), QStringLiteral("/tracks"), kPageWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    void lyricsActionOpensTheLyricsPage()
    {
        AppHarness harness(screensHarness());
        QVERIFY2(openPlayerPage(harness), qPrintable(harness.error));
        // The id holds a space and a slash. Unless both are encoded, the slash would split the id
        // into two parts of the path. It is expected as "a%20b%2Fc".
        scriptedPlayer(harness)->publish(playingState(sampleTrack(QStringLiteral("a b/c"))));
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("player-open-lyrics")), kPageWait);
        // The page was loaded directly and not by the router, so the router is first told where
        // the app is. The press then starts from the player's own address.
        harness.router()->go(QStringLiteral("/player"));
        harness.click(harness.find(QStringLiteral("player-open-lyrics")));
        QTRY_COMPARE_WITH_TIMEOUT(harness.location(), QStringLiteral("/player/lyrics/a%20b%2Fc"), kPageWait);
    }

    // The close button goes back where the player was opened from; with
    // nothing beneath it, to the start page rather than out of the app.
    void closeGoesBackOrHome()
    {
        // The button for closing is looked for under its mobile name, so the window is narrow
        // enough for the mobile layout.
        AppHarness harness(screensHarness({.window = {420, 860}}));
        QVERIFY2(openPlayerPage(harness), qPrintable(harness.error));
        scriptedPlayer(harness)->publish(playingState());
        // go sets the starting place and push puts the player on top of it, so there is something
        // to return to.
        harness.router()->go(QStringLiteral("/tracks"));
        harness.router()->push(QStringLiteral("/player"));
        QTRY_COMPARE_WITH_TIMEOUT(harness.location(), QStringLiteral("/player"), kPageWait);
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("mobile-player-close")), kPageWait);
        harness.click(harness.find(QStringLiteral("mobile-player-close")));
        QTRY_COMPARE_WITH_TIMEOUT(harness.location(), QStringLiteral("/tracks"), kPageWait);

        // go, unlike push, leaves the player as the only entry. Waiting for a depth of 1 makes
        // sure of that before the press.
        harness.router()->go(QStringLiteral("/player"));
        QTRY_COMPARE_WITH_TIMEOUT(harness.router()->depth(), 1, kPageWait);
        harness.click(harness.find(QStringLiteral("mobile-player-close")));
        // The press must lead away from the player while the depth stays at 1: the last entry is
        // replaced and not removed, which would leave the router with nothing to show.
        QTRY_VERIFY_WITH_TIMEOUT(harness.location() != QStringLiteral("/player"), kPageWait);
        QCOMPARE(harness.router()->depth(), 1);
    }

    void mobileLayoutOffersItsOwnActions()
    {
        const ScopedAppLanguage english(AppLanguage::english);
        // Adds the desktop lyrics in a form that the test can switch, as the toggle waited for
        // below needs it.
        AppHarness harness(withSwitchedDesktopLyrics(screensHarness({.window = {420, 860}})));
        QVERIFY2(openPlayerPage(harness), qPrintable(harness.error));
        scriptedPlayer(harness)->publish(playingState());
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("mobile-desktop-lyrics-toggle")), kPageWait);
        QVERIFY(harness.find(QStringLiteral("mobile-push-xiaoai")));
        QVERIFY(harness.find(QStringLiteral("mobile-collections")));
        QVERIFY(harness.find(QStringLiteral("mobile-player-close")));
        // 420 less the margins is below 448: the transport goes under the actions.
        QQuickItem* transport = harness.find(QStringLiteral("player-transport"));
        QQuickItem* mode = harness.find(QStringLiteral("player-playback-mode-toggle"));
        QVERIFY(transport && mode);
        // Positions are compared in scene coordinates, as the two items need not share a parent.
        // The 1 px allowance accepts a transport that begins right at the lower edge of the
        // actions. It waits, because the rows are placed only after the layout has run.
        QTRY_VERIFY_WITH_TIMEOUT(transport->mapToScene({0, 0}).y() > mode->mapToScene({0, 0}).y() + mode->height() - 1,
                                 kPageWait);
        harness.click(harness.find(QStringLiteral("mobile-desktop-lyrics-toggle")));
        QTRY_VERIFY_WITH_TIMEOUT(desktopLyricsOn(harness), kPageWait);

        // The queue comes up in a sheet.
        QVERIFY(!harness.find(QStringLiteral("mobile-queue-panel")));
        harness.click(harness.find(QStringLiteral("mobile-queue")));
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("mobile-queue-panel")), kPageWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    // A small window: the overview keeps the track's names and a line of
    // its lyrics (here "No lyrics") in sight under the artwork, above the
    // controls, and one heart toggles the favourite (the collections button
    // is not a second one).
    void smallWindowShowsTheNamesAndOneHeart_data()
    {
        // Both sizes lie below the 960 limit and so get the mobile layout: one is short and wide,
        // the other tall and narrow.
        QTest::addColumn<QSize>("window");
        QTest::newRow("800x600") << QSize(800, 600);
        QTest::newRow("420x860") << QSize(420, 860);
    }

    void smallWindowShowsTheNamesAndOneHeart()
    {
        QFETCH(QSize, window);
        const ScopedAppLanguage english(AppLanguage::english);
        AppHarness harness(screensHarness({.window = window}));
        QVERIFY2(openPlayerPage(harness), qPrintable(harness.error));
        scriptedPlayer(harness)->publish(playingState());
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("player-track-subtitle")), kPageWait);
        // Sizes and positions are settled in the polish step, so the rectangles below are read
        // only after it.
        QVERIFY(QQuickTest::qWaitForPolish(&harness.window));
        QQuickItem* overview = harness.find(QStringLiteral("mobile-player-overview"));
        QQuickItem* subtitle = harness.find(QStringLiteral("player-track-subtitle"));
        // The overview's visible area and the text lines are brought into scene coordinates, where
        // they can be compared however deeply they are nested.
        const QRectF seen = overview->mapRectToScene(overview->boundingRect());
        const QRectF line = subtitle->mapRectToScene(subtitle->boundingRect());
        QVERIFY2(seen.contains(line), qPrintable(QStringLiteral("artist line %1..%2 in %3..%4")
                                                     .arg(line.top()).arg(line.bottom())
                                                     .arg(seen.top()).arg(seen.bottom())));
        QQuickItem* lyrics = harness.find(QStringLiteral("now-playing-lyrics"));
        QVERIFY(lyrics);
        const QRectF lyricsAt = lyrics->mapRectToScene(lyrics->boundingRect());
        // The names must be wholly inside the overview, while the lyrics box may run past its edge
        // as long as 48 px of its height can be seen.
        QVERIFY2(seen.intersected(lyricsAt).height() >= 48,
                 qPrintable(QStringLiteral("lyrics %1..%2 in %3..%4")
                                .arg(lyricsAt.top()).arg(lyricsAt.bottom()).arg(seen.top()).arg(seen.bottom())));

        // Collects what looks like a favourite button in the whole window. The expected result is
        // a single entry, so a second heart anywhere in sight fails the comparison and is named in
        // the message.
        QStringList hearts;
        // The function calls itself for the children, which is why it is a std::function and not a
        // plain auto lambda. An invisible item ends the walk there, with whatever lies beneath it.
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!item->isVisible())
                return;
            const QString name = AppHarness::accessibleName(item);
            if (item->inherits("QQuickAbstractButton")
                && (name == QLatin1String("Add to favorites") || name == QLatin1String("Remove from favorites")))
                hearts << item->objectName();
            // A button can show a heart without being named as a favourite, so the icon is checked
            // as well. One already found by its name is not added twice.
            const QString icon = item->property("iconName").toString();
            if (item->inherits("QQuickAbstractButton") && icon.startsWith(QLatin1String("favorite"))
                && !hearts.contains(item->objectName()))
                hearts << item->objectName();
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        walk(harness.window.contentItem());
        QCOMPARE(hearts, QStringList{QStringLiteral("player-favorite-toggle")});
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    // The compact layout's artwork (the track's details) and lyrics box (the
    // full lyrics) answer the keyboard and a screen reader's press as a tap.
    void compactTapTargetsHaveAKeyboardPath()
    {
        const ScopedAppLanguage english(AppLanguage::english);
        AppHarness harness(screensHarness({.window = {420, 860}}));
        QVERIFY2(openPlayerPage(harness), qPrintable(harness.error));
        scriptedPlayer(harness)->publish(playingState());
        // The page was loaded directly, so the router is told about the player's address before
        // the artwork opens a page from it.
        harness.router()->go(QStringLiteral("/player"));
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("mobile-compact-lyrics-content")), kPageWait);

        QQuickItem* lyrics = harness.find(QStringLiteral("mobile-compact-lyrics-content"));
        QCOMPARE(AppHarness::accessibleName(lyrics), QStringLiteral("Show lyrics"));
        QVERIFY(lyrics->activeFocusOnTab());
        QAccessibleInterface* lyricsAccess = QAccessible::queryAccessibleInterface(lyrics);
        // Without an action interface a screen reader could name the box but not press it, and the
        // next step calls it through this pointer.
        QVERIFY(lyricsAccess && lyricsAccess->actionInterface());
        QCOMPARE(lyricsAccess->role(), QAccessible::Button);
        // Presses as assistive software would, with no pointer or key involved, and has to turn
        // the stage to the lyrics, page 1.
        lyricsAccess->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QQuickItem* layout = harness.find(QStringLiteral("mobile-player-layout"));
        QTRY_COMPARE_WITH_TIMEOUT(layout->property("currentPage").toInt(), 1, kPageWait);
        // Returns to the overview so that the key press below has a page to turn. The argument is
        // wrapped as a QVariant because that is how an untyped parameter of a QML function is seen
        // from C++.
        QMetaObject::invokeMethod(layout, "settlePage", Q_ARG(QVariant, 0));
        QTRY_COMPARE_WITH_TIMEOUT(layout->property("currentPage").toInt(), 0, kPageWait);
        // An item gets active focus only in an active window, and a key goes to the item that has
        // it. The order is therefore activate, focus, wait, press.
        harness.window.requestActivate();
        lyrics->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(lyrics->hasActiveFocus());
        QTest::keyClick(&harness.window, Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(layout->property("currentPage").toInt(), 1, kPageWait);

        // The stage shows the lyrics by now, page 1, while the artwork belongs to the overview. It
        // must still answer the Return key with the details of the current track, t1.
        QQuickItem* artwork = harness.find(QStringLiteral("mobile-track-artwork"), false);
        QCOMPARE(AppHarness::accessibleName(artwork), QStringLiteral("Track details"));
        QVERIFY(artwork->activeFocusOnTab());
        artwork->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(artwork->hasActiveFocus());
        QTest::keyClick(&harness.window, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(harness.location(), QStringLiteral("/tracks/t1/details"), kPageWait);
    }

    // However narrow the window, the actions wrap inside the controls box,
    // with the transport under them.
    void narrowActionRowWraps_data()
    {
        // The three widths leave less and less room for the same seven actions, so they need more
        // lines from row to row or at least no fewer.
        QTest::addColumn<int>("width");
        QTest::newRow("420") << 420;
        QTest::newRow("330") << 330;
        QTest::newRow("280") << 280;
    }

    void narrowActionRowWraps()
    {
        QFETCH(int, width);
        // The desktop lyrics are added so that their toggle is part of the row, which makes it as
        // long as this test needs.
        AppHarness harness(withSwitchedDesktopLyrics(screensHarness({.window = {width, 860}})));
        QVERIFY2(openPlayerPage(harness), qPrintable(harness.error));
        scriptedPlayer(harness)->publish(playingState());
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("mobile-desktop-lyrics-toggle")), kPageWait);
        QQuickTest::qWaitForPolish(&harness.window);
        QQuickItem* controls = harness.find(QStringLiteral("player-controls"));
        QQuickItem* transport = harness.find(QStringLiteral("player-transport"));
        // The box that nothing may stick out of, in scene coordinates like the rectangles compared
        // with it.
        const QRectF box = controls->mapRectToScene(QRectF(0, 0, controls->width(), controls->height()));
        // Keeps the lower edge of the lowest action seen so far. After the loop it is the line the
        // transport has to stay under, however many lines the actions took.
        double lowestAction = 0;
        // Each action is looked up inside the controls, and its name is the failure message, so a
        // missing one is told apart from one that lies outside the box.
        for (const char* name : {"player-playback-mode-toggle", "sleep-timer-button", "player-favorite-toggle",
                                 "player-current-track-download", "mobile-desktop-lyrics-toggle", "player-open-lyrics",
                                 "player-open-queue"}) {
            QQuickItem* action = AppHarness::findIn(controls, QString::fromLatin1(name), true);
            QVERIFY2(action, name);
            const QRectF rect = action->mapRectToScene(QRectF(0, 0, action->width(), action->height()));
            QVERIFY2(box.contains(rect), qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 outside %6 wide")
                                                       .arg(QLatin1String(name))
                                                       .arg(rect.x())
                                                       .arg(rect.y())
                                                       .arg(rect.width())
                                                       .arg(rect.height())
                                                       .arg(box.width())));
            lowestAction = std::max(lowestAction, rect.bottom());
        }
        const QRectF transportRect = transport->mapRectToScene(QRectF(0, 0, transport->width(), transport->height()));
        QVERIFY(box.contains(transportRect));
        // The transport may start where the actions end, with 1 px allowed for rounding.
        QVERIFY(transportRect.top() >= lowestAction - 1);
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    // The collections sheet counts favourites and playlists and offers to
    // play only what has tracks.
    void collectionsSheet()
    {
        const ScopedAppLanguage english(AppLanguage::english);
        AppHarness harness(screensHarness({.window = {420, 860}}));
        QVERIFY2(openPlayerPage(harness), qPrintable(harness.error));
        scriptedPlayer(harness)->publish(playingState());
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("mobile-collections")), kPageWait);
        harness.click(harness.find(QStringLiteral("mobile-collections")));
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("player-collection-favorites")), kPageWait);
        QQuickItem* favorites = harness.find(QStringLiteral("player-collection-favorites"));
        // With nothing saved, the card is still shown but cannot be pressed, as there is nothing
        // it could play.
        QCOMPARE(favorites->property("subtitle").toString(), QStringLiteral("0 saved tracks"));
        QVERIFY(!favorites->isEnabled());
        QVERIFY(harness.find(QStringLiteral("player-collection-empty")));

        // The sheet is open while the favourite is added, so its text must follow: "0 saved
        // tracks" becomes "1 saved track", in the singular, and the same card turns enabled.
        addFavorite(harness, QStringLiteral("t1"));
        QTRY_COMPARE_WITH_TIMEOUT(favorites->property("subtitle").toString(), QStringLiteral("1 saved track"), kPageWait);
        QVERIFY(favorites->isEnabled());
        // The favourite is not in the loaded library: the hint stays, the card still plays by id.
        QVERIFY(harness.find(QStringLiteral("player-collection-empty")));

        // The card's object name ends with the id of the playlist just created, so the test finds
        // its own card and no other.
        const QString key = QStringLiteral("player-collection-playlist-") + createPlaylist(harness, QStringLiteral("Road"));
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(key), kPageWait);
        // A new playlist holds no tracks, so its card appears disabled. Its mere presence is
        // enough to take the hint away.
        QCOMPARE(harness.find(key)->property("subtitle").toString(), QStringLiteral("0 tracks"));
        QVERIFY(!harness.find(key)->isEnabled());
        QVERIFY(!harness.find(QStringLiteral("player-collection-empty")));
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    // Sideways drags over the mobile stage turn its page by the distance
    // or the speed; another track goes back to the overview.
    void mobileStageTurnsByDrag()
    {
        AppHarness harness(screensHarness({.window = {420, 860}}));
        QVERIFY2(openPlayerPage(harness), qPrintable(harness.error));
        auto player = scriptedPlayer(harness);
        player->publish(playingState());
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("mobile-player-stage")), kPageWait);
        QQuickItem* layout = harness.find(QStringLiteral("mobile-player-layout"));
        QQuickItem* stage = harness.find(QStringLiteral("mobile-player-stage"));
        QVERIFY(QQuickTest::qWaitForPolish(&harness.window));
        // A drag of `dx` over 320 ms of event time, sent as a mouse sends it.
        ulong clock = 1000;
        const auto drag = [&](double dx) {
            // Starts in the middle of the stage's width and a third of the way down, so that drags
            // to either side have room.
            const QPointF from = stage->mapToScene(QPointF(stage->width() / 2, stage->height() / 3));
            const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
                QMouseEvent event(type, at, harness.window.mapToGlobal(at), button, buttons, {});
                event.setTimestamp(clock);
                QGuiApplication::sendEvent(&harness.window, &event);
            };
            // A second passes between two drags, and the stamps keep rising from one to the next.
            clock += 1000;
            send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
            // Twenty moves of 16 ms each make 320 ms. A drag of -120 px thus runs at 375 px a
            // second, below the 400 that stageSwipe expects not to count as a flick, so it is the
            // distance that turns the page.
            for (int step = 1; step <= 20; ++step) {
                clock += 16;
                send(QEvent::MouseMove, from + QPointF(dx * step / 20.0, 0), Qt::NoButton, Qt::LeftButton);
            }
            clock += 16;
            send(QEvent::MouseButtonRelease, from + QPointF(dx, 0), Qt::LeftButton, Qt::NoButton);
        };
        // 396 wide: the threshold is 71.28.
        drag(-40);
        // dragStartPage goes back to -1 when the drag is over. The page is read after that, so a
        // value from the middle of the drag is not taken for the result.
        QTRY_COMPARE_WITH_TIMEOUT(layout->property("dragStartPage").toInt(), -1, kPageWait);
        QCOMPARE(layout->property("currentPage").toInt(), 0);
        drag(-120);
        QTRY_COMPARE_WITH_TIMEOUT(layout->property("currentPage").toInt(), 1, kPageWait);

        // The stage stands on the lyrics here, so going back to page 0 can only come from the new
        // track.
        player->publish(playingState(sampleTrack(QStringLiteral("t2"), QStringLiteral("So What"))));
        QTRY_COMPARE_WITH_TIMEOUT(layout->property("currentPage").toInt(), 0, kPageWait);
    }

    // A speaker that follows playback shows in the chips.
    void speakerShowsInTheChips()
    {
        AppHarness harness(screensHarness());
        QVERIFY2(openPlayerPage(harness), qPrintable(harness.error));
        scriptedPlayer(harness)->publish(playingState());
        QTRY_VERIFY_WITH_TIMEOUT(controlsOf(harness), kPageWait);
        // Checked before the setting is changed, so that the later true value is known to come
        // from it.
        QVERIFY(!controlsOf(harness)->xiaoAiActive());
        setSpeakerAutoPush(harness, true);
        QTRY_VERIFY_WITH_TIMEOUT(controlsOf(harness)->xiaoAiActive(), kPageWait);
        // The model knowing about the speaker is not enough: the chips on the page have to receive
        // the same value.
        QCOMPARE(harness.find(QStringLiteral("player-info-chips"))->property("xiaoAiActive").toBool(), true);
    }

    // The speaker gets the loaded tracks and starts on the one playing, also
    // while an earlier queue entry has not been loaded yet: from the top
    // bar's button and from the queue column's.
    void pushToSpeakerStartsAtTheCurrentTrack_data()
    {
        // The rows name the button to press. What follows is the same for both, as each has to ask
        // for the sheet with the same track, queue and index.
        QTest::addColumn<QString>("button");
        QTest::newRow("player page") << "desktop-push-xiaoai";
        QTest::newRow("queue panel") << "queue-cast-devices";
    }

    void pushToSpeakerStartsAtTheCurrentTrack()
    {
        QFETCH(QString, button);
        AppHarness harness(screensHarness());
        QVERIFY2(openPlayerPage(harness), qPrintable(harness.error));
        // "before" is queued first but not loaded yet.
        PlaybackState state = playingState(sampleTrack(QStringLiteral("t1")));
        // The loaded queue holds only t1 and "after", so the current track is first in it although
        // it is not first among the queued ids.
        state.queue = {sampleTrack(QStringLiteral("t1")), sampleTrack(QStringLiteral("after"))};
        scriptedPlayer(harness)->publish(state);
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(button), kPageWait);
        harness.click(harness.find(button));
        // The output device sheet opens with the track and the loaded queue.
        const auto requests = harness.container.read(castDeviceSheetRequestsProvider);
        QTRY_VERIFY_WITH_TIMEOUT(requests->current().has_value(), kPageWait);
        // Keeps its own copy, so the request can still be compared after the sheet is closed and
        // the provider is empty again.
        const CastSheetRequest request = *requests->current();
        QCOMPARE(request.track->id, QStringLiteral("t1"));
        QStringList queue;
        for (const Track& entry : *request.queue)
            queue << entry.id;
        QCOMPARE(queue, (QStringList{"t1", "after"}));
        // The index counts within the loaded queue sent along, where t1 is at 0. An index taken
        // from the queued ids would count "before" as well and start the speaker on the wrong
        // track.
        QCOMPARE(request.queueIndex, 0);
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("cast-sheet-subtitle")), kPageWait);
        // No language is set in this test, and the sheet's line is expected in Chinese, with the
        // track's title after it.
        QCOMPARE(harness.find(QStringLiteral("cast-sheet-subtitle"))->property("text").toString(),
                 QStringLiteral("当前曲目: ") + request.track->title);
        // Escape closes the sheet, and closing must also clear the request, so the next press can
        // open it anew.
        QTest::keyClick(&harness.window, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!requests->current().has_value(), kPageWait);
    }

    // Another track loading, then its format arriving: the transport stays
    // where it was, on the desktop and the mobile layout alike.
    void transportStaysPutAcrossATrackChange_data()
    {
        // One width above the 960 limit and one below, as the two layouts place the transport
        // differently.
        QTest::addColumn<int>("width");
        QTest::newRow("desktop") << 1440;
        QTest::newRow("mobile") << 700;
    }

    void transportStaysPutAcrossATrackChange()
    {
        QFETCH(int, width);
        AppHarness harness(screensHarness({.window = {width, 900}}));
        QVERIFY2(openPlayerPage(harness), qPrintable(harness.error));
        auto player = scriptedPlayer(harness);
        PlaybackState first = playingState();
        // Begins with a full set of format details, so that losing them in the next state would
        // show if the transport's place depended on them.
        first.audioFormat = QStringLiteral("FLAC");
        first.sampleRateHz = 96000;
        first.bitrateKbps = 2400;
        player->publish(first);
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("player-play-pause")), kPageWait);
        // The same item is measured throughout, so it has to survive the track change and not be
        // built again.
        QQuickItem* play = harness.find(QStringLiteral("player-play-pause"));
        // Gives the button's upper left corner in the scene once the layout has run and the
        // waiting events are handled. A point of (-1, -1) marks a layout that did not finish in
        // time.
        const auto where = [&] {
            if (!QQuickTest::qWaitForPolish(&harness.window))
                return QPointF(-1, -1);
            QCoreApplication::processEvents();
            return play->mapToScene(QPointF(0, 0));
        };
        const QPointF before = where();

        // Loading the next track: no format yet, buffering.
        PlaybackState loading = playingState(sampleTrack(QStringLiteral("t2"), QStringLiteral("So What")));
        loading.status = PlaybackStatus::loading;
        loading.isBuffering = true;
        // Position and duration go back to zero, as they are not known for the new track. The
        // times and the format details lose their content at once, which is the moment the row
        // could jump.
        loading.position = {};
        loading.duration = {};
        player->publish(loading);
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("player-busy")), kPageWait);
        QCOMPARE(where(), before);

        // The new track's format differs from the first one's in kind, sample rate and bitrate, so
        // the details come back with other texts while the button must still not move.
        PlaybackState playing = playingState(sampleTrack(QStringLiteral("t2"), QStringLiteral("So What")));
        playing.audioFormat = QStringLiteral("MP3");
        playing.sampleRateHz = 44100;
        playing.bitrateKbps = 320;
        player->publish(playing);
        QTRY_VERIFY_WITH_TIMEOUT(!harness.find(QStringLiteral("player-busy")), kPageWait);
        QCOMPARE(where(), before);
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    // Space plays and pauses; left and right on the focused slider seek.
    void keyboard()
    {
        AppHarness harness(screensHarness());
        QVERIFY2(openPlayerPage(harness), qPrintable(harness.error));
        auto player = scriptedPlayer(harness);
        player->publish(playingState());
        QTRY_VERIFY_WITH_TIMEOUT(controlsOf(harness), kPageWait);
        // Nothing is focused on purpose: Space has to pause from the page itself, without a button
        // under the focus.
        harness.window.requestActivate();
        QTest::keyClick(&harness.window, Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(player->calls, QStringList{"pause"}, kPageWait);

        QQuickItem* slider = harness.find(QStringLiteral("player-progress-slider"));
        slider->forceActiveFocus();
        QSignalSpy seeks(controlsOf(harness), &PlaybackControlsModel::seekRequested);
        QTest::keyClick(&harness.window, Qt::Key_Right);
        QTest::keyClick(&harness.window, Qt::Key_Left);
        // Both requests are counted without waiting, so each has to be made while its key is
        // handled.
        QCOMPARE(seeks.size(), 2);
        QCOMPARE(seeks.at(0).first().toDouble(), 35'000.0);
        // Both targets lie 5000 ms from the position of 30'000. The left arrow does not step back
        // from the 35'000 just asked for, which would give 30'000.
        QCOMPARE(seeks.at(1).first().toDouble(), 25'000.0);
    }

    // By keyboard alone: Tab reaches every control of the player page and
    // shows where the focus is; Enter and Space press what is focused, the
    // arrows seek, Escape leaves.
    void keyboardReachesEveryControlAndShowsTheFocus()
    {
        const ScopedAppLanguage english(AppLanguage::english);
        AppHarness harness(screensHarness({.window = {1440, 900}}));
        // Loads the whole app and not the page alone, so the keys travel the way they do in use,
        // through the root view and the shell.
        QVERIFY2(harness.loadRoot(), qPrintable(harness.error));
        harness.router()->go(QStringLiteral("/tracks"));
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("router-shell")), kPageWait);
        auto player = scriptedPlayer(harness);
        player->publish(playingState());
        harness.router()->push(QStringLiteral("/player"));
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("player-controls")), kPageWait);
        QQuickItem* page = harness.find(QStringLiteral("player-page"));
        harness.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&harness.window));
        // Let the page's own animations (artwork, queue column) end.
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("desktop-queue-column"))->width() == 328, kPageWait);

        const auto isControl = [](QQuickItem* item) {
            return item->inherits("QQuickAbstractButton") || item->inherits("QQuickSlider");
        };
        QList<QQuickItem*> controls;
        // Gathers what Tab is expected to reach: visible, enabled buttons and sliders with a
        // width. A hidden or disabled item ends the walk there, as nothing beneath it can take the
        // focus either.
        std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
            if (!item->isVisible() || !item->isEnabled())
                return;
            if (isControl(item) && item->width() > 0)
                controls << item;
            for (QQuickItem* child : item->childItems())
                collect(child);
        };
        collect(page);
        // Guards the checks below: with an empty list no control could be missed, and the test
        // would pass without having looked at anything.
        QVERIFY(controls.size() > 8);
        // The focus may be on an item inside a control, so this climbs to the nearest one on the
        // list. It gives null when the focus lies outside the page's controls, for instance in the
        // shell.
        const auto controlOf = [&](QQuickItem* item) -> QQuickItem* {
            for (; item; item = item->parentItem()) {
                if (controls.contains(item))
                    return item;
            }
            return nullptr;
        };
        // The control's rectangle with 5 px more on each side, as a focus ring may lie outside it,
        // cut to the window so that the image is not read past its edge.
        const auto around = [&](QQuickItem* item) {
            return item->mapRectToScene(item->boundingRect()).adjusted(-5, -5, 5, 5).toAlignedRect()
                   & QRect(QPoint(0, 0), harness.window.size());
        };
        // Puts the focus on the page and none of its controls before the picture is taken. This
        // one image is the reference for each control in the round.
        page->forceActiveFocus();
        const QImage unfocused = harness.window.grabWindow();

        QList<QQuickItem*> reached;
        QStringList unseen;
        QQuickItem* first = nullptr;
        // One press per step until the focus is back at the first item it met, which completes the
        // round. 200 presses are the limit in case it never returns.
        for (int press = 0; press < 200; ++press) {
            QTest::keyClick(&harness.window, Qt::Key_Tab);
            QQuickItem* focused = harness.window.activeFocusItem();
            if (!focused)
                continue;
            if (focused == first)
                break;
            if (!first)
                first = focused;
            QQuickItem* control = controlOf(focused);
            if (!control || reached.contains(control))
                continue;
            reached << control;
            const QRect box = around(control);
            // Something around it changes with the focus (a ring, a fill).
            const bool shows = QTest::qWaitFor([&] { return harness.window.grabWindow().copy(box) != unfocused.copy(box); },
                                               1000);
            // The names are collected and not reported at once, so one run lists all the controls
            // that fail. The same goes for those that Tab missed.
            if (!shows)
                unseen << control->objectName() + QLatin1Char(' ') + AppHarness::accessibleName(control);
        }
        QStringList missed;
        for (QQuickItem* control : std::as_const(controls)) {
            if (!reached.contains(control))
                missed << control->objectName() + QLatin1Char(' ') + AppHarness::accessibleName(control);
        }
        QVERIFY2(missed.isEmpty(), qPrintable(QStringLiteral("not reached by Tab: ") + missed.join(QStringLiteral(", "))));
        QVERIFY2(unseen.isEmpty(), qPrintable(QStringLiteral("focus not shown: ") + unseen.join(QStringLiteral(", "))));
        // Along the row of actions and transport, Tab goes left to right.
        QQuickItem* actionsArea = harness.find(QStringLiteral("player-actions-area"));
        QStringList rowOrder;
        // Starts left of the area, so the first control passes. Each later one must then lie
        // further right than the one before, or the message shows the order up to there.
        qreal lastX = -1;
        for (QQuickItem* control : std::as_const(reached)) {
            if (!actionsArea->isAncestorOf(control))
                continue;
            const qreal x = control->mapToItem(actionsArea, QPointF(0, 0)).x();
            rowOrder << AppHarness::accessibleName(control);
            QVERIFY2(x > lastX, qPrintable(QStringLiteral("Tab order along the row: ") + rowOrder.join(QStringLiteral(" → "))));
            lastX = x;
        }

        // Enter and Space press the focused control.
        const auto focusOn = [&](const QString& name) {
            QQuickItem* item = harness.find(name);
            QQuickItem* control = item && !isControl(item) ? item->findChild<QQuickItem*>(QStringLiteral("transport-button")) : item;
            control->forceActiveFocus(Qt::TabFocusReason);
            return control->hasActiveFocus();
        };
        QVERIFY(focusOn(QStringLiteral("player-next")));
        QTest::keyClick(&harness.window, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(player->calls.contains(QStringLiteral("next")), kPageWait);
        QVERIFY(focusOn(QStringLiteral("player-previous")));
        // The Enter key of the number pad is a key of its own beside Return, so both are tried, on
        // different buttons.
        QTest::keyClick(&harness.window, Qt::Key_Enter, Qt::KeypadModifier);
        QTRY_VERIFY_WITH_TIMEOUT(player->calls.contains(QStringLiteral("previous")), kPageWait);
        QVERIFY(focusOn(QStringLiteral("desktop-queue-toggle")));
        QTest::keyClick(&harness.window, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(!page->property("showQueue").toBool(), kPageWait);
        // The focus is still on the toggle after Space hid the queue, so Return can show it again
        // without focusing anew.
        QTest::keyClick(&harness.window, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(page->property("showQueue").toBool(), kPageWait);
        QVERIFY(focusOn(QStringLiteral("player-play-pause")));
        QTest::keyClick(&harness.window, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(player->calls.contains(QStringLiteral("pause")), kPageWait);

        // The arrows on the slider seek; Escape leaves the page.
        QVERIFY(focusOn(QStringLiteral("player-progress-slider")));
        QSignalSpy seeks(controlsOf(harness), &PlaybackControlsModel::seekRequested);
        QTest::keyClick(&harness.window, Qt::Key_Right);
        QCOMPARE(seeks.size(), 1);
        QTest::keyClick(&harness.window, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!harness.location().startsWith(QLatin1String("/player")), kPageWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    // Under the shell's frame the page follows the shell's rail and draws
    // none itself; beside the expanded rail a 1100 window leaves it narrow.
    void followsTheShellsRail()
    {
        // The page gets what the shell's rail leaves of 1100 px. Wide open, the rail takes it
        // below 960, which needs a rail of more than 140 px, so the mobile layout is expected at
        // first.
        AppHarness harness(screensHarness({.window = {1100, 820}}));
        QVERIFY2(harness.loadRoot(), qPrintable(harness.error));
        harness.router()->go(QStringLiteral("/tracks"));
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("router-shell")), kPageWait);
        scriptedPlayer(harness)->publish(playingState());
        harness.router()->push(QStringLiteral("/player"));
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("player-page")), kPageWait);
        QQuickItem* page = harness.find(QStringLiteral("player-page"));
        // The page has to notice the shell around it before its own rail can be ruled out.
        QTRY_VERIFY_WITH_TIMEOUT(page->property("frameAround").toBool(), kPageWait);
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("mobile-player-layout")), kPageWait);

        // One rail: the shell's.
        QQuickItem* brand = harness.find(QStringLiteral("player-navigation-logo"));
        QVERIFY(brand);
        // The label offers to collapse the rail, which shows that it is still expanded. No
        // language is set in this test, and the text is expected in Chinese.
        QCOMPARE(AppHarness::accessibleName(brand), QStringLiteral("收起导航栏"));
        harness.click(brand);
        // The rail is collapsed from the shell's side, and the page must take over that state as
        // its own property.
        QTRY_VERIFY_WITH_TIMEOUT(page->property("railCollapsed").toBool(), kPageWait);
        // The whole width now: the desktop layout, still without a rail of its own.
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("desktop-player-layout")), kPageWait);
        QVERIFY(!harness.find(QStringLiteral("player-side-navigation")));
        QVERIFY(harness.find(QStringLiteral("player-navigation-brand-overlay")));
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }
};

// The classes use Q_OBJECT inside a .cpp, so the generated .moc has to be included below them.
// Without it their meta-object code would be missing at link time, and Qt Test finds the slots to
// run through it.
VELORUNE_TEST_CLASS(PlayerPageRulesTest)
VELORUNE_TEST_CLASS(PlayerPageTest)

#include "player_page_test.moc"
