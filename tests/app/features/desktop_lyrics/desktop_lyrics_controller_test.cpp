// The desktop lyrics controller against an overlay that answers like the
// host: what it sends for a playing track (plain lines and word frames),
// enabling, disabling and locking, and how it recovers when the overlay fails.

#include "desktop_lyrics_fixture.h"
#include "features/lyrics/domain/word_timing.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using velorune::testing::awaitTask;
using velorune::testing::LyricsFixture;
using velorune::testing::playbackOf;

namespace {

// Upper limit in milliseconds for the QTRY checks. They poll and go on as soon as the condition
// holds, so the full time is spent only when a check fails.
constexpr int kWait = 5000;

// Three lines from 10, 20 and 30 s without word stamps: position 21000 falls in the second, 31000
// in the last.
const QString kPlain = QStringLiteral("[00:10.00]第一行\n[00:20.00]第二行\n[00:30.00]第三行\n");
// Each word runs until the next stamp, and the stamp after the last word ends it: Hello fills from
// 10.00 to 11.00, world from 11.00 to 12.00. At 10500 Hello is half sung.
const QString kWordTimed = QStringLiteral("[00:10.00]<00:10.00>Hello <00:11.00>world<00:12.00>\n"
                                          "[00:20.00]<00:20.00>Second <00:21.00>line<00:22.00>\n");

// Waits until the controller has dealt with the update, so the recorded overlay calls can be
// compared right after. With the controller on and the lyrics held, a new track would block here;
// such tests keep the task and await it later.
void play(LyricsFixture& f, const QString& track, qint64 ms, PlaybackStatus status = PlaybackStatus::playing)
{
    awaitTask(f.controller->updatePlayback(playbackOf(track, ms, status)));
}

} // namespace

