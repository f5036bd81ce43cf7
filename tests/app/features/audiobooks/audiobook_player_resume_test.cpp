// The audiobook player picks up the user's place: the restore of the most
// recent book (paused, no stream until play), another device's progress
// while idle, and the targets of continue-listening entries and bookmarks.

#include "audiobook_player_fixture.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// The player's state counts in microseconds, the server's entries in milliseconds. The cast drops
// a remainder below one millisecond.
qint64 resumeTestMs(microseconds value)
{
    return duration_cast<milliseconds>(value).count();
}

// Sets just what a restore needs to find its place. positionMs counts from the start of the track,
// not of the chapter, and an index of -1 leaves the chapter to be found from the track and
// position. No time is set; a test that compares ages adds updatedAt itself.
AudiobookContinueItem continueItem(const QString& bookId, const QString& trackId, qint64 positionMs, qint64 index)
{
    AudiobookContinueItem item;
    item.book.id = bookId;
    item.progress.currentTrackId = trackId;
    item.progress.positionMs = positionMs;
    item.currentChapterIndex = index;
    return item;
}

} // namespace

// Each test drives the real controller through a fixture whose api, backend, clock and report
// lists it can set and read. The usual order is to prepare the api, await a player call and then
// compare the state and the recorded calls.
class AudiobookPlayerResumeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<AudiobookPlayerFixture> f;

    std::shared_ptr<AudiobookPlayerController> player() { return f->player(); }
    // Returns a copy of the state at this moment, so the tests call it again after each awaited
    // step instead of keeping the result.
    AudiobookPlaybackState state() { return f->state(); }

