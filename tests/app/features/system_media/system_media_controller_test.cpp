// The presentation record and the controller between the players and the
// desktop's media controls: what is published when, the lyric and position
// throttles, the order of routed actions, and what dispose stops.

#include "core/network/media_access_token.h"
#include "features/system_media/application/system_media_controller.h"
#include "features/system_media/application/system_media_providers.h"
#include "support/await_task.h"
#include "support/diag_lines.h"
#include "support/test_registry.h"
#include "system_media_fixture.h"

#include <QTest>
#include <QUrlQuery>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

// Checks the presentation record by itself, then the controller that publishes it, with a
// recording platform and a hand-advanced clock standing in for the desktop and for real time. What
// the sync methods decide is read from the number and content of the recorded platform calls. In
// the other direction, presses and seeks on the platform run the callbacks, which append to a
// list. Throttling is steered by the fake clock, while deferred publishes and routed actions need
// the event loop, so the tests mix clock.advance with polling and waits.
SystemMediaState musicState(const QString& title = QStringLiteral("Song"), qint64 positionMs = 0)
{
    SystemMediaState state;
    state.title = title;
    state.status = QStringLiteral("playing");
    state.positionMs = positionMs;
    state.durationMs = 200000;
    state.mediaId = QStringLiteral("t1");
    return state;
}

} // namespace

class SystemMediaStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Uses a value with an edge in nearly each field: a padded title, a blank artist, a padded
    // artwork address, and times that are not whole milliseconds.
    void presentationOfAPlaybackState()
    {
        Track track = demoTrack(QStringLiteral("7"), QStringLiteral("  Title  "));
        track.artist = QStringLiteral("   ");
        // One microsecond short of 2000 ms: the conversion cuts and does not round, so 1999 is
        // expected. The duration of 200000999 us becomes 200000 ms in the same way.
        PlaybackState playback = queueState({track, demoTrack(QStringLiteral("8"))}, 0, PlaybackStatus::paused,
                                            1999999us);
        // Buffering sets isLoading but leaves the status alone, so the state below is both
        // "paused" and loading.
        playback.isBuffering = true;
        playback.duration = 200000999us;
        playback.playbackMode = PlaybackMode::shuffle;

        const SystemMediaState state = SystemMediaState::fromPlayback(playback, QStringLiteral(" https://a/x "),
                                                                      QStringLiteral("la"), true);
        QCOMPARE(state.title, QStringLiteral("Title"));
        QCOMPARE(state.artist, std::nullopt);
        QCOMPARE(state.album, std::optional<QString>(QStringLiteral("Album 7")));
        QCOMPARE(state.artworkUri, std::optional<QString>(QStringLiteral("https://a/x")));
        QCOMPARE(state.status, QStringLiteral("paused"));
        QVERIFY(state.isLoading);
        QCOMPARE(state.positionMs, 1999);
        QCOMPARE(state.durationMs, 200000);
        QCOMPARE(state.canSkipPrevious, playback.canSkipPrevious());
        QVERIFY(state.canSkipNext);
        QCOMPARE(state.currentLyric, QStringLiteral("la"));
        QCOMPARE(state.playbackMode, QStringLiteral("shuffle"));
        QCOMPARE(state.mediaKind, QStringLiteral("music"));
        QVERIFY(state.lyricsAboveTitle);
        QVERIFY(!state.desktopLyricsEnabled);
        QCOMPARE(state.mediaId, QStringLiteral("7"));

        // A title of spaces counts as missing and gets a placeholder. The loading status sets
        // isLoading here without any buffering flag.
        Track blank = demoTrack(QStringLiteral("9"), QStringLiteral("x"));
        blank.title = QStringLiteral("  ");
        const SystemMediaState untitled =
            SystemMediaState::fromPlayback(queueState({blank}, 0, PlaybackStatus::loading), std::nullopt, {}, false);
        QCOMPARE(untitled.title, QStringLiteral("Untitled track"));
        QVERIFY(untitled.isLoading);
    }

    // matchesPresentation tells a mere move of the position from a real change. The media id takes
    // part, so two tracks that look the same are still told apart.
    void onlyThePositionIsIgnoredWhenMatching()
    {
        const SystemMediaState base = musicState();
        SystemMediaState moved = base;
        moved.positionMs = 5000;
        QVERIFY(base.matchesPresentation(moved));
        SystemMediaState retitled = base;
        retitled.title = QStringLiteral("Other");
        QVERIFY(!base.matchesPresentation(retitled));
        SystemMediaState otherTrack = base;
        otherTrack.mediaId = QStringLiteral("t2");
        QVERIFY(!base.matchesPresentation(otherTrack));
    }

    void lyricLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        const QString forty = QString(40, u'a');
        QTest::newRow("140 code points stay whole") << QString(140, u'b') << QString(140, u'b');
        // The limit includes the dots: 137 + 3 = 140 code points.
        QTest::newRow("141 code points are cut to 137 and dots")
            << QString(141, u'b') << QString(137, u'b') + QStringLiteral("...");
        // The line of three spaces is skipped, "one \t  two" has its inner run of white space
        // reduced to one space, and "three" is ignored because one line is enough.
        QTest::newRow("blank first line gives the second, collapsed")
            << QStringLiteral("   \n  one \t  two  \nthree") << QStringLiteral("one two");
        QTest::newRow("carriage returns end lines") << QStringLiteral(" \r\nfirst\r\nsecond") << QStringLiteral("first");
        QTest::newRow("only blank lines") << QStringLiteral("  \n\t\n ") << QString();
        QTest::newRow("empty") << QString() << QString();
        // 141 characters outside the basic plane: counted by code point, never split.
        QString astral;
        for (int i = 0; i < 141; ++i)
            astral += QString::fromUcs4(U"\U0001F3B5", 1);
        // Each of these characters takes two UTF-16 units, so the 141 are 282 units long and the
        // cut keeps 274. Counting units instead would shorten the line too early and could cut a
        // character in half.
        QString astralCut;
        for (int i = 0; i < 137; ++i)
            astralCut += QString::fromUcs4(U"\U0001F3B5", 1);
        QTest::newRow("code points outside the basic plane") << astral << astralCut + QStringLiteral("...");
    }

    void lyricLine()
    {
        QFETCH(QString, text);
        QFETCH(QString, line);
        QCOMPARE(firstNotificationLyricLine(text), line);
    }

    // The server's own path, /base, has to survive, and a slash in a track id must not turn into a
    // path separator.
    void artworkUrl()
    {
        MediaAccessToken::resetForTesting();
        MediaAccessToken::useServerEndpoints({QStringLiteral("https://music.example/base")});
        MediaAccessToken::setMediaToken(QStringLiteral("media-secret"));
        // The base ends in a slash here while the registered endpoint does not; the token is still
        // attached and the path has no double slash.
        const auto url = buildSystemMediaArtworkUri(QStringLiteral("https://music.example/base/"),
                                                    demoTrack(QStringLiteral("a/b")));
        QVERIFY(url);
        // Compared in encoded form, because the default decoded form would show %2F as a plain
        // slash and hide the difference.
        QCOMPARE(url->path(QUrl::FullyEncoded), QStringLiteral("/base/api/v1/tracks/a%2Fb/artwork"));
        QCOMPARE(QUrlQuery(*url).queryItemValue(QStringLiteral("access_token")), QStringLiteral("media-secret"));
        QCOMPARE(buildSystemMediaArtworkUri(QStringLiteral("not a url at all"), demoTrack(QStringLiteral("1"))),
                 std::nullopt);
        // This class has no cleanup slot, so the test resets the static token itself.
        MediaAccessToken::resetForTesting();
    }
};

class SystemMediaControllerTest : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingSystemMediaPlatform> platform;
    FakeWallClock clock;
    // Names of the callbacks in the order they ran; seeks add their position in microseconds.
    QStringList routed;
    std::unique_ptr<SystemMediaController> controller;

    // Makes a callback that notes its name. The name is noted before the throw, so a failing
    // action shows up in routed too, and since the body is a coroutine the exception is held in
    // the task and reaches whoever awaits it.
    SystemMediaController::Action record(const QString& name)
    {
        return [this, name]() -> QCoro::Task<void> {
            routed.append(name);
            if (name == QStringLiteral("fail"))
                throw StateError(QStringLiteral("player refused"));
            co_return;
        };
    }

