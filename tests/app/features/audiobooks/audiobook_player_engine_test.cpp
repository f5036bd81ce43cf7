// The audiobook player's engine over the scripted backend and virtual time:
// where an opening lands, which stream it asks for, which backend positions
// it believes, the guards, the three ways a chapter ends, progress reports,
// listening time, the skip rules and the races between operations.

#include "audiobook_player_fixture.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// The expected URLs in the tests are this prefix plus a rest that starts with the track id, so a
// table row can hold just "t2/stream?..." and stay readable.
const QString kEngineTrackUrl = QStringLiteral("http://127.0.0.1:9/api/v1/tracks/");

// Drops the part of a millisecond below one, so 1999 µs gives 1. Returning qint64 keeps both sides
// of a QCOMPARE the same type when the expected value is a qint64.
qint64 engineMs(microseconds value)
{
    return duration_cast<milliseconds>(value).count();
}

// A book whose fourth chapter is a 30-minute track of its own.
AudiobookDetail longWholeTrackBook()
{
    // The longer track is needed by tests that seek to 10:00 in the fourth chapter. At its usual
    // 300000 ms such a target would lie past the end and be pulled back.
    AudiobookDetail detail = sharedTrackBook();
    detail.chapters[3].durationMs = 1800000;
    return detail;
}

} // namespace

// QtTest runs init() and cleanup() around each test function and each row of its table, so a test
// starts with a new fixture: the first stream has nonce 1 and the call counts start at zero. A
// test awaits an operation of the player, then plays the backend's part by hand, sending positions
// and events or advancing virtual time, and reads the result from state(), the backend's call log
// or the fixture's lists of reports.
class AudiobookPlayerEngineTest : public QObject {
    Q_OBJECT

    std::unique_ptr<AudiobookPlayerFixture> f;

    // Asked of the fixture at each use instead of being kept in a member, because a test may
    // replace the fixture midway, as defaultRulesApplyToABookWithoutRules does.
    std::shared_ptr<AudiobookPlayerController> player() { return f->player(); }
    AudiobookPlaybackState state() { return f->state(); }
    // The check for an empty list matters because QList::last() must not be called on one. A test
    // in which nothing was opened then compares against an empty string.
    QString lastOpen() const { return f->backend->openedUrls.isEmpty() ? QString() : f->backend->openedUrls.last(); }
    // Opens and confirms the first position of the stream.
    void openConfirmed(const AudiobookDetail& detail, int index, std::optional<qint64> at = std::nullopt,
                       bool autoplay = true)
    {
        // Opening leaves the player seeking until the backend reports a position it accepts. Tests
        // about later behaviour must get past that state first, or their positions would be judged
        // as answers to the opening.
        awaitTask(player()->open(detail, index, at, autoplay));
        // Zero is the start of the stream, not of the track. After opening at 100000 ms the
        // backend's 0 means 100 s and its 800 means 100.8 s.
        f->backendPosition(0);
        QVERIFY(!state().isSeeking);
    }

private Q_SLOTS:
    void init() { f = std::make_unique<AudiobookPlayerFixture>(); }
    void cleanup() { f.reset(); }

    void openingClampsIndexAndPosition_data()
    {
        QTest::addColumn<int>("index");
        // The column is a plain qint64, so -1 marks the absent value, and the test turns a
        // negative number into nullopt before it calls open().
        QTest::addColumn<qint64>("at"); // -1: none
        QTest::addColumn<int>("openedIndex");
        QTest::addColumn<qint64>("position");
        QTest::newRow("index -3: the first") << -3 << qint64(-1) << 0 << qint64(0);
        QTest::newRow("beyond the list: the last") << 9 << qint64(-1) << 3 << qint64(0);
        // Positions are on the track's timeline, not the chapter's. The second chapter covers
        // 600000 to 1200000 ms, and a request beyond it lands 250 ms before its end, at 1199750,
        // so that the opened chapter has not already finished.
        QTest::newRow("past the chapter's end") << 1 << qint64(2000000) << 1 << qint64(1199750);
        QTest::newRow("before the chapter's start") << 1 << qint64(10) << 1 << qint64(600000);
        QTest::newRow("inside") << 2 << qint64(1300000) << 2 << qint64(1300000);
        // The same 250 ms margin holds for a chapter that is a whole track: 300000 - 250 = 299750.
        QTest::newRow("a whole track past its end") << 3 << qint64(400000) << 3 << qint64(299750);
    }
    void openingClampsIndexAndPosition()
    {
        QFETCH(int, index);
        QFETCH(qint64, at);
        QFETCH(int, openedIndex);
        QFETCH(qint64, position);
        awaitTask(player()->open(sharedTrackBook(), index, at < 0 ? std::nullopt : std::optional<qint64>(at), false));
        QCOMPARE(state().chapterIndex, openedIndex);
        QCOMPARE(engineMs(state().position), position);
        QCOMPARE(engineMs(state().actualPosition), position);
        QVERIFY(!state().isLoading);
        // Loading is over once open() has finished, but no backend position has come in yet, so
        // the target is still unconfirmed. The two flags must be able to differ.
        QVERIFY(state().isSeeking);
        QVERIFY(!state().isPlaying);
    }

    void aSegmentUnderTheMarginOpensAtItsStart()
    {
        // The segment runs from 1199900 to 1200000 ms, so its end less the 250 ms margin is
        // 1199750, which is before its own start. The start has to win, or the opening would land
        // in the chapter before.
        AudiobookDetail detail = sharedTrackBook();
        detail.chapters[1].startMs = 1199900; // 100 ms before the next chapter
        awaitTask(player()->open(detail, 1, 1199990, false));
        QCOMPARE(engineMs(state().position), qint64(1199900));
        QVERIFY(!state().error);
    }