private Q_SLOTS:
    // Qt Test calls this before every test function and every data row, so counts of opens,
    // requests and reports start at 0 each time.
    void init()
    {
        f = std::make_unique<AudiobookPlayerFixture>();
        // A restore gets just a book id from the entry and loads the chapters by it. "gone" is
        // deliberately not added and serves as the book that fails to load.
        f->api->details.insert(QStringLiteral("b1"), sharedTrackBook(QStringLiteral("b1")));
        f->api->details.insert(QStringLiteral("b2"), sharedTrackBook(QStringLiteral("b2")));
    }
    // Runs after a failed test as well, so no player lives on into the next one.
    void cleanup() { f.reset(); }

    void restoresTheMostRecentBook_data()
    {
        QTest::addColumn<QList<AudiobookContinueItem>>("items");
        QTest::addColumn<int>("chapter"); // -1: nothing restored
        QTest::addColumn<qint64>("position");
        QTest::newRow("an empty list") << QList<AudiobookContinueItem>{} << -1 << qint64(0);
        // A track id of blanks counts as none, so the entry is passed over.
        QTest::newRow("only blank track ids")
            << QList<AudiobookContinueItem>{continueItem("b1", "  ", 1000, 0)} << -1 << qint64(0);
        // The b2 entry comes first but has no track, so the search goes on to b1 instead of giving
        // up.
        QTest::newRow("the first entry with a track")
            << QList<AudiobookContinueItem>{continueItem("b2", "", 5000, 0), continueItem("b1", "t1", 700000, 1)} << 1
            << qint64(700000);
        // Track t1 carries the chapters 0 to 2, so the track alone does not settle the chapter;
        // the position 1300000 does.
        QTest::newRow("index -1: the chapter holding the position (third)")
            << QList<AudiobookContinueItem>{continueItem("b1", "t1", 1300000, -1)} << 2 << qint64(1300000);
        QTest::newRow("index -1: the middle chapter of the shared track")
            << QList<AudiobookContinueItem>{continueItem("b1", "t1", 650000, -1)} << 1 << qint64(650000);
        // With index -1 and a track that belongs to no chapter there is nothing to open, and no
        // fallback to the first chapter.
        QTest::newRow("a track of no chapter")
            << QList<AudiobookContinueItem>{continueItem("b1", "t9", 1000, -1)} << -1 << qint64(0);
        // The given index 0 wins over the position, which lies in a later chapter. The position is
        // then pulled back to 250 ms before 600000, where chapter 1 starts, so that the restored
        // chapter is not already over.
        QTest::newRow("past the chapter's end")
            << QList<AudiobookContinueItem>{continueItem("b1", "t1", 900000, 0)} << 0 << qint64(599750);
        // The failed load ends the restore quietly: awaitTask would pass an exception on and fail
        // the row.
        QTest::newRow("a book that does not load")
            << QList<AudiobookContinueItem>{continueItem("gone", "t1", 1000, 0)} << -1 << qint64(0);
    }
    void restoresTheMostRecentBook()
    {
        QFETCH(QList<AudiobookContinueItem>, items);
        QFETCH(int, chapter);
        QFETCH(qint64, position);
        f->api->continueItems = items;
        awaitTask(player()->restoreLastProgress());
        QCOMPARE(state().chapterIndex, chapter);
        // In rows with chapter -1 the position column is a filler and is not compared.
        if (chapter >= 0) {
            QCOMPARE(resumeTestMs(state().position), position);
            QVERIFY(!state().isPlaying);
            QVERIFY(!state().isLoading);
        }
        QVERIFY(f->backend->calls.isEmpty()); // no stream until play
    }

    // The server says chapter 0 at 100000, the outbox 1250000 on the same track, and neither is
    // given a time. The local place wins, and its chapter is worked out afresh from the position
    // (2) instead of taking the server's index.
    void anUnsentLocalPositionWins()
    {
        f->api->continueItems = {continueItem("b1", "t1", 100000, 0)};
        f->unsent.insert(QStringLiteral("b1"), AudiobookProgressReport{"b1", "t1", 1250000, 1800000});
        awaitTask(player()->restoreLastProgress());
        QCOMPARE(state().chapterIndex, 2);
        QCOMPARE(resumeTestMs(state().position), qint64(1250000));
    }

    void theFirstPlayOpensTheRestoredPlaceOnce()
    {
        f->api->continueItems = {continueItem("b1", "t1", 700000, 1)};
        awaitTask(player()->restoreLastProgress());
        awaitTask(player()->play());
        QCOMPARE(f->backend->count(QStringLiteral("open")), 1);
        // The closing "&" ends the number, so a start of 7000000 would not match.
        QVERIFY(f->backend->openedUrls.last().contains(QStringLiteral("start_ms=700000&")));
        QVERIFY(f->backend->calls.last().contains(QStringLiteral("play=true")));
        QVERIFY(state().isPlaying);
        // Once a stream is open, pausing and playing go on with it; a second open would show in
        // the count.
        awaitTask(player()->pause());
        awaitTask(player()->play());
        QCOMPARE(f->backend->count(QStringLiteral("open")), 1);
    }

    // A forced restore that starts while another is loading joins it: one request serves both
    // callers. Without force, a restore leaves an open book alone and does not even ask the
    // server.
    void forcedRestoresShareOneAndAnOpenBookStays()
    {
        f->api->continueItems = {continueItem("b1", "t1", 700000, 1)};
        // The answer has to be held before the first call, or the first restore could finish
        // before the second begins and nothing would be shared.
        f->api->holdContinue();
        auto first = player()->restoreLastProgress(true);
        auto second = player()->restoreLastProgress(true);
        f->api->releaseContinue();
        awaitTask(std::move(first));
        awaitTask(std::move(second));
        QCOMPARE(f->api->continueCalls, 1);
        QCOMPARE(state().chapterIndex, 1);

        f->api->continueItems = {continueItem("b2", "t2", 1000, 3)};
        awaitTask(player()->restoreLastProgress());
        QCOMPARE(f->api->continueCalls, 1); // unforced with a book open: nothing
        // Force does replace the open book, here b1, which is not playing.
        awaitTask(player()->restoreLastProgress(true));
        QCOMPARE(state().detail->book.id, QStringLiteral("b2"));
    }

    // The restore is already waiting for the server when the user opens b2. Its late answer for b1
    // must be dropped, even though b2 was opened without playing.
    void anOpeningOvertakesARestore()
    {
        f->api->continueItems = {continueItem("b1", "t1", 700000, 1)};
        f->api->holdContinue();
        auto restoring = player()->restoreLastProgress();
        awaitTask(player()->open(sharedTrackBook(QStringLiteral("b2")), 3, std::nullopt, false));
        f->api->releaseContinue();
        awaitTask(std::move(restoring));
        QCOMPARE(state().detail->book.id, QStringLiteral("b2"));
        QCOMPARE(state().chapterIndex, 3);
    }

    // An idle pause does not send the restored place back: the server (or
    // another device since) has it already. A place moved since is sent.
    void aPauseReportsOnlyAMovedPlace()
    {
        f->api->continueItems = {continueItem("b1", "t1", 700000, 1)};
        awaitTask(player()->restoreLastProgress());
        awaitTask(player()->pause());
        QVERIFY(f->progress.isEmpty());
        // The seek is relative to the chapter, the report absolute on the track: chapter 1 starts
        // at 600000, plus 200 s gives 800000. The seek itself sends the report, so the pause after
        // it has nothing new to say.
        awaitTask(player()->seekChapter(200s));
        QCOMPARE(f->progress.size(), 1);
        QCOMPARE(f->progress.last().positionMs, qint64(800000));
        awaitTask(player()->pause());
        QCOMPARE(f->progress.size(), 1); // the same place again
    }

    // A play, seek or opening while a forced restore still loads wins: the
    // restore does not set up its book over what the user started.
    void aPlayOrSeekDuringARestoreWins_data()
    {
        QTest::addColumn<QString>("act");
        QTest::newRow("play") << "play";
        QTest::newRow("seek") << "seek";
    }
    void aPlayOrSeekDuringARestoreWins()
    {
        QFETCH(QString, act);
        // A book has to be open for play and seek to act on, and that is why the restore below is
        // forced: an unforced one would do nothing and the test would prove nothing.
        awaitTask(player()->open(sharedTrackBook(QStringLiteral("b2")), 0, 5000, false));
        f->backendPosition(0);
        f->api->continueItems = {continueItem("b1", "t1", 700000, 1)};
        f->api->holdContinue();
        auto restoring = player()->restoreLastProgress(true);
        if (act == QLatin1String("play"))
            awaitTask(player()->play());
        else
            awaitTask(player()->seekChapter(20s));
        f->api->releaseContinue();
        awaitTask(std::move(restoring));
        QCOMPARE(state().detail->book.id, QStringLiteral("b2"));
        QCOMPARE(state().chapterIndex, 0);
        // A seek must not start playback, and the dropped restore must not pause a running one.
        QCOMPARE(state().isPlaying, act == QLatin1String("play"));
    }

    // The restore takes this device's newer unsent place, also of another
    // book than the server's most recent one; an older one loses. The
    // server's most recent place being this device's own report, dated by a
    // clock five minutes ahead without a "Date", is older than its later one.
    void theRestoreWeighsUnsentPlacesOfEveryBook_data()
    {
        // The server's place for b1 is 3600 s old in the first two rows, so an unsent age of 60 is
        // newer and one of 7200 older. The third row dates it in the future instead.
        QTest::addColumn<int>("unsentAgeSeconds");
        QTest::addColumn<bool>("ownAhead");
        QTest::addColumn<QString>("book");
        QTest::addColumn<int>("chapter");
        QTest::newRow("newer than the server's") << 60 << false << "b2" << 3;
        QTest::newRow("older than the server's") << 7200 << false << "b1" << 1;
        QTest::newRow("newer than this device's own, dated ahead") << 60 << true << "b2" << 3;
    }
    void theRestoreWeighsUnsentPlacesOfEveryBook()
    {
        QFETCH(int, unsentAgeSeconds);
        QFETCH(bool, ownAhead);
        QFETCH(QString, book);
        QFETCH(int, chapter);
        // Taken from the fixture's clock, which the player is compared against, and not from the
        // system time.
        const QDateTime now = Instant::fromMicroseconds(f->nowMicros).toDateTime();
        AudiobookContinueItem recent = continueItem("b1", "t1", 700000, 1);
        // With ownAhead the report was taken 120 s ago and stamped by a clock 300 s ahead, so it
        // reads now plus 180 s. At face value it would beat the unsent place taken 60 s ago.
        recent.progress.updatedAt = ownAhead ? now.addSecs(300 - 120) : now.addSecs(-3600);
        if (ownAhead)
            f->reported.insert(QStringLiteral("b1"), {AudiobookPlace{QStringLiteral("t1"), 700000, now.addSecs(-120)}});
        f->api->continueItems = {recent};
        // The "reported" entry above has the same track and position as the server's place, which
        // lets the player date that place by its own clock: 120 s ago is older than 60 s ago, so
        // b2 wins.
        f->unsent.insert(QStringLiteral("b2"),
                         AudiobookProgressReport{"b2", "t2", 1000, 300000,
                                                 Instant::fromDateTime(now.addSecs(-unsentAgeSeconds))});
        awaitTask(player()->restoreLastProgress());
        QCOMPARE(state().detail->book.id, book);
        QCOMPARE(state().chapterIndex, chapter);
    }

    // Opening another book keeps the place the last one was left at (not
    // only its last five-second report).
    void anotherBookKeepsTheOldPlace()
    {
        awaitTask(player()->open(sharedTrackBook(QStringLiteral("b1")), 0, 30000, true));
        f->backendPosition(0);
        // Backend positions count from where the stream was opened: 30000 plus 3000 is 33000.
        // Three seconds are too few for a five-second report, so this place is known to the player
        // alone until the book changes.
        f->backendPosition(3000);
        awaitTask(player()->open(sharedTrackBook(QStringLiteral("b2")), 3));
        // Opening b2 need not wait for b1's report, so the check waits for it to arrive.
        QTRY_VERIFY(!f->progress.isEmpty());
        QCOMPARE(f->progress.last().bookId, QStringLiteral("b1"));
        QCOMPARE(f->progress.last().positionMs, qint64(33000));
    }

    void remoteProgress_data()
    {
        // A position of -1 means "unchanged"; the test then compares with the position read just
        // before the refresh.
        QTest::addColumn<bool>("playing");
        QTest::addColumn<qint64>("remoteMs");
        QTest::addColumn<int>("ageSeconds"); // of the server's progress against this device's last report
        QTest::addColumn<int>("chapter");
        QTest::addColumn<qint64>("position");
        QTest::newRow("while playing: nothing") << true << qint64(900000) << 60 << 0 << qint64(-1);
        QTest::newRow("older than this device's report") << false << qint64(900000) << -60 << 0 << qint64(-1);
        // 30999 is 999 ms from 30000 and in the same chapter, too near to be worth a jump: the
        // position stays and no stream is opened.
        QTest::newRow("within 999 ms in the same chapter") << false << qint64(30999) << 60 << 0 << qint64(30000);
        // Another chapter on the same track is opened at the absolute position 900000 and stays
        // paused, since the user did not press play on this device.
        QTest::newRow("another chapter: opened paused") << false << qint64(900000) << 60 << 1 << qint64(900000);
        QTest::newRow("the middle chapter of the track") << false << qint64(1250000) << 60 << 2 << qint64(1250000);
    }
    void remoteProgress()
    {
        QFETCH(bool, playing);
        QFETCH(qint64, remoteMs);
        QFETCH(int, ageSeconds);
        QFETCH(int, chapter);
        QFETCH(qint64, position);
        awaitTask(player()->open(sharedTrackBook(), 0, 30000, playing));
        f->backendPosition(0);
        // The pause sends a report and so fixes the time that remote progress is measured against.
        // It has to come before updatedAt is worked out from the same clock.
        awaitTask(player()->pause()); // a report: this device's last save
        if (playing)
            awaitTask(player()->play());
        const qint64 positionBefore = resumeTestMs(state().position);
        AudiobookProgress remote;
        remote.currentTrackId = QStringLiteral("t1");
        remote.positionMs = remoteMs;
        remote.updatedAt = Instant::fromMicroseconds(f->nowMicros).toDateTime().addSecs(ageSeconds);
        f->api->remoteProgress = remote;
        // Preparing the row has opened a stream already, so the count is compared with this number
        // and not with 0.
        const int opens = f->backend->count(QStringLiteral("open"));
        awaitTask(player()->refreshRemoteProgress());
        QCOMPARE(state().chapterIndex, chapter);
        QCOMPARE(resumeTestMs(state().position), position < 0 ? positionBefore : position);
        // Of the two ways to stay put, one is marked by -1 and the other by an unchanged 30000;
        // neither may open a stream.
        const bool moved = position >= 0 && position != 30000;
        QCOMPARE(f->backend->count(QStringLiteral("open")), opens + (moved ? 1 : 0));
        if (moved)
            QVERIFY(!state().isPlaying);
    }

    // The server holds a place this device reported and that left its
    // outbox; the server's clock runs five minutes ahead. Without the
    // answer's "Date" that place stays this device's own, never newer than
    // its last report; dated after this device's answer, it is another
    // device's and the idle player moves there.
    void aPlaceThisDeviceReportedIsNotNewerThanItsLastReport_data()
    {
        QTest::addColumn<bool>("dated");
        QTest::addColumn<qint64>("position");
        QTest::newRow("no Date: this device's own") << false << qint64(30000);
        QTest::newRow("dated after this device's answer: another device's") << true << qint64(20000);
    }
    void aPlaceThisDeviceReportedIsNotNewerThanItsLastReport()
    {
        QFETCH(bool, dated);
        QFETCH(qint64, position);
        // Calling the start of the test 0 s, this device reported 20000 at -120 s, and the pause
        // below makes its last report, 30000, at 0 s.
        const QDateTime taken = Instant::fromMicroseconds(f->nowMicros).toDateTime().addSecs(-120);
        f->reported.insert(QStringLiteral("b1"), {AudiobookPlace{QStringLiteral("t1"), 20000, taken}});
        awaitTask(player()->open(sharedTrackBook(), 0, 30000, false));
        f->backendPosition(0);
        awaitTask(player()->pause()); // this device's last report
        // The refresh happens at 60 s on this device and at 360 s on the server, whose stamp for
        // the place is 350 s. Undated, that looks newer than the last report, but the place
        // matches the one reported at -120 s and is ignored.
        f->nowMicros += 60 * 1000000LL;
        const QDateTime serverNow = Instant::fromMicroseconds(f->nowMicros).toDateTime().addSecs(300);
        AudiobookProgress remote;
        remote.currentTrackId = QStringLiteral("t1");
        remote.positionMs = 20000;
        remote.updatedAt = serverNow.addSecs(-10);
        // With answeredAt the gap of 300 s can be taken off: 350 s becomes 50 s, later than the
        // last report at 0 s and far from -120 s. So it is a new place, and the player moves to
        // 20000.
        if (dated)
            remote.answeredAt = serverNow;
        f->api->remoteProgress = remote;
        awaitTask(player()->refreshRemoteProgress());
        QCOMPARE(state().chapterIndex, 0);
        QCOMPARE(resumeTestMs(state().position), position);
    }

    void targetsOfEntriesAndBookmarks()
    {
        // A resume entry's index beyond the list is passed on (the opening
        // takes the last chapter); below 0 the chapter holding the position.
        const AudiobookPlaybackTarget beyond =
            awaitTask(player()->resolveResumeTarget(continueItem("b1", "t1", 700000, 7)));
        QCOMPARE(beyond.chapterIndex, 7);
        QCOMPARE(beyond.absolutePositionMs, std::optional<qint64>(700000));
        const AudiobookPlaybackTarget holding =
            awaitTask(player()->resolveResumeTarget(continueItem("b1", "t1", 1250000, -1)));
        QCOMPARE(holding.chapterIndex, 2);

        // Unlike a resume entry, the bookmark's own index of 7 is not passed on: track t1 and
        // position 650000 lead to chapter 1.
        AudiobookUserBookmark bookmark;
        bookmark.book.id = QStringLiteral("b1");
        bookmark.chapterIndex = 7;
        bookmark.bookmark.trackId = QStringLiteral("t1");
        bookmark.bookmark.positionMs = 650000;
        const AudiobookPlaybackTarget marked = awaitTask(player()->resolveBookmarkTarget(bookmark));
        QCOMPARE(marked.chapterIndex, 1);
        QCOMPARE(marked.absolutePositionMs, std::optional<qint64>(650000));

        // The index of 7 is bounded here, at the opening, to the last chapter, 3. Opening a target
        // also starts playback, whereas a restore stays paused.
        awaitTask(player()->openTarget(beyond));
        QCOMPARE(state().chapterIndex, 3);
        QVERIFY(state().isPlaying);

        bookmark.book.id = QStringLiteral("gone");
        // A bookmark is opened on request, so a book that fails to load is reported to the caller
        // as a StateError, where the restore ends silently.
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(player()->resolveBookmarkTarget(bookmark)));
    }
};

VELORUNE_TEST_CLASS(AudiobookPlayerResumeTest)
#include "audiobook_player_resume_test.moc"