private Q_SLOTS:
    void init()
    {
        platform = std::make_shared<RecordingSystemMediaPlatform>();
        clock = FakeWallClock{};
        routed.clear();
        // Pause is wired to the failing callback, so pressing it is how a test brings about a
        // refused action.
        SystemMediaController::Callbacks callbacks{
            .onPrimaryCustom = record(QStringLiteral("primary")),
            .onPrevious = record(QStringLiteral("previous")),
            .onPlay = record(QStringLiteral("play")),
            .onPause = record(QStringLiteral("fail")),
            .onNext = record(QStringLiteral("next")),
            .onSecondaryCustom = record(QStringLiteral("secondary")),
            .onSeek = [this](std::chrono::microseconds position) -> QCoro::Task<void> {
                routed.append(QStringLiteral("seek %1").arg(position.count()));
                co_return;
            }};
        // The controller reads the time through this function, so for its throttles time passes
        // when a test calls advance.
        controller = std::make_unique<SystemMediaController>(platform, callbacks, clock.function());
    }

    void cleanup() { controller.reset(); }

    // Each row follows a first publish of "Song" at 1000 ms. A new position is compared with where
    // steady playing would stand by then: after 749 ms that is 1749, so 1700 counts as progress
    // and waits, while after 10 ms it is 1010, so 60000 and 0 both count as seeks and go out at
    // once.
    void positionChangesAreThrottled_data()
    {
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<qint64>("positionMs");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("published");
        // An unchanged position is dropped however much time has passed, even though playing on
        // would have reached 6000.
        QTest::newRow("same position, much later") << 5000 << qint64(1000) << "Song" << false;
        QTest::newRow("new position within 750 ms") << 749 << qint64(1700) << "Song" << false;
        QTest::newRow("new position after 750 ms") << 750 << qint64(1750) << "Song" << true;
        // The position is the same, but a changed title makes it a new presentation, and the
        // position throttle does not apply to that.
        QTest::newRow("new title 10 ms later") << 10 << qint64(1000) << "Other" << true;
        // Seeks: far from where playing 10 ms on should stand.
        QTest::newRow("seek ahead 10 ms later") << 10 << qint64(60000) << "Song" << true;
        QTest::newRow("seek back 10 ms later") << 10 << qint64(0) << "Song" << true;
        QTest::newRow("steady progress 500 ms later") << 500 << qint64(1500) << "Song" << false;
    }

    void positionChangesAreThrottled()
    {
        QFETCH(int, afterMs);
        QFETCH(qint64, positionMs);
        QFETCH(QString, title);
        QFETCH(bool, published);
        awaitTask(controller->syncState(musicState(QStringLiteral("Song"), 1000)));
        clock.advance(std::chrono::milliseconds(afterMs));
        awaitTask(controller->syncState(musicState(title, positionMs)));
        // The first publish is in the count, so 2 means the second went out and 1 means it was
        // dropped.
        QCOMPARE(platform->updates().size(), published ? 2 : 1);
        // A dropped presentation is not kept either.
        QCOMPARE(controller->state()->positionMs, published ? positionMs : 1000);
    }

    // An update goes out at once while none before it is unfinished (a
    // queued one waited a turn of the event loop, which can wait behind a
    // frame of the window); changes that come while one waits go with it.
    void updatesGoOutAtOnceAndThoseWaitingTakeLaterChanges()
    {
        // The tasks are kept and not awaited: both updates must already be recorded when the calls
        // return, before the event loop has had a turn.
        auto first = controller->syncState(musicState(QStringLiteral("Song"), 0));
        SystemMediaState opening = musicState(QStringLiteral("Next"), 0);
        opening.isLoading = true;
        auto loading = controller->syncState(opening);
        QCOMPARE(platform->updates().size(), 2);
        QCOMPARE(platform->updates().last().isLoading, true);

        // From here an update is recorded but does not finish until it is released, so "started"
        // goes out as the third and keeps the next two changes waiting.
        platform->holdUpdates = true;
        auto started = controller->syncState(musicState(QStringLiteral("Next"), 0));
        // A jump from 0 to 5000 with the clock standing still counts as a seek, so the position
        // throttle does not drop it.
        auto moved = controller->syncState(musicState(QStringLiteral("Next"), 5000));
        auto lyric = controller->syncCurrentLyric(QStringLiteral("a line"));
        QCOMPARE(platform->updates().size(), 3);
        // Holding is switched off before the release; otherwise the merged update that follows
        // would be held as well.
        platform->holdUpdates = false;
        platform->releaseUpdates.setValue();
        awaitTask(moved);
        awaitTask(lyric);
        awaitTask(started);
        const QList<SystemMediaState> updates = platform->updates();
        // Two changes waited but one update carries both, the position and the lyric, so there are
        // four in all and not five.
        QCOMPARE(updates.size(), 4);
        QCOMPARE(updates.at(2).isLoading, false);
        QCOMPARE(updates.at(3).positionMs, 5000);
        QCOMPARE(updates.at(3).currentLyric, QStringLiteral("a line"));
    }

    void noneClearsOnlyWhatWasPublished()
    {
        // Nothing has been published yet, so there is nothing to clear and the platform is not
        // called. The second of the two clears further down is dropped for the same reason.
        awaitTask(controller->syncState(std::nullopt));
        QVERIFY(platform->calls.isEmpty());
        awaitTask(controller->syncState(musicState()));
        awaitTask(controller->syncState(std::nullopt));
        awaitTask(controller->syncState(std::nullopt));
        QCOMPARE(platform->methods(), (QStringList{"update", "clear"}));
        // After a clear the same presentation is new again.
        awaitTask(controller->syncState(musicState()));
        QCOMPARE(platform->methods(), (QStringList{"update", "clear", "update"}));
    }

    void lyricChangesAreThrottledTheLastOneLands()
    {
        awaitTask(controller->syncState(musicState()));
        // The first lyric has no earlier one to wait for, so it goes out at once, trimmed.
        awaitTask(controller->syncCurrentLyric(QStringLiteral(" one ")));
        QCOMPARE(platform->updates().size(), 2);
        QCOMPARE(platform->updates().last().currentLyric, QStringLiteral("one"));

        // Both later lines fall inside the interval after "one", at 100 and 200 ms. "three"
        // replaces "two" in the pending publish instead of adding another.
        clock.advance(100ms);
        awaitTask(controller->syncCurrentLyric(QStringLiteral("two")));
        clock.advance(100ms);
        awaitTask(controller->syncCurrentLyric(QStringLiteral("three")));
        QCOMPARE(platform->updates().size(), 2);
        // The deferred publish carries the last line, once.
        QTRY_COMPARE_WITH_TIMEOUT(platform->updates().size(), 3, 2000);
        QCOMPARE(platform->updates().last().currentLyric, QStringLiteral("three"));
        // Waits a little longer in real time to show that "two" did not leave a publish of its own
        // behind.
        QTest::qWait(150);
        QCOMPARE(platform->updates().size(), 3);
    }

    // Clearing the line skips the throttle, and it must also drop the pending "two", or the old
    // line would come back after the empty one.
    void emptyLyricGoesAtOnceAndCancelsTheDeferredOne()
    {
        awaitTask(controller->syncState(musicState()));
        awaitTask(controller->syncCurrentLyric(QStringLiteral("one")));
        clock.advance(50ms);
        awaitTask(controller->syncCurrentLyric(QStringLiteral("two")));
        awaitTask(controller->syncCurrentLyric(QString()));
        // The state, "one" and the empty line; "two" is not among them.
        QCOMPARE(platform->updates().size(), 3);
        QCOMPARE(platform->updates().last().currentLyric, QString());
        // Real time, not the fake clock: a deferred publish that was still pending would turn up
        // in this wait as a fourth update.
        QTest::qWait(400);
        QCOMPARE(platform->updates().size(), 3);
    }

    void audiobookPresentationIgnoresLyricsButRemembersThem()
    {
        // The kind is what makes the difference here: the same record with the kind "music" would
        // be republished for a new lyric.
        SystemMediaState book = musicState(QStringLiteral("Chapter 1"));
        book.mediaKind = QStringLiteral("audiobook");
        awaitTask(controller->syncState(book));
        awaitTask(controller->syncCurrentLyric(QStringLiteral("line")));
        awaitTask(controller->syncDesktopLyricsEnabled(true));
        QCOMPARE(platform->updates().size(), 1);
        // Remembered: the same values again change nothing for music either.
        awaitTask(controller->syncState(musicState()));
        awaitTask(controller->syncCurrentLyric(QStringLiteral("line")));
        awaitTask(controller->syncDesktopLyricsEnabled(true));
        QCOMPARE(platform->updates().size(), 2);
        // Differs from the remembered true, so this time an update goes out.
        awaitTask(controller->syncDesktopLyricsEnabled(false));
        QCOMPARE(platform->updates().size(), 3);
        QVERIFY(!platform->updates().last().desktopLyricsEnabled);
    }

    void preferencesReachThePlatform()
    {
        awaitTask(controller->syncLyricsAboveTitle(true)); // nothing to carry it yet
        // This preference has its own platform call, which needs no published state, and a
        // repeated value is passed on again: two calls are expected.
        awaitTask(controller->syncConcurrentPlaybackEnabled(false));
        awaitTask(controller->syncConcurrentPlaybackEnabled(false));
        awaitTask(controller->syncState(musicState()));
        // The same call as at the start, but now there is a published state to carry it, so it
        // leads to the second update.
        awaitTask(controller->syncLyricsAboveTitle(true));
        QCOMPARE(platform->methods(), (QStringList{"concurrent", "concurrent", "update", "update"}));
        QVERIFY(platform->updates().last().lyricsAboveTitle);
    }

    void actionsRunInOrderAndAFailureIsLogged()
    {
        // The log keeps lines from earlier tests, so the count is taken first and exactly one more
        // is expected after the failing pause.
        const int logged = logLines(QStringLiteral("system_media"), QStringLiteral("fallback_after_error")).size();
        platform->press(SystemMediaAction::next);
        platform->press(SystemMediaAction::pause); // fails
        platform->requestSeek(1500ms);
        platform->press(SystemMediaAction::primaryCustom);
        platform->press(SystemMediaAction::secondaryCustom);
        platform->press(SystemMediaAction::previous);
        platform->press(SystemMediaAction::play);
        // Six presses and one seek. The failing pause comes second, so the five entries after it
        // show that a failure does not stop the queue.
        QTRY_COMPARE_WITH_TIMEOUT(routed.size(), 7, 2000);
        QCOMPARE(routed, (QStringList{"next", "fail", "seek 1500000", "primary", "secondary", "previous", "play"}));
        // Every action, failed or not, is followed by a refresh; seeks are not.
        QTRY_COMPARE_WITH_TIMEOUT(platform->callsOf(QStringLiteral("refresh")).size(), 6, 2000);
        QCOMPARE(logLines(QStringLiteral("system_media"), QStringLiteral("fallback_after_error")).size(),
                 logged + 1);
    }

    void aFailingPlatformCallDoesNotStopTheChain()
    {
        // The failing update is recorded as well, which is why two are counted below: the failed
        // one and the one that follows it.
        platform->failNextUpdate = QStringLiteral("bus gone");
        awaitTask(controller->syncState(musicState()));
        awaitTask(controller->syncState(musicState(QStringLiteral("Next"))));
        QCOMPARE(platform->updates().size(), 2);
        QVERIFY(!logLines(QStringLiteral("system_media"), QStringLiteral("fallback_after_error")).isEmpty());
    }

    // Disposes with a lyric still pending, then tries the sync methods, a button and a seek; none
    // of them may reach the platform or the callbacks.
    void disposeStopsEverything()
    {
        awaitTask(controller->syncState(musicState()));
        awaitTask(controller->syncCurrentLyric(QStringLiteral("one")));
        clock.advance(10ms);
        awaitTask(controller->syncCurrentLyric(QStringLiteral("two"))); // deferred
        awaitTask(controller->dispose());
        // A second dispose has to finish like the first one.
        awaitTask(controller->dispose());
        // Counted after dispose, so calls that dispose itself may make are left out of the
        // comparison.
        const int before = int(platform->calls.size());
        awaitTask(controller->syncState(musicState(QStringLiteral("Other"))));
        awaitTask(controller->syncState(std::nullopt));
        awaitTask(controller->syncConcurrentPlaybackEnabled(true));
        platform->press(SystemMediaAction::play);
        platform->requestSeek(1s);
        // Gives the pending lyric and any routed action time to show up before the counts are
        // compared.
        QTest::qWait(400);
        QCOMPARE(platform->calls.size(), before);
        QVERIFY(routed.isEmpty());
    }
};

#include "system_media_controller_test.moc"
VELORUNE_TEST_CLASS(SystemMediaStateTest)
VELORUNE_TEST_CLASS(SystemMediaControllerTest)