    void aBookWithoutChaptersChangesNothing()
    {
        AudiobookDetail empty = sharedTrackBook();
        empty.chapters.clear();
        awaitTask(player()->open(empty, 0));
        // The state must equal a default one, so not even the loading flag or the book's detail
        // may be published before the chapter list is found to be empty.
        QCOMPARE(state(), AudiobookPlaybackState{});
        QVERIFY(f->backend->calls.isEmpty());
    }

    void streamUrls_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("transcoding");
        QTest::addColumn<bool>("seekableSet");
        QTest::newRow("a whole track at its start")
            << 3 << "mp3" << "t2/stream?seek_nonce=1&access_token=tok" << false << true;
        // A start other than the track's zero is left to the server: start_ms names the place, and
        // the stream is then transcoded. The backend is told that it cannot seek in such a stream,
        // and a later jump needs a new one.
        QTest::newRow("a chapter inside a shared track")
            << 1 << "m4b" << "t1/stream?seek_nonce=1&start_ms=600000&transcode=aac&bitrate=128k&access_token=tok"
            << true << false;
        // A strm chapter goes through the server's proxy. At the track's start it is not
        // transcoded, yet it still counts as not seekable, unlike the mp3 in the first row.
        QTest::newRow("a link file at its start") << 0 << "strm" << "t1/stream?seek_nonce=1&proxy=1&access_token=tok"
                                                  << false << false;
        QTest::newRow("a link file inside its track")
            << 2 << "strm"
            << "t1/stream?seek_nonce=1&start_ms=1200000&transcode=aac&bitrate=128k&proxy=1&access_token=tok" << true
            << false;
    }
    void streamUrls()
    {
        QFETCH(int, index);
        QFETCH(QString, extension);
        QFETCH(QString, url);
        QFETCH(bool, transcoding);
        QFETCH(bool, seekableSet);
        AudiobookDetail detail = sharedTrackBook();
        detail.chapters[index].extension = extension;
        // Set to false beforehand, so that the row which expects true shows that opening the
        // stream changed it.
        f->backend->seekable = false;
        awaitTask(player()->open(detail, index));
        QCOMPARE(lastOpen(), kEngineTrackUrl + url);
        QCOMPARE(state().isTranscoding, transcoding);
        QCOMPARE(f->backend->seekable, seekableSet);
        // The token travels in the query as access_token, so no header is passed to the backend
        // for it.
        QVERIFY(f->backend->headers.isEmpty());
        // Even with a start inside the track the backend gets "start=none". The offset is already
        // in the URL, and giving it again would apply it twice.
        QCOMPARE(f->backend->calls.last(), QStringLiteral("open %1 play=true start=none").arg(kEngineTrackUrl + url));
    }

    void everyStreamHasANewNonce()
    {
        for (int i = 1; i <= 3; ++i) {
            awaitTask(player()->open(sharedTrackBook(), 3, std::nullopt, false));
            QVERIFY2(lastOpen().contains(QStringLiteral("seek_nonce=%1&").arg(i)), qPrintable(lastOpen()));
        }
        // The seek inside the chapter opens a stream as well, so it takes the next nonce, 4, and
        // asks for 10000 ms by URL.
        awaitTask(player()->seekChapter(10s));
        QVERIFY(lastOpen().contains(QStringLiteral("seek_nonce=4&start_ms=10000&")));
        QCOMPARE(f->api->statusCalls, 1); // a true answer is kept
    }

    void aTimestampStreamCountsFromItsOrigin()
    {
        awaitTask(player()->open(sharedTrackBook(), 1));
        QCOMPARE(state().sampleRateHz, std::nullopt); // a transcoded stream's own rate comes later
        // The stream was opened at 600000 ms and counts from zero, so its 5000 is 605000 on the
        // track and 5000 within the chapter.
        f->backendPosition(5000);
        QCOMPARE(engineMs(state().position), qint64(605000));
        QCOMPARE(engineMs(state().chapterPosition()), qint64(5000));
        // The stream holds what is left of the track, 1800 - 600 = 1200 s. Taking that as the
        // duration would shorten the track by the part before the origin, so the length known from
        // the book is kept.
        Q_EMIT f->backend->durationChanged(1200s);
        QCOMPARE(engineMs(state().duration), qint64(1800000)); // the known track length stays
        Q_EMIT f->backend->audioSampleRateChanged(48000);
        QCOMPARE(state().sampleRateHz, std::optional<qint64>(48000));
    }

    void anOldServerCannotOpenInsideATrack()
    {
        // The second chapter starts at 600000 ms and needs a stream that begins inside its track.
        // Without that support the opening fails before it reaches the backend: the error is set,
        // both flags are down and no "open" is logged.
        f->api->seekStream = false;
        awaitTask(player()->open(sharedTrackBook(), 1));
        QCOMPARE(state().error, std::optional<QString>(QStringLiteral(
                                    "无法播放当前章节：服务端版本过旧，无法使用快速跳转，请先升级服务端")));
        QVERIFY(!state().isPlaying);
        QVERIFY(!state().isLoading);
        QCOMPARE(f->backend->count(QStringLiteral("open")), 0);
        // A false answer is asked again next time.
        awaitTask(player()->open(sharedTrackBook(), 2));
        QCOMPARE(f->api->statusCalls, 2);
    }

    void seekAcceptance_data()
    {
        // The target is 600000 ms. The accepted window reaches a little below it and is wider
        // above it while playing, where 12 s ahead still passes and 16 s does not. While paused, 1
        // s ahead passes but 12 s does not, since a paused stream has no reason to move on.
        QTest::addColumn<bool>("playing");
        QTest::addColumn<qint64>("absMs");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("an old stream's 0:02") << true << qint64(2000) << false;
        QTest::newRow("9:59.2") << true << qint64(599200) << true;
        QTest::newRow("10:12 while playing") << true << qint64(612000) << true;
        QTest::newRow("10:16 while playing") << true << qint64(616000) << false;
        QTest::newRow("10:12 while paused") << false << qint64(612000) << false;
        QTest::newRow("10:01 while paused") << false << qint64(601000) << true;
    }
    void seekAcceptance()
    {
        QFETCH(bool, playing);
        QFETCH(qint64, absMs);
        QFETCH(bool, accepted);
        openConfirmed(longWholeTrackBook(), 3, std::nullopt, playing);
        awaitTask(player()->seekChapter(10min));
        QCOMPARE(engineMs(state().position), qint64(600000));
        // The new stream counts from 600000 ms, so that is subtracted to make the player see
        // absMs. The first row sends -598000, which becomes 2000 on the track.
        f->backendPosition(absMs - 600000);
        QCOMPARE(!state().isSeeking, accepted);
        // A refused position must leave no trace: the state keeps showing the target of the seek,
        // and the player goes on waiting for a position that fits.
        QCOMPARE(engineMs(state().position), accepted ? absMs : qint64(600000));
    }

    void anUnconfirmedSeekTimesOut()
    {
        openConfirmed(longWholeTrackBook(), 3, std::nullopt, false);
        awaitTask(player()->seekChapter(10min));
        // The wait for a fitting position lasts 6000 ms, and the two steps stand on either side of
        // that limit. When it runs out, the seek is given up with an error instead of leaving the
        // player seeking for good.
        f->advance(5999ms);
        QVERIFY(state().isSeeking);
        f->advance(1ms);
        QVERIFY(!state().isSeeking);
        QCOMPARE(state().error, std::optional<QString>(QStringLiteral("播放位置同步超时，请重试")));
    }

    void aStreamThatDoesNotStartFails()
    {
        // The confirmed position 0 ends the seek but does not count as playback having begun. With
        // nothing beyond it, the chapter fails 10 s after the opening and the backend is stopped.
        openConfirmed(longWholeTrackBook(), 3);
        f->advance(9900ms);
        QVERIFY(!state().error);
        f->advance(100ms);
        QCOMPARE(state().error, std::optional<QString>(QStringLiteral("章节音频未能开始播放，请检查网络或媒体文件")));
        QVERIFY(!state().isPlaying);
        QCOMPARE(f->backend->calls.last(), QStringLiteral("stop"));
    }

    void aPauseTheBackendIgnoredReopensPaused_data()
    {
        // The position was 100 s when the pause was asked for. A backend that reports 100.8 s
        // afterwards is taken to be still running, while a drift of 700 ms is let pass as the tail
        // of a normal pause.
        QTest::addColumn<qint64>("driftMs");
        QTest::addColumn<bool>("reopened");
        QTest::newRow("100.8 s") << qint64(800) << true;
        QTest::newRow("100.7 s") << qint64(700) << false;
    }
    void aPauseTheBackendIgnoredReopensPaused()
    {
        QFETCH(qint64, driftMs);
        QFETCH(bool, reopened);
        openConfirmed(longWholeTrackBook(), 3, 100000);
        awaitTask(player()->pause());
        f->backendPosition(driftMs);
        const int opens = f->backend->count(QStringLiteral("open"));
        f->advance(1400ms);
        QCOMPARE(f->backend->count(QStringLiteral("open")), opens + (reopened ? 1 : 0));
        if (reopened) {
            // The stream is opened again where the sound had got to, at 100800 ms, not where the
            // pause was asked for, and with play=false so that it stays silent.
            QVERIFY(lastOpen().contains(QStringLiteral("start_ms=%1&").arg(100000 + driftMs)));
            QVERIFY(f->backend->calls.last().endsWith(QStringLiteral("play=false start=none")));
        }
        QVERIFY(!state().isPlaying);
    }

    void aSharedChapterEndsWhereItsOutroBegins()
    {
        // Put in before the opening because open() requests the book's rules. The outro of 30000
        // ms then begins at 600000 - 30000 = 570000 ms.
        f->api->rules.insert(QStringLiteral("b1"), BookPlaybackRules{.bookId = QStringLiteral("b1"), .outroSkipMs = 30000});
        openConfirmed(sharedTrackBook(), 0);
        QCOMPARE(state().effectiveOutroSkipMs, qint64(30000));
        // Takes the chapter off its start before its end comes near.
        f->backendPosition(1000);
        f->backendPosition(569949);
        QCOMPARE(state().chapterIndex, 0);
        // The end is taken 50 ms early, at 570000 - 50 = 569950, and the position 1 ms below it
        // must still leave the chapter alone. The next chapter then opens at its own start, 600000
        // ms, on the same track.
        f->backendPosition(569950);
        QCOMPARE(state().chapterIndex, 1);
        QVERIFY(lastOpen().contains(QStringLiteral("start_ms=600000&")));
        QVERIFY(state().isPlaying);
    }

    void aSeekIntoTheOutroPlaysItOut()
    {
        f->api->rules.insert(QStringLiteral("b1"), BookPlaybackRules{.bookId = QStringLiteral("b1"), .outroSkipMs = 30000});
        openConfirmed(sharedTrackBook(), 0);
        f->backendPosition(1000);
        // 585 s lies inside the outro, which began at 570 s. With the skip in force the chapter
        // would end at once, so seeking there suspends the skip and the true end at 600 s applies.
        awaitTask(player()->seekChapter(585s));
        f->backendPosition(0);
        // The stream now counts from 585 s, so this is 599 s: past the start of the outro, but the
        // chapter must go on.
        f->backendPosition(14000);
        QCOMPARE(state().chapterIndex, 0);
        f->backendPosition(14950); // 599.95 s
        QCOMPARE(state().chapterIndex, 1);
    }

    void theOutroSkipReturnsInTheChapterMiddle()
    {
        f->api->rules.insert(QStringLiteral("b1"), BookPlaybackRules{.bookId = QStringLiteral("b1"), .outroSkipMs = 30000});
        openConfirmed(sharedTrackBook(), 0);
        f->backendPosition(1000);
        // Seeking suspends the outro skip even when the target is well before the outro.
        awaitTask(player()->seekChapter(100s));
        f->backendPosition(0);
        // The middle runs from 2 s after the chapter's start to 2 s before the outro at 570 s. A
        // position inside it, here 101 s, puts the skip back in force.
        f->backendPosition(1000); // 101 s: between start + 2 s and 568 s
        f->backendPosition(2000);
        awaitTask(player()->seekChapter(0s)); // a seek suspends it again
        f->backendPosition(0);
        // After the second seek the position 0 is outside the middle, so the skip stays suspended
        // until this position at 200 s.
        f->backendPosition(200000);
        // The chapter ends here at 569950 ms. With the skip still suspended it would have run on
        // to 599950.
        f->backendPosition(569950); // the outro applies again from the middle on
        QCOMPARE(state().chapterIndex, 1);
    }

    void aPlayerThatStopsSilentlyEndsTheChapter()
    {
        openConfirmed(sharedTrackBook(), 0);
        Q_EMIT f->backend->playingChanged(true);
        f->backendPosition(1000);
        // No completion event follows. A stop that the player did not ask for, with the position
        // standing still, is what marks the end in this case.
        Q_EMIT f->backend->playingChanged(false);
        f->advance(600ms);
        f->backendPosition(1100); // moving on: the wait starts again
        // The wait runs from the last position and not from the stop: 1200 ms have gone by since
        // the stop, but just 600 since 1100 was reported. The chapter changes after 700 ms of
        // stillness.
        f->advance(600ms);
        QCOMPARE(state().chapterIndex, 0);
        f->advance(100ms);
        QCOMPARE(state().chapterIndex, 1);
    }

    void theLastChapterPausesAtItsEnd()
    {
        openConfirmed(sharedTrackBook(), 3);
        f->backendPosition(1000);
        // The chapter is 300000 ms long, so this is the same 50 ms before the end as in the other
        // chapters. With no chapter to follow, the player pauses and keeps the index.
        f->backendPosition(299950);
        QVERIFY(!state().isPlaying);
        QCOMPARE(state().chapterIndex, 3);
        QCOMPARE(f->backend->calls.last(), QStringLiteral("pause"));
    }

    void theCompletionEventEndsAChapterOnce()
    {
        openConfirmed(sharedTrackBook(), 0);
        f->backendPosition(1000);
        // The change of chapter runs as a task of its own after the event, so the test has to
        // settle before it looks at the state.
        Q_EMIT f->backend->completedChanged(true);
        f->AudiobookPlayerFixture::settle();
        QCOMPARE(state().chapterIndex, 1);
        // A late or repeated event for the old stream would otherwise skip a chapter that nobody
        // has heard.
        Q_EMIT f->backend->completedChanged(true); // the new chapter has not left its start
        AudiobookPlayerFixture::settle();
        QCOMPARE(state().chapterIndex, 1);
    }

    void stopAfterTheChapterPauses()
    {
        openConfirmed(sharedTrackBook(), 0);
        // The mark is good for one chapter end. Reaching 599950 ms uses it up, so the index is
        // empty afterwards and the next chapter end is not held back as well.
        player()->stopAfterCurrentChapter();
        f->backendPosition(1000);
        f->backendPosition(599950);
        QVERIFY(!state().isPlaying);
        QCOMPARE(state().chapterIndex, 0);
        QCOMPARE(player()->stopAfterChapterIndex(), std::nullopt);
    }

    void errorConfirmation_data()
    {
        QTest::addColumn<bool>("buffering");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("positionBetween");
        // No error may show after quietMs; failsAtMs is counted from the backend's error too, and
        // 0 means that the failure must not come.
        QTest::addColumn<int>("quietMs");
        QTest::addColumn<int>("failsAtMs");
        QTest::addColumn<QString>("error");
        // A backend error is first held back for 1500 ms, because the stream may recover by
        // itself. While it is buffering, the wait is 10 s.
        QTest::newRow("1500 ms") << false << "boom" << false << 1499 << 1500 << "boom";
        QTest::newRow("10 s while buffering") << true << "boom" << false << 9999 << 10000 << "boom";
        QTest::newRow("a position drops it") << false << "boom" << true << 5000 << 0 << "";
        QTest::newRow("the empty message") << false << "" << false << 1499 << 1500 << "播放失败，请检查服务器连接";
        // The backend's message may quote the stream's URL, and the text is shown to the user, so
        // the value of access_token is replaced before it enters the state.
        QTest::newRow("a token in the message") << false << "open http://x/s?access_token=secret failed" << false
                                                 << 1499 << 1500 << "open http://x/s?access_token=<redacted> failed";
    }
    void errorConfirmation()
    {
        QFETCH(bool, buffering);
        QFETCH(QString, message);
        QFETCH(bool, positionBetween);
        QFETCH(int, quietMs);
        QFETCH(int, failsAtMs);
        QFETCH(QString, error);
        openConfirmed(longWholeTrackBook(), 3, std::nullopt, false);
        if (buffering)
            Q_EMIT f->backend->bufferingChanged(true);
        Q_EMIT f->backend->errorOccurred(message);
        // The same position as before is enough: any accepted report shows that the stream is
        // alive, and the pending error is dropped.
        if (positionBetween)
            f->backendPosition(0);
        f->advance(milliseconds(quietMs));
        QVERIFY(!state().error);
        if (failsAtMs > 0) {
            f->advance(milliseconds(failsAtMs - quietMs));
            QCOMPARE(state().error, std::optional<QString>(error));
            QVERIFY(!state().isPlaying);
        }
    }

    void progressIsReportedPerFiveSeconds()
    {
        openConfirmed(longWholeTrackBook(), 3);
        QCOMPARE(f->progress.size(), 1); // the first position of an opened chapter
        // 4900 is still within the first five seconds and reports nothing; 5000 makes the second
        // report. 7000 and 9900 are less than five seconds past it, so the count stays at 2.
        f->backendPosition(4900);
        f->backendPosition(5000);
        f->backendPosition(7000);
        f->backendPosition(9900);
        QCOMPARE(f->progress.size(), 2);
        QCOMPARE(f->progress.last().positionMs, qint64(5000));
        QCOMPARE(f->progress.last().trackId, QStringLiteral("t2"));
        // The length reported is the track's own from the book, which longWholeTrackBook() has set
        // to 1800000 ms.
        QCOMPARE(f->progress.last().durationMs, qint64(1800000));
        QCOMPARE(f->progress.last().bookId, QStringLiteral("b1"));
    }

    void listeningTimeFollowsTheWallClock()
    {
        openConfirmed(longWholeTrackBook(), 3);
        f->backendPosition(1000);
        // The position moves by 5 s while the clock moves by 30. Time is taken from the clock, but
        // one step may add at most 12 s, so a sleeping device does not book hours. 12 s are past
        // the 10 s at which a report goes out.
        f->nowMicros += 30000000; // 30 s of wall time over 5 s of position: 12 s at most
        f->backendPosition(6000);
        QCOMPARE(f->listening.size(), 1);
        QCOMPARE(f->listening.first().listenedMs, qint64(12000));
        QCOMPARE(f->listening.first().chapterIndex, qint64(3));
        QCOMPARE(f->listening.first().trackId, QStringLiteral("t2"));

        // The step from 6000 to 20000 is 14 s of position, more than playback makes between two
        // reports, so it is treated as a seek.
        f->nowMicros += 14000000;
        f->backendPosition(20000); // a jump over 12 s counts nothing
        f->nowMicros += 5000000;
        f->backendPosition(25000); // nor does the first step after it
        // 9 s are gathered and held, since they are below 10 s. The next second brings the sum to
        // 10000 ms and sends the second report, stamped with the clock at that moment.
        f->nowMicros += 9000000;
        f->backendPosition(34000);
        QCOMPARE(f->listening.size(), 1);
        f->nowMicros += 1000000;
        f->backendPosition(35000);
        QCOMPARE(f->listening.size(), 2);
        QCOMPARE(f->listening.last().listenedMs, qint64(10000));
        QCOMPARE(f->listening.last().playedAt.microsecondsSinceEpoch, f->nowMicros);
    }

    void pauseStoresProgressThenListening()
    {
        openConfirmed(longWholeTrackBook(), 3);
        f->backendPosition(1000);
        f->nowMicros += 3000000;
        // 4000 ms is short of the next five-second progress report and 3 s of listening are short
        // of 10 s. Neither would go out by itself, so what is found after the pause was stored by
        // the pause.
        f->backendPosition(4000);
        const qsizetype reports = f->progress.size();
        awaitTask(player()->pause());
        QCOMPARE(f->progress.size(), reports + 1);
        QCOMPARE(f->progress.last().positionMs, qint64(4000));
        QCOMPARE(f->listening.size(), 1);
        QCOMPARE(f->listening.first().listenedMs, qint64(3000));
        QVERIFY(!state().isPlaying);
    }

    void codecNames_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("format"); // empty: not recognised
        // The spaces and capitals in this name, and "Opus" and "AIFC" below, show that neither
        // affects the match.
        QTest::newRow("MPEG audio") << " MPEG-1 Audio Layer III " << "mp3";
        QTest::newRow("mp3") << "mp3" << "mp3";
        QTest::newRow("mp4a") << "mp4a.40.2" << "aac";
        QTest::newRow("opus") << "Opus" << "opus";
        QTest::newRow("flac") << "flac" << "flac";
        QTest::newRow("vorbis") << "vorbis" << "ogg";
        QTest::newRow("pcm") << "pcm_s16le" << "wav";
        QTest::newRow("dsd") << "dsd_lsbf" << "dff";
        // Rows like this one and "dsd_lsbf" give the short form used for the format, not the
        // codec's name, so they agree with formats taken from file extensions.
        QTest::newRow("wavpack") << "wavpack" << "wv";
        QTest::newRow("aifc") << "AIFC" << "aiff";
        QTest::newRow("wma") << "wmav2" << "wma";
        QTest::newRow("strm") << "strm" << "strm";
        // A codec that is not recognised gives nullopt and not its own name, which lets the caller
        // keep the format it already has.
        QTest::newRow("unknown") << "unknown" << "";
        QTest::newRow("another codec") << "alac" << "";
    }
    void codecNames()
    {
        QFETCH(QString, codec);
        QFETCH(QString, format);
        QCOMPARE(AudiobookPlayerController::normalizeAudioCodec(codec),
                 format.isEmpty() ? std::nullopt : std::optional<QString>(format));
    }

    void anUnknownCodecKeepsTheFormat()
    {
        awaitTask(player()->open(sharedTrackBook(), 3));
        QCOMPARE(state().audioFormat, std::optional<QString>(QStringLiteral("mp3")));
        // The report names no known format, so the "mp3" from the opening stays instead of being
        // cleared.
        Q_EMIT f->backend->audioCodecChanged(QStringLiteral("alac"));
        QCOMPARE(state().audioFormat, std::optional<QString>(QStringLiteral("mp3")));
        Q_EMIT f->backend->audioCodecChanged(QStringLiteral("FLAC"));
        QCOMPARE(state().audioFormat, std::optional<QString>(QStringLiteral("flac")));
        // The backend reports bits per second and the state holds kilobits, so 128000 becomes
        // 128.0.
        Q_EMIT f->backend->audioBitrateChanged(128000.0);
        QCOMPARE(state().bitrateKbps, std::optional<double>(128.0));
    }

    void savedDefaultRulesHoldSixEntries()
    {
        awaitTask(player()->open(sharedTrackBook(), 1, std::nullopt, false));
        awaitTask(player()->updatePlaybackRules(1500, true, 0, true));
        AudiobookPlayerFixture::settle();
        // The same three rules are written twice, in whole seconds and in milliseconds. The
        // seconds are cut, not rounded: 1500 ms is stored as introSeconds 1, and the exact value
        // survives in intro_skip_ms.
        QCOMPARE(f->preferences->getString(AudiobookPlayerController::defaultRulesKey),
                 std::optional<QString>(QStringLiteral("{\"introSeconds\":1,\"outroSeconds\":0,\"keepFirstIntro\":true,"
                                                       "\"intro_skip_ms\":1500,\"outro_skip_ms\":0,"
                                                       "\"keep_first_intro\":true}")));
        // The new rules reach the state of the chapter that is already open, without opening it
        // again.
        QCOMPARE(state().playbackRules->introSkipMs, qint64(1500));
        QCOMPARE(state().effectiveIntroSkipMs, qint64(1500));
    }

    // Stored before the player is made: a book without rules of its own
    // opens past its intro, noticed in whole seconds; an intro under half a
    // second is passed over without a notice ("skipped 0 s").
    void defaultRulesApplyToABookWithoutRules_data()
    {
        QTest::addColumn<qint64>("introMs");
        // The notice rounds to the nearest second, with halves going up: 1500 ms gives 2, 500
        // gives 1, and 300 gives 0, for which no notice is set.
        QTest::addColumn<int>("noticedSeconds");
        QTest::newRow("1.5 s") << qint64(1500) << 2;
        QTest::newRow("0.5 s") << qint64(500) << 1;
        QTest::newRow("0.3 s") << qint64(300) << 0;
    }
    void defaultRulesApplyToABookWithoutRules()
    {
        QFETCH(qint64, introMs);
        QFETCH(int, noticedSeconds);
        // The fixture from init() already has a player that was made with other preferences, so it
        // is dropped and a new one is built over the prepared store.
        f.reset();
        auto preferences = InMemorySharedPreferences::create();
        awaitTask(preferences->setString(AudiobookPlayerController::defaultRulesKey,
                                         AudiobookPlayerController::defaultRulesText(
                                             BookPlaybackRules{.introSkipMs = introMs, .keepFirstIntro = false})));
        f = std::make_unique<AudiobookPlayerFixture>(preferences);
        awaitTask(player()->open(sharedTrackBook(), 1, std::nullopt, false));
        // The second chapter starts at 600000 ms, so an intro of 1500 ms opens it at 601500. The
        // 300 ms intro is skipped as well, though without a notice.
        QCOMPARE(engineMs(state().position), 600000 + introMs);
        QCOMPARE(state().skippedIntroSeconds,
                 noticedSeconds > 0 ? std::optional<qint64>(noticedSeconds) : std::nullopt);
        player()->dismissSkippedNotice();
        QCOMPARE(state().skippedIntroSeconds, std::nullopt);
    }

    void aRefusedRulesUpdateChangesNothing()
    {
        awaitTask(player()->open(sharedTrackBook(), 1, std::nullopt, false));
        f->api->failRuleUpdates = true;
        const AudiobookPlaybackState before = state();
        // The request to the server comes before any local change. When it fails, the caller gets
        // the exception, the state equals the copy taken before, and no default rules are written.
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(player()->updatePlaybackRules(1500, true, 0, true)));
        QCOMPARE(state(), before);
        QVERIFY(!f->preferences->containsKey(AudiobookPlayerController::defaultRulesKey));
    }

    void rateIsClamped_data()
    {
        QTest::addColumn<double>("asked");
        QTest::addColumn<double>("rate");
        // Rates are held between 0.5 and 3.0, and a value inside that range passes through
        // unchanged.
        QTest::newRow("5") << 5.0 << 3.0;
        QTest::newRow("0.1") << 0.1 << 0.5;
        QTest::newRow("1.25") << 1.25 << 1.25;
    }
    void rateIsClamped()
    {
        QFETCH(double, asked);
        QFETCH(double, rate);
        player()->setRate(asked);
        // setRate() is not awaited, so the backend's side of the change has to settle before it
        // can be checked.
        AudiobookPlayerFixture::settle();
        QCOMPARE(state().rate, rate);
        QCOMPARE(f->rates.last(), rate);
        awaitTask(player()->open(sharedTrackBook(), 0, std::nullopt, false));
        QCOMPARE(f->rates.last(), rate); // each stream gets it again
    }

    void volumeIsClampedAndStored_data()
    {
        QTest::addColumn<double>("asked");
        QTest::addColumn<double>("volume");
        // Volumes run from 0 to 100. It is the clamped value that goes to the state, to the
        // backend and to the store, so an asked 150 is stored as 100.
        QTest::newRow("150") << 150.0 << 100.0;
        QTest::newRow("-5") << -5.0 << 0.0;
        QTest::newRow("42.5") << 42.5 << 42.5;
    }
    void volumeIsClampedAndStored()
    {
        QFETCH(double, asked);
        QFETCH(double, volume);
        awaitTask(player()->setVolume(asked));
        QCOMPARE(state().volume, volume);
        QCOMPARE(f->backend->volumes.last(), volume);
        QCOMPARE(f->storedVolumes, QList<double>{volume});
        awaitTask(player()->open(sharedTrackBook(), 3, std::nullopt, false));
        QCOMPARE(f->backend->volumes.last(), volume); // each stream gets it again
    }

    void theChapterAsATrack()
    {
        // Before a book is open there is no chapter to describe, and the answer is empty instead
        // of a track with blank fields.
        QVERIFY(!player()->currentTrack());
        AudiobookDetail detail = sharedTrackBook();
        awaitTask(player()->open(detail, 1, std::nullopt, false));
        const std::optional<Track> track = player()->currentTrack();
        QVERIFY(track);
        // The id is that of the audio track, which the first three chapters share, while the title
        // is the chapter's own.
        QCOMPARE(track->id, QStringLiteral("t1"));
        QCOMPARE(track->title, QStringLiteral("Two"));
        QCOMPARE(track->artist, std::optional<QString>(QStringLiteral("有声书")));
        QVERIFY(!player()->isExternalOutputActive());
    }

    void copyWithClearsWhatItsFlagsName()
    {
        AudiobookPlaybackState full;
        full.audioFormat = QStringLiteral("flac");
        full.bitrateKbps = 900.0;
        full.sampleRateHz = 44100;
        full.error = QStringLiteral("old");
        full.skippedIntroSeconds = 3;
        // A field that is not given keeps its value, so setting the format alone leaves the bit
        // rate at 900.
        const AudiobookPlaybackState kept = full.copyWith({.audioFormat = QStringLiteral("mp3")});
        QCOMPARE(kept.audioFormat, std::optional<QString>(QStringLiteral("mp3")));
        QCOMPARE(kept.bitrateKbps, std::optional<double>(900.0));
        // A clear flag beats a value given for the error or the notice. The audio data behaves
        // differently: the old format and bit rate are dropped, but the "aac" given in the same
        // call is taken, so a new stream can replace both at once.
        const AudiobookPlaybackState cleared = full.copyWith({.audioFormat = QStringLiteral("aac"),
                                                              .error = QStringLiteral("given"),
                                                              .skippedIntroSeconds = 5,
                                                              .clearAudioMetadata = true,
                                                              .clearSampleRate = true,
                                                              .clearError = true,
                                                              .clearSkippedNotice = true});
        QCOMPARE(cleared.audioFormat, std::optional<QString>(QStringLiteral("aac")));
        QCOMPARE(cleared.bitrateKbps, std::nullopt);
        QCOMPARE(cleared.sampleRateHz, std::nullopt);
        QCOMPARE(cleared.error, std::nullopt);
        QCOMPARE(cleared.skippedIntroSeconds, std::nullopt);
    }

    // ---- races

    void onlyTheNewerOfTwoOpensPublishes()
    {
        // Both openings stop at their request for the rules, which fixes the order: the second has
        // begun before the first can go on.
        f->api->holdRules();
        auto first = player()->open(sharedTrackBook(QStringLiteral("b1")), 1);
        auto second = player()->open(sharedTrackBook(QStringLiteral("b2")), 2);
        f->api->releaseRules();
        awaitTask(std::move(first));
        awaitTask(std::move(second));
        QCOMPARE(state().detail->book.id, QStringLiteral("b2"));
        QCOMPARE(state().chapterIndex, 2);
        // The first opening must notice that it is out of date before it touches the backend.
        // Checking the final state alone would miss a stream that was opened and then replaced.
        QCOMPARE(f->backend->count(QStringLiteral("open")), 1);
        QVERIFY(lastOpen().contains(QStringLiteral("start_ms=1200000&")));
    }

    void aPauseDuringTheRulesRequestWins()
    {
        f->api->holdRules();
        auto opening = player()->open(sharedTrackBook(), 1);
        // The pause finishes while the opening is still held. The opening was asked to play, so it
        // has to look again after the rules arrive and start its stream with play=false.
        awaitTask(player()->pause());
        f->api->releaseRules();
        awaitTask(std::move(opening));
        QVERIFY(!state().isPlaying);
        QVERIFY(f->backend->calls.last().endsWith(QStringLiteral("play=false start=none")));
    }

    void aSeekDuringAnOpenMakesTheOpenStale()
    {
        openConfirmed(sharedTrackBook(QStringLiteral("b1")), 0);
        f->api->holdRules();
        auto opening = player()->open(sharedTrackBook(QStringLiteral("b2")), 2);
        // The seek belongs to the first book, which is still the one in the state, and it does not
        // wait for the held rules. As the later operation it makes the opening of "b2" void, so
        // that book must not appear once the rules are released.
        awaitTask(player()->seekChapter(100s));
        f->api->releaseRules();
        awaitTask(std::move(opening));
        QCOMPARE(state().detail->book.id, QStringLiteral("b1"));
        QCOMPARE(engineMs(state().position), qint64(100000));
        QVERIFY(lastOpen().contains(QStringLiteral("start_ms=100000&")));
    }

    // ---- mended faults

    void playAfterAFailureOpensTheChapterAgain()
    {
        openConfirmed(longWholeTrackBook(), 3);
        f->backendPosition(2000);
        Q_EMIT f->backend->errorOccurred(QStringLiteral("lost"));
        // The error counts after its 1500 ms of confirmation; before that the player has not
        // failed and play() would have nothing to mend.
        f->advance(1500ms);
        QCOMPARE(state().error, std::optional<QString>(QStringLiteral("lost")));
        const int opens = f->backend->count(QStringLiteral("open"));
        awaitTask(player()->play());
        QCOMPARE(f->backend->count(QStringLiteral("open")), opens + 1);
        // The failed stream cannot be resumed, so play() asks for a new one at the last position
        // believed, 2000 ms, and clears the error.
        QVERIFY(lastOpen().contains(QStringLiteral("start_ms=2000&")));
        QVERIFY(f->backend->calls.last().contains(QStringLiteral("play=true")));
        QVERIFY(!state().error);
        QVERIFY(state().isPlaying);
    }

    void openingAnotherChapterBooksTheTimeHeardBefore()
    {
        openConfirmed(sharedTrackBook(), 0);
        f->backendPosition(1000);
        f->nowMicros += 4000000;
        f->backendPosition(5000);
        awaitTask(player()->next());
        // 4 s are below the 10 s that send a report, so they would be lost or counted for the next
        // chapter if next() did not book them first. The report must carry the index of the
        // chapter that was heard, 0, though the state already shows 1.
        QCOMPARE(f->listening.size(), 1);
        QCOMPARE(f->listening.first().chapterIndex, qint64(0));
        QCOMPARE(f->listening.first().bookId, QStringLiteral("b1"));
        QCOMPARE(f->listening.first().listenedMs, qint64(4000));
        QCOMPARE(state().chapterIndex, 1);
    }

    void playAfterStopAfterChapterMovesOn()
    {
        openConfirmed(sharedTrackBook(), 0);
        player()->stopAfterCurrentChapter();
        f->backendPosition(1000);
        f->backendPosition(599950);
        QVERIFY(!state().isPlaying);
        // The chapter has been heard to its end, so resuming at 599950 ms would give no more than
        // its last moment. play() opens the next chapter instead.
        awaitTask(player()->play());
        QCOMPARE(state().chapterIndex, 1);
        QVERIFY(state().isPlaying);
        QVERIFY(lastOpen().contains(QStringLiteral("start_ms=600000&")));
    }

    void playAfterTheLastChapterStartsItAgain()
    {
        openConfirmed(sharedTrackBook(), 3);
        f->backendPosition(1000);
        f->backendPosition(299950);
        QVERIFY(!state().isPlaying);
        // There is no next chapter to move on to, so play() goes back to the start of this one. It
        // needs a new stream for that, which is why the last call is an "open" and not a plain
        // resume.
        awaitTask(player()->play());
        QCOMPARE(state().chapterIndex, 3);
        QCOMPARE(engineMs(state().position), qint64(0));
        QVERIFY(state().isPlaying);
        QVERIFY(f->backend->calls.last().startsWith(QStringLiteral("open ") + kEngineTrackUrl + QStringLiteral("t2/")));
    }

    void disposalStoresProgressAndListening()
    {
        openConfirmed(longWholeTrackBook(), 3);
        f->backendPosition(1000);
        f->nowMicros += 2500000;
        f->backendPosition(3500);
        const qsizetype reports = f->progress.size();
        // Taken before the container goes, since the last check reads the backend's flag after the
        // disposal.
        const auto backend = f->backend;
        f->container.reset();
        // Disposal cannot be awaited, so settling gives the final reports time to arrive. Neither
        // 3500 ms of position nor 2.5 s of listening would have caused a report by itself.
        AudiobookPlayerFixture::settle();
        QCOMPARE(f->progress.size(), reports + 1);
        QCOMPARE(f->progress.last().positionMs, qint64(3500));
        QCOMPARE(f->listening.size(), 1);
        QCOMPARE(f->listening.first().listenedMs, qint64(2500));
        QVERIFY(backend->disposed);
    }
};

// The class uses Q_OBJECT in a source file and not in a header, so the output of moc has to be
// included below, after the class is complete.
VELORUNE_TEST_CLASS(AudiobookPlayerEngineTest)
#include "audiobook_player_engine_test.moc"