// Each test builds its own LyricsFixture, so no call, lyric or state carries over. The overlay
// records its calls as texts, which lets a test compare their order as well as their content.
class DesktopLyricsControllerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void enablingShowsThePlayingLine()
    {
        LyricsFixture f;
        f.lyrics->texts.insert(QStringLiteral("t1"), kPlain);
        // The track is known before the overlay is on. The empty call list shows that the
        // controller takes the position in without sending anything.
        play(f, QStringLiteral("t1"), 21000);
        QVERIFY(f.overlay->calls.isEmpty());

        awaitTask(f.controller->enable());
        // The order counts: set up with the position reset, ask whether drawing is allowed, set up
        // again without a reset, and only then show the line for 21000.
        QCOMPARE(f.overlay->calls, (QStringList{"configure reset=true", "getStatus", "configure reset=false",
                                                "show 第二行"}));
        const DesktopLyricsState state = f.state();
        QVERIFY(state.enabled);
        QVERIFY(state.hasLyrics && state.hasTimedLyrics && !state.isLoadingLyrics);
        QVERIFY(state.overlayStatus && state.overlayStatus->isVisible);

        // The next line goes as an update; the same line again sends nothing.
        f.overlay->clear();
        play(f, QStringLiteral("t1"), 31000);
        play(f, QStringLiteral("t1"), 32000);
        QCOMPARE(f.overlay->calls, QStringList{"update 第三行"});
    }

    void theLineModeAndPlaybackDecideWhatShows_data()
    {
        QTest::addColumn<bool>("doubleLine");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("positionMs");
        QTest::addColumn<QString>("shown");

        QTest::newRow("one line") << false << int(PlaybackStatus::playing) << qint64(12000) << "第一行";
        QTest::newRow("two lines: the next under it")
            << true << int(PlaybackStatus::playing) << qint64(12000) << "第一行\n第二行";
        // No line follows the third, so the text has no line break and no empty second row.
        QTest::newRow("two lines at the last line") << true << int(PlaybackStatus::playing) << qint64(31000) << "第三行";
        // 1000 lies ahead of the first stamp at 10.00, and the first line is shown already.
        QTest::newRow("before the first line") << false << int(PlaybackStatus::playing) << qint64(1000) << "第一行";
        QTest::newRow("paused keeps the line") << false << int(PlaybackStatus::paused) << qint64(22000) << "第二行";
        // The empty text stands for an overlay that is not visible; the test then leaves shownText
        // alone.
        QTest::newRow("stopped shows nothing") << false << int(PlaybackStatus::stopped) << qint64(22000) << QString();
    }

    void theLineModeAndPlaybackDecideWhatShows()
    {
        QFETCH(bool, doubleLine);
        QFETCH(int, status);
        QFETCH(qint64, positionMs);
        QFETCH(QString, shown);
        LyricsFixture f;
        f.lyrics->texts.insert(QStringLiteral("t1"), kPlain);
        if (doubleLine)
            awaitTask(f.controller->setLineMode(DesktopLyricsLineMode::doubleLine));
        play(f, QStringLiteral("t1"), positionMs, PlaybackStatus(status));
        awaitTask(f.controller->enable());
        QCOMPARE(f.overlay->visible, !shown.isEmpty());
        if (!shown.isEmpty())
            QCOMPARE(f.overlay->shownText, shown);
    }

    // Stopping hides what was shown; a track without lyrics (404) hides it
    // with no error, a failed load hides it and says why.
    void theOverlayHidesWhenThereIsNothingToSing_data()
    {
        QTest::addColumn<QString>("next");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("hasLyrics");
        QTest::addColumn<QString>("error");

        // The track is still t1, so its lyrics stay loaded and hasLyrics stays true; only the
        // overlay goes.
        QTest::newRow("stopped") << "t1" << int(PlaybackStatus::stopped) << true << QString();
        QTest::newRow("a track without lyrics") << "none" << int(PlaybackStatus::playing) << false << QString();
        // The message is the failure text with the status code in brackets; ScriptedLyrics throws
        // each scripted failure with 500.
        QTest::newRow("lyrics that fail to load")
            << "broken" << int(PlaybackStatus::playing) << false << "server broke (500)";
    }

    void theOverlayHidesWhenThereIsNothingToSing()
    {
        QFETCH(QString, next);
        QFETCH(int, status);
        QFETCH(bool, hasLyrics);
        QFETCH(QString, error);
        LyricsFixture f;
        f.lyrics->texts.insert(QStringLiteral("t1"), kPlain);
        f.lyrics->failures.insert(QStringLiteral("broken"), QStringLiteral("server broke"));
        play(f, QStringLiteral("t1"), 12000);
        awaitTask(f.controller->enable());
        QVERIFY(f.overlay->visible);

        play(f, next, 12000, PlaybackStatus(status));
        QVERIFY(!f.overlay->visible);
        QCOMPARE(f.overlay->calls.constLast(), QStringLiteral("hide"));
        const DesktopLyricsState state = f.state();
        // Hidden is not off: the controller stays enabled in all three rows.
        QVERIFY(state.enabled);
        QCOMPARE(state.hasLyrics, hasLyrics);
        QCOMPARE(state.lyricsErrorMessage.value_or(QString()), error);
    }

    void wordFramesFollowAPlayingTrack()
    {
        LyricsFixture f;
        f.lyrics->texts.insert(QStringLiteral("t1"), kWordTimed);
        awaitTask(f.controller->setWordByWordSettings(0xFFFFFFFFLL, true, WordByWordRenderMode::leftToRightFill, true,
                                                      0xFF4FC3F7LL));
        awaitTask(f.controller->setLineMode(DesktopLyricsLineMode::doubleLine));
        // Paused, so the sweep adds no frames of its own and the call list can be compared
        // exactly.
        play(f, QStringLiteral("t1"), 10500, PlaybackStatus::paused);
        awaitTask(f.controller->enable());

        // The plain text goes first, which makes the overlay visible, and the first frame follows
        // it.
        QCOMPARE(f.overlay->calls, (QStringList{"configure reset=true", "getStatus", "configure reset=false",
                                                "show Hello world", "frame Hello world"}));
        const DesktopLyricsWordFrame first = f.overlay->frames.constLast();
        QCOMPARE(first.secondaryText, QStringLiteral("Second line"));
        QCOMPARE(first.baseColor, 0xFFFFFFFFLL);
        QCOMPARE(first.wordColor, 0xFF4FC3F7LL);
        QVERIFY(first.leftToRightFill);
        QCOMPARE(first.completedTextEnd, 0);
        QCOMPARE(first.activeTextStart, 0);
        // Hello has five characters; the check is a lower bound, so the space after it may belong
        // to the active word too.
        QVERIFY(first.activeTextEnd >= 5);
        // 10500 is 500 ms into a word of 1000 ms, hence 0.5. The progress of the whole line has to
        // be lower, as world has not begun.
        QVERIFY(qAbs(first.activeProgress - 0.5) < 0.01);
        QVERIFY(first.progress > 0 && first.progress < 0.5);

        // Later in the line: the first word is sung, the second is filling;
        // only the frame goes, the overlay is already showing.
        f.overlay->clear();
        // 11500 is halfway through world, so Hello has moved to the completed part.
        play(f, QStringLiteral("t1"), 11500, PlaybackStatus::paused);
        QCOMPARE(f.overlay->calls, QStringList{"frame Hello world"});
        const DesktopLyricsWordFrame second = f.overlay->frames.constLast();
        QVERIFY(second.completedTextEnd >= 5);
        QVERIFY(second.completedTextEnd <= second.activeTextStart);
        QVERIFY(second.activeTextStart <= second.activeTextEnd);
        QVERIFY(second.progress > first.progress);

        // The same frame to three decimals is not sent again.
        play(f, QStringLiteral("t1"), 11500, PlaybackStatus::paused);
        QCOMPARE(f.overlay->calls.size(), 1);
    }

    // A line without word stamps gets synthesized timing, unless that is off.
    void synthesizedTimingMakesFramesOfPlainLines_data()
    {
        QTest::addColumn<bool>("synthesize");
        QTest::addColumn<QString>("last");
        // 10200 is inside the first line, whose text has no word stamps; only a made-up timing can
        // turn it into a frame.
        QTest::newRow("synthesized") << true << "frame 第一行";
        QTest::newRow("not synthesized: plain text") << false << "show 第一行";
    }

    void synthesizedTimingMakesFramesOfPlainLines()
    {
        QFETCH(bool, synthesize);
        QFETCH(QString, last);
        LyricsFixture f;
        f.lyrics->texts.insert(QStringLiteral("t1"), kPlain);
        awaitTask(f.controller->setWordByWordSettings(0xFFFFFFFFLL, true, WordByWordRenderMode::colorFade, synthesize,
                                                      0xFF4FC3F7LL));
        play(f, QStringLiteral("t1"), 10200, PlaybackStatus::paused);
        awaitTask(f.controller->enable());
        QCOMPARE(f.overlay->calls.constLast(), last);
    }

    // While playing, the sweep moves the fill between the player's updates;
    // a pause stops it.
    void theSweepFillsWhilePlaying()
    {
        LyricsFixture f;
        f.lyrics->texts.insert(QStringLiteral("t1"), kWordTimed);
        awaitTask(f.controller->setWordByWordSettings(0xFFFFFFFFLL, true, WordByWordRenderMode::colorFade, true,
                                                      0xFF4FC3F7LL));
        // At 10100 the line still has 1900 ms to run, which leaves the sweep something to fill.
        play(f, QStringLiteral("t1"), 10100);
        awaitTask(f.controller->enable());
        QVERIFY(f.controller->sweepRunning());
        const double start = f.overlay->frames.constLast().progress;
        // No playback update comes in between, so a higher progress can only be the work of the
        // sweep. constLast() is read afresh on each try, as new frames are appended.
        QTRY_VERIFY_WITH_TIMEOUT(f.overlay->frames.constLast().progress > start, kWait);

        play(f, QStringLiteral("t1"), 10400, PlaybackStatus::paused);
        QVERIFY(!f.controller->sweepRunning());
    }

    // A line of millions of characters: the overlay gets it cut, its
    // translation too, and the sweep does not work out its timing again.
    void aLineOfMillionsOfCharactersIsSentCut_data()
    {
        QTest::addColumn<bool>("wordFrames");
        QTest::newRow("plain line") << false;
        QTest::newRow("word frames") << true;
    }

    void aLineOfMillionsOfCharactersIsSentCut()
    {
        QFETCH(bool, wordFrames);
        LyricsFixture f;
        const QString huge = QStringLiteral("la ").repeated(700'000).trimmed();
        // The second long line has no stamp of its own and directly follows the first, which makes
        // it the translation of that line.
        f.lyrics->texts.insert(QStringLiteral("t1"), QStringLiteral("[00:10.00]") + huge + QStringLiteral("\n")
                                                         + QString(2'000'000, QChar(0x4E00))
                                                         + QStringLiteral("\n[00:20.00]next"));
        awaitTask(f.controller->setWordByWordSettings(0xFFFFFFFFLL, wordFrames, WordByWordRenderMode::colorFade, true,
                                                      0xFF4FC3F7LL));
        play(f, QStringLiteral("t1"), 10100);
        awaitTask(f.controller->enable());
        // Read after enabling, so the timing worked out for the first frame is not counted.
        const quint64 before = LineWordTiming::synthesisCount();
        // 18 updates from 10200 to 11900, all before the next line at 20.00. None may work out the
        // timing anew.
        for (qint64 ms = 10200; ms < 12000; ms += 100)
            play(f, QStringLiteral("t1"), ms);
        // Without word frames the condition is true at once; with them it waits for more than ten
        // frames, so the count below covers repeated frames.
        QTRY_VERIFY_WITH_TIMEOUT(f.overlay->frames.size() > 10 || !wordFrames, kWait);
        QCOMPARE(LineWordTiming::synthesisCount(), before);

        // The cut keeps the first kMaxShownLyricLength characters and adds one ellipsis, so a cut
        // text is one character longer than the limit.
        const QString line = huge.first(kMaxShownLyricLength) + QChar(0x2026);
        const QString translation = QString(kMaxShownLyricLength, QChar(0x4E00)) + QChar(0x2026);
        // Two cut rows and the line break between them: 2 * (limit + 1) + 1 characters at most.
        QVERIFY(f.overlay->shownText.size() <= 2 * (kMaxShownLyricLength + 1) + 1);
        QVERIFY(f.overlay->shownText.startsWith(line));
        if (wordFrames) {
            QCOMPARE(f.overlay->frames.constLast().text, line);
            // In a frame the translation goes in a field of its own; in plain text it is the
            // second row, though this test never sets the line mode to two lines.
            QCOMPARE(f.overlay->frames.constLast().secondaryText, translation);
        } else {
            QCOMPARE(f.overlay->shownText, line + QLatin1Char('\n') + translation);
        }
    }

    // Turning word frames off shows the plain line anew.
    void turningWordFramesOffShowsThePlainLine()
    {
        LyricsFixture f;
        f.lyrics->texts.insert(QStringLiteral("t1"), kWordTimed);
        awaitTask(f.controller->setWordByWordSettings(0xFFFFFFFFLL, true, WordByWordRenderMode::colorFade, true,
                                                      0xFF4FC3F7LL));
        play(f, QStringLiteral("t1"), 10500, PlaybackStatus::paused);
        awaitTask(f.controller->enable());
        f.overlay->clear();
        // No playback update follows: the settings change itself sends the line. It goes as show
        // and not as update, although the overlay is visible with the same text.
        awaitTask(f.controller->setWordByWordSettings(0xFFFFFFFFLL, false, WordByWordRenderMode::colorFade, true,
                                                      0xFF4FC3F7LL));
        QCOMPARE(f.overlay->calls, (QStringList{"configure reset=false", "show Hello world"}));
    }

    void disablingHidesAndForgets()
    {
        LyricsFixture f;
        f.lyrics->texts.insert(QStringLiteral("t1"), kWordTimed);
        awaitTask(f.controller->setWordByWordSettings(0xFFFFFFFFLL, true, WordByWordRenderMode::colorFade, true,
                                                      0xFF4FC3F7LL));
        play(f, QStringLiteral("t1"), 10100);
        awaitTask(f.controller->enable());
        QVERIFY(f.controller->sweepRunning());

        awaitTask(f.controller->disable());
        QCOMPARE(f.overlay->calls.constLast(), QStringLiteral("hide"));
        QVERIFY(!f.overlay->visible);
        QVERIFY(!f.controller->sweepRunning());
        const DesktopLyricsState state = f.state();
        QVERIFY(!state.enabled && !state.hasLyrics);

        // Nothing more reaches the overlay while off; on again, the lyrics load anew.
        f.overlay->clear();
        play(f, QStringLiteral("t1"), 11000);
        QVERIFY(f.overlay->calls.isEmpty());
        awaitTask(f.controller->enable());
        // One load for each enable. The update at 11000 came while off and fetched nothing, and
        // the lyrics of the first load were not kept.
        QCOMPARE(f.lyrics->fetched.size(), 2);
        QVERIFY(f.overlay->visible);
    }

    // A load that runs while the lyrics go off is dropped when it ends.
    void disablingDuringALoadDropsIt()
    {
        LyricsFixture f;
        f.lyrics->texts.insert(QStringLiteral("t1"), kPlain);
        // Set before enabling. play() still returns, as nothing is loaded while the controller is
        // off.
        f.lyrics->hold = true;
        play(f, QStringLiteral("t1"), 12000);
        // Kept, not awaited: it ends only after the gate opens, so waiting here would never
        // finish.
        auto enabling = f.controller->enable();
        QTRY_COMPARE_WITH_TIMEOUT(f.lyrics->held(), 1, kWait);
        QVERIFY(f.state().isLoadingLyrics);
        awaitTask(f.controller->disable());
        f.lyrics->release();
        // The abandoned enable must still run to its end, and only after that is it certain that
        // no late show comes.
        awaitTask(enabling);
        QVERIFY(!f.overlay->visible);
        QVERIFY(f.overlay->callsStartingWith(QStringLiteral("show")).isEmpty());
        QVERIFY(!f.state().isLoadingLyrics);
    }

    // Two quick track changes: the first track's late lyrics are dropped.
    void onlyTheNewestTracksLyricsShow_data()
    {
        QTest::addColumn<bool>("firstAnswersLast");
        QTest::newRow("first answers first") << false;
        QTest::newRow("first answers last") << true;
    }

    void onlyTheNewestTracksLyricsShow()
    {
        QFETCH(bool, firstAnswersLast);
        LyricsFixture f;
        f.lyrics->texts.insert(QStringLiteral("a"), QStringLiteral("[00:01.00]甲"));
        f.lyrics->texts.insert(QStringLiteral("b"), QStringLiteral("[00:01.00]乙"));
        // On with nothing playing: nothing loads yet.
        awaitTask(f.controller->enable());
        f.lyrics->hold = true;
        auto first = f.controller->updatePlayback(playbackOf(QStringLiteral("a"), 2000));
        QCOMPARE(f.lyrics->held(), 1);
        auto second = f.controller->updatePlayback(playbackOf(QStringLiteral("b"), 2000));
        QCOMPARE(f.lyrics->held(), 2);
        if (firstAnswersLast) {
            // Gates are in the order of the fetches, a at 0 and b at 1. Taking one out moves the
            // rest down, so the other branch opens index 0 twice, first a and then b.
            f.lyrics->release(1);
            f.lyrics->release(0);
        } else {
            f.lyrics->release(0);
            f.lyrics->release(0);
        }
        awaitTask(first);
        awaitTask(second);
        QCOMPARE(f.overlay->shownText, QStringLiteral("乙"));
        // The final text alone would not reveal a brief wrong line, so the calls are searched too.
        QVERIFY(!f.overlay->calls.contains(QStringLiteral("show 甲")));
    }

    // A host that hid the overlay on its own gets it shown again, even for
    // an unchanged line.
    void anOverlayReportedHiddenIsShownAgain()
    {
        LyricsFixture f;
        f.lyrics->texts.insert(QStringLiteral("t1"), kPlain);
        play(f, QStringLiteral("t1"), 12000);
        awaitTask(f.controller->enable());
        // Set on the overlay directly, so no hide is recorded; the controller can learn of it only
        // from the next status answer.
        f.overlay->visible = false;
        f.overlay->clear();
        awaitTask(f.controller->refreshStatus());
        // show and not update: the overlay has to become visible again, which an update does not
        // do.
        QCOMPARE(f.overlay->calls, (QStringList{"getStatus", "configure reset=false", "show 第一行"}));
        QVERIFY(f.overlay->visible);
    }

    // Whatever overlay call fails, the state ends not enabled with the
    // overlay's message, nothing stays scheduled, and enabling again works.
    void aFailedOverlayCallLeavesItOffAndItRecovers_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<bool>("wordFrames");
        QTest::newRow("configure on enable") << "configure" << false;
        QTest::newRow("status check") << "getStatus" << false;
        QTest::newRow("show of the line") << "show" << false;
        // Frames are sent only with the word setting on, so this row alone needs it.
        QTest::newRow("word frame") << "updateWordByWord" << true;
    }

    void aFailedOverlayCallLeavesItOffAndItRecovers()
    {
        QFETCH(QString, failing);
        QFETCH(bool, wordFrames);
        LyricsFixture f;
        f.lyrics->texts.insert(QStringLiteral("t1"), kWordTimed);
        awaitTask(f.controller->setWordByWordSettings(0xFFFFFFFFLL, wordFrames, WordByWordRenderMode::colorFade, true,
                                                      0xFF4FC3F7LL));
        // Playing, so that a sweep could be running; with a pause the check of sweepRunning()
        // below would prove nothing.
        play(f, QStringLiteral("t1"), 10500);
        f.overlay->failNext.insert(failing, QStringLiteral("Desktop lyrics ") + failing
                                                + QStringLiteral(" failed (overlay_error): gone"));
        // The failure does not come out as an exception; it is found in the state.
        awaitTask(f.controller->enable());

        DesktopLyricsState state = f.state();
        QVERIFY(!state.enabled);
        QVERIFY(state.overlayStatus);
        QCOMPARE(state.overlayStatus->state, LyricsOverlayState::error);
        QVERIFY(state.overlayStatus->message.contains(failing));
        QVERIFY(!f.controller->sweepRunning());

        // The failure was used up by the first try, so the overlay answers normally now.
        awaitTask(f.controller->enable());
        state = f.state();
        QVERIFY(state.enabled);
        QVERIFY(f.overlay->visible);
        QCOMPARE(f.overlay->shownText, QStringLiteral("Hello world"));
    }

    // A renderer that cannot draw: the status check refuses, nothing loads.
    void anOverlayThatCannotDrawStaysOff()
    {
        LyricsFixture f;
        f.overlay->canDraw = false;
        f.lyrics->texts.insert(QStringLiteral("t1"), kPlain);
        play(f, QStringLiteral("t1"), 12000);
        awaitTask(f.controller->enable());
        QVERIFY(!f.state().enabled);
        QVERIFY(f.lyrics->fetched.isEmpty());
        QVERIFY(f.overlay->callsStartingWith(QStringLiteral("show")).isEmpty());
    }

    void aLockReachesTheOverlay()
    {
        LyricsFixture f;
        // The controller was never enabled, so a lock goes through on its own, without a configure
        // or a status call.
        const LyricsOverlayStatus status = awaitTask(f.controller->setLocked(true));
        QVERIFY(status.isSuccess());
        QVERIFY(f.overlay->locked);
        awaitTask(f.controller->setLocked(false));
        QCOMPARE(f.overlay->calls, (QStringList{"setLocked true", "setLocked false"}));
    }

    // Out-of-range style values are dropped without a call.
    void styleValuesOutOfRangeAreDropped_data()
    {
        QTest::addColumn<qint64>("color");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<double>("size");
        QTest::addColumn<bool>("sent");
        // Opacity 1.0, size 36 and the colour 0xFFFFFFFF are accepted. The colour is 64 bits wide,
        // so this value is positive and -1 is really negative.
        QTest::newRow("edges are fine") << qint64(0xFFFFFFFFLL) << 1.0 << 36.0 << true;
        // One value out of range drops the whole call; the other two are not sent alone.
        QTest::newRow("opacity above 1") << qint64(0xFFFFFFFFLL) << 1.01 << 22.0 << false;
        QTest::newRow("negative colour") << qint64(-1) << 0.5 << 22.0 << false;
        QTest::newRow("font too small") << qint64(0xFF000000LL) << 0.5 << 13.9 << false;
    }

    void styleValuesOutOfRangeAreDropped()
    {
        QFETCH(qint64, color);
        QFETCH(double, opacity);
        QFETCH(double, size);
        QFETCH(bool, sent);
        LyricsFixture f;
        awaitTask(f.controller->applyDesktopLyricsStyle(LyricsTextAlignment::split, color, opacity, size));
        // An accepted style is sent even though the overlay is off, and it does not reset the
        // position.
        QCOMPARE(f.overlay->calls, sent ? QStringList{"configure reset=false"} : QStringList{});
    }
};

#include "desktop_lyrics_controller_test.moc"
VELORUNE_TEST_CLASS(DesktopLyricsControllerTest)
