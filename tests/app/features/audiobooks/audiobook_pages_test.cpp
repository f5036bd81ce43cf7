// What the audiobook pages make of the server's data: the book page's
// chapter pages and where "继续播放" opens, the continue-listening and
// bookmark labels, and the audiobook report as the shared report view.

#include "core/state/provider_container.h"
#include "features/audiobooks/application/audiobook_account.h"
#include "features/audiobooks/application/audiobook_caches.h"
#include "features/audiobooks/presentation/audiobook_book_page_model.h"
#include "features/audiobooks/presentation/audiobook_continue_page_model.h"
#include "features/reports/presentation/audiobook_report_page_model.h"
#include "audiobook_player_fixture.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QSignalSpy>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// Milliseconds. The QTRY macros poll and go on as soon as the condition holds, so this bounds a
// failing wait and does not slow a passing one.
constexpr int kPagesWait = 10000;

// `count` whole-track chapters, the third an extra.
AudiobookDetail pagedBook(int count)
{
    AudiobookDetail detail;
    detail.book.id = QStringLiteral("paged");
    detail.book.title = QStringLiteral("Paged");
    // Indexes and track ids count from 0, titles from 1: i = 0 gives "pt0" and "Part 1". A count
    // of 0 leaves the chapter list empty.
    for (int i = 0; i < count; ++i) {
        AudiobookChapter chapter;
        chapter.index = i;
        chapter.title = QStringLiteral("Part %1").arg(i + 1);
        chapter.trackId = QStringLiteral("pt%1").arg(i);
        chapter.durationMs = 60000;
        if (i == 2)
            chapter.chapterKind = QStringLiteral("extra");
        detail.chapters.append(chapter);
    }
    return detail;
}

// Reads the rows of the page on show, not of the whole book. The indexes are still the book's own,
// so the first row of the third page at 50 a page gives 100.
QList<int> shownChapterIndexes(ListModelBase* rows)
{
    QList<int> indexes;
    for (int row = 0; row < rows->count(); ++row)
        indexes.append(rows->get(row).value(QStringLiteral("chapterIndex")).toInt());
    return indexes;
}

} // namespace

// The tests share no members: each builds its own container, fixture or report, so they can run
// alone or in any order. QTest calls a slot named with _data first to fill the rows of its
// namesake. Because the Q_OBJECT class is defined in a .cpp file, its .moc has to be included at
// the end.
class AudiobookPagesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void chapterPaging_data()
    {
        // The first three columns are the input, the other four the expected result. Pages count
        // from 0, and "first" to "end" is half-open, so "end" is one past the last chapter shown.
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("pageIndex");
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("end");
        // 120 chapters at 50 make 3 pages. Page 2 starts at 2 * 50 = 100 and its end is cut from
        // 150 to 120.
        QTest::newRow("120 at 50, last page") << 120 << 2 << 50 << 3 << 2 << 100 << 120;
        QTest::newRow("120 at 50, first page") << 120 << 0 << 50 << 3 << 0 << 0 << 50;
        QTest::newRow("120 at 100") << 120 << 0 << 100 << 2 << 0 << 0 << 100;
        // An exact multiple must not add an empty second page.
        QTest::newRow("exactly one page") << 100 << 0 << 100 << 1 << 0 << 0 << 100;
        // An empty book still has one page, with the empty range 0 to 0, so page 0 can be shown.
        QTest::newRow("no chapters") << 0 << 0 << 50 << 1 << 0 << 0 << 0;
        // 60 chapters at 50 make 2 pages, so the wanted page 2 becomes page 1, which holds
        // chapters 50 to 59.
        QTest::newRow("page beyond a shortened list") << 60 << 2 << 50 << 2 << 1 << 50 << 60;
        QTest::newRow("negative page") << 30 << -4 << 20 << 2 << 0 << 0 << 20;
        // Size 0 falls back to 50: 3 pages, and page 1 runs from 50 to 100.
        QTest::newRow("no size chosen") << 120 << 1 << 0 << 3 << 1 << 50 << 100;
    }
    void chapterPaging()
    {
        QFETCH(int, count);
        QFETCH(int, pageIndex);
        QFETCH(int, pageSize);
        const AudiobookChapterPaging paging = audiobookChapterPaging(count, pageIndex, pageSize);
        QTEST(paging.pages, "pages");
        QTEST(paging.shownPage, "shown");
        // QTEST compares against the column's declared type, hence the conversion to int.
        QTEST(int(paging.first), "first");
        QTEST(int(paging.end), "end");
    }

    // Where "继续播放" and the continue list open a book: the chapter
    // holding the place, this device's unsent place unless the server's is
    // newer (each aged on its own clock: the device's runs an hour behind
    // here), chapter 0 without one.
    void resumePoint_data()
    {
        QTest::addColumn<std::optional<AudiobookProgress>>("server");
        QTest::addColumn<std::optional<AudiobookProgressReport>>("unsent");
        QTest::addColumn<int>("chapter");
        // An empty position means that no place is known, which differs from a known place at 0
        // ms.
        QTest::addColumn<std::optional<qint64>>("position");
        // The device's clock reads "now"; the server's an hour later.
        const QDateTime deviceNow = Instant::fromMicroseconds(1767225600000000).toDateTime(); // the fixture's clock
        const QDateTime serverNow = deviceNow.addSecs(3600);
        // Both times are on the server's clock, so their difference is the place's age, 600 s by
        // default, whatever the device's clock reads.
        const auto at = [serverNow](const char* track, qint64 ms, int secondsAgo = 600) {
            return std::optional<AudiobookProgress>(AudiobookProgress{
                QString::fromLatin1(track), ms, serverNow.addSecs(-secondsAgo), serverNow});
        };
        // Dated on the device's clock, 60 s ago by default. Against a default server place the
        // ages are 60 s and 600 s, so the unsent one is newer. Comparing the raw times would say
        // the opposite: the server's date is 3600 - 600 = 3000 s ahead of the device's "now", the
        // unsent one 60 s behind it.
        const auto unsentAt = [deviceNow](const char* track, qint64 ms, int secondsAgo = 60) {
            return std::optional<AudiobookProgressReport>(
                AudiobookProgressReport{QStringLiteral("b1"), QString::fromLatin1(track), ms, 1800000,
                                        Instant::fromDateTime(deviceNow.addSecs(-secondsAgo))});
        };
        QTest::newRow("no progress") << std::optional<AudiobookProgress>() << std::optional<AudiobookProgressReport>()
                                     << 0 << std::optional<qint64>();
        // The chapter holding the place on a shared track, not its first one.
        QTest::newRow("second chapter of a shared track")
            << at("t1", 700000) << std::optional<AudiobookProgressReport>() << 1 << std::optional<qint64>(700000);
        QTest::newRow("third chapter of a shared track")
            << at("t1", 1500000) << std::optional<AudiobookProgressReport>() << 2 << std::optional<qint64>(1500000);
        QTest::newRow("a whole track of its own")
            << at("t2", 1000) << std::optional<AudiobookProgressReport>() << 3 << std::optional<qint64>(1000);
        // With no chapter on that track the book opens at chapter 0, but the position is handed on
        // unchanged.
        QTest::newRow("a track of no chapter")
            << at("elsewhere", 5000) << std::optional<AudiobookProgressReport>() << 0 << std::optional<qint64>(5000);
        QTest::newRow("an unsent place made after the server's")
            << at("t1", 100) << unsentAt("t1", 1300000) << 2 << std::optional<qint64>(1300000);
        QTest::newRow("unsent without server progress")
            << std::optional<AudiobookProgress>() << unsentAt("t2", 2000) << 3 << std::optional<qint64>(2000);
        // The server's place is 60 s old and the unsent one three days, so the server's 100 ms
        // wins, and that lies in chapter 0.
        QTest::newRow("a server place newer than the unsent one")
            << at("t1", 100, 60) << unsentAt("t1", 1300000, 3 * 86400) << 0 << std::optional<qint64>(100);
        // The same two places as in the row where the unsent one wins. Without its time it has no
        // age to compare, and the server's place is taken.
        std::optional<AudiobookProgressReport> undated = unsentAt("t1", 1300000);
        undated->madeAt.reset();
        QTest::newRow("an unsent place stored without its time")
            << at("t1", 100) << undated << 0 << std::optional<qint64>(100);
    }
    void resumePoint()
    {
        QFETCH(std::optional<AudiobookProgress>, server);
        QFETCH(std::optional<AudiobookProgressReport>, unsent);
        AudiobookPlayerFixture f;
        // The fixture's unsent reports are keyed by book id and must be in place before the player
        // is asked for its target.
        if (unsent)
            f.unsent.insert(unsent->bookId, *unsent);
        const AudiobookPlaybackTarget target = awaitTask(f.player()->resumeTargetOf(sharedTrackBook(), server));
        QTEST(target.chapterIndex, "chapter");
        QTEST(target.absolutePositionMs, "position");
    }

    // The open player holds the newest place of its book.
    void theOpenPlayersPlaceIsTheResumePoint()
    {
        AudiobookPlayerFixture f;
        awaitTask(f.player()->open(sharedTrackBook(), 1, 650000, false));
        // Dated now and without the server's own time. Taken by itself, 100 ms on this track would
        // open chapter 0, so the result shows that the open player's 650000 ms outranks even a
        // fresh server place.
        AudiobookProgress server{QStringLiteral("t1"), 100, QDateTime::currentDateTimeUtc(), std::nullopt};
        const AudiobookPlaybackTarget target = awaitTask(f.player()->resumeTargetOf(sharedTrackBook(), server));
        QCOMPARE(target.chapterIndex, 1);
        QCOMPARE(target.absolutePositionMs, std::optional<qint64>(650000));
    }

    // The page and its size survive reloads; a shorter list shows its last page.
    void thePageFollowsTheBook()
    {
        // The test keeps its own pointer to the API the container uses, so changing its details
        // later decides what the next reload gets.
        auto api = std::make_shared<ScriptedAudiobookApi>();
        api->details.insert(QStringLiteral("paged"), pagedBook(120));
        ProviderContainer container({audiobookAccountProvider.overrideWithValue(QStringLiteral("account")),
                                     audiobookApiProvider.overrideWithValue(std::shared_ptr<AudiobookApi>(api))});
        // Declared after the container, so it is destroyed first, while the container it is
        // attached to still exists.
        AudiobookBookPageModel model;
        model.setBookId(QStringLiteral("paged"));
        model.attachTo(container);
        QTRY_COMPARE_WITH_TIMEOUT(model.phase(), QStringLiteral("ready"), kPagesWait);
        QCOMPARE(model.chapterCount(), 120);
        QCOMPARE(model.pageCount(), 3);
        // No size has been chosen yet, so this is the default of 50.
        QCOMPARE(model.chapters()->count(), 50);
        QCOMPARE(model.chapters()->get(2).value(QStringLiteral("kindLabel")).toString(), QStringLiteral("花絮"));
        QCOMPARE(model.chapters()->get(3).value(QStringLiteral("kindLabel")).toString(), QStringLiteral("正文"));
        // On the first page a step back stays there.
        model.previousPage();
        QCOMPARE(model.shownPage(), 0);
        // Two steps reach the last page, index 2; the third must stop there.
        model.nextPage();
        model.nextPage();
        model.nextPage();
        QCOMPARE(model.shownPage(), 2);
        QCOMPARE(shownChapterIndexes(model.chapters()).first(), 100);
        QCOMPARE(shownChapterIndexes(model.chapters()).last(), 119);

        // A new size goes back to the first page, as the old page number would stand for other
        // chapters: page 2 at 50 began at chapter 100, and at 100 there is no page 2.
        model.setPageSize(100);
        QCOMPARE(model.pageSize(), 100);
        QCOMPARE(model.shownPage(), 0);
        QCOMPARE(model.pageCount(), 2);
        model.nextPage();
        QCOMPARE(model.chapters()->count(), 20);
        // 30 is not taken as a size; the model goes to 50 instead.
        model.setPageSize(30);
        QCOMPARE(model.pageSize(), 50);
        // Moves to page 2 on purpose, so that the shorter list below no longer has the page on
        // show.
        model.nextPage();
        model.nextPage();
        QCOMPARE(model.shownPage(), 2);

        // A reload that shortens the list: the last page, size kept.
        api->details.insert(QStringLiteral("paged"), pagedBook(60));
        // Waiting for the count rather than the phase shows that the new list has arrived: "ready"
        // could still stem from the earlier load.
        model.retry();
        QTRY_COMPARE_WITH_TIMEOUT(model.chapterCount(), 60, kPagesWait);
        QCOMPARE(model.pageSize(), 50);
        QCOMPARE(model.pageCount(), 2);
        QCOMPARE(model.shownPage(), 1);
        QCOMPARE(shownChapterIndexes(model.chapters()), QList<int>({50, 51, 52, 53, 54, 55, 56, 57, 58, 59}));

        // A book that cannot be had: only the retry, the page state kept.
        api->details.remove(QStringLiteral("paged"));
        model.retry();
        QTRY_COMPARE_WITH_TIMEOUT(model.phase(), QStringLiteral("error"), kPagesWait);
        // Going from an error to an empty book checks both that retry recovers and that the page
        // falls back to 0.
        api->details.insert(QStringLiteral("paged"), pagedBook(0));
        model.retry();
        QTRY_COMPARE_WITH_TIMEOUT(model.phase(), QStringLiteral("ready"), kPagesWait);
        QCOMPARE(model.pageCount(), 1);
        QCOMPARE(model.shownPage(), 0);
        QCOMPARE(model.chapters()->count(), 0);
    }

    void continueLabels_data()
    {
        // The rows wrap their numbers in qint64 because QTest requires the type of each value to
        // match its column exactly.
        QTest::addColumn<qint64>("index");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QString>("line");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("time");
        // 30000 / 120000 = 0.25. The line shows the index plus one.
        QTest::newRow("first chapter") << qint64(0) << qint64(30000) << qint64(120000) << QStringLiteral("第 1 章 · Ch")
                                       << 0.25 << QStringLiteral("0:30 / 2:00");
        // An index of -1 gets the same plus one and reads as chapter 0.
        QTest::newRow("no index") << qint64(-1) << qint64(0) << qint64(60000) << QStringLiteral("第 0 章 · Ch") << 0.0
                                  << QStringLiteral("0:00 / 1:00");
        // A length of 0 must give the fraction 0 instead of a division by zero; the time is still
        // written out.
        QTest::newRow("length 0") << qint64(4) << qint64(5000) << qint64(0) << QStringLiteral("第 5 章 · Ch") << 0.0
                                  << QStringLiteral("0:05 / 0:00");
        // 4000000 / 3600000 is above 1, so the fraction stops at 1.0. The time is not capped: 4000
        // s reads 1:06:40.
        QTest::newRow("beyond the length") << qint64(2) << qint64(4000000) << qint64(3600000)
                                           << QStringLiteral("第 3 章 · Ch") << 1.0 << QStringLiteral("1:06:40 / 1:00:00");
        // A position below 0 counts as 0 in both the fraction and the time.
        QTest::newRow("negative position") << qint64(1) << qint64(-10) << qint64(1000) << QStringLiteral("第 2 章 · Ch")
                                           << 0.0 << QStringLiteral("0:00 / 0:01");
    }
    void continueLabels()
    {
        QFETCH(qint64, index);
        QFETCH(qint64, position);
        QFETCH(qint64, length);
        QTEST(audiobookChapterLine(index, QStringLiteral("Ch")), "line");
        QTEST(audiobookContinueFraction(position, length), "fraction");
        QTEST(audiobookContinueTime(position, length), "time");
    }

    void bookmarkLine_data()
    {
        QTest::addColumn<qint64>("index");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<QString>("line");
        QTest::newRow("no index") << qint64(-1) << qint64(61000) << QStringLiteral("第 0 章 · Intro · 1:01");
        QTest::newRow("index 0") << qint64(0) << qint64(0) << QStringLiteral("第 1 章 · Intro · 0:00");
        // 3723 s are 1 h, 2 min and 3 s. The hour appears once there is one, and the minutes are
        // then padded to two digits.
        QTest::newRow("an hour in") << qint64(9) << qint64(3723000) << QStringLiteral("第 10 章 · Intro · 1:02:03");
    }
    void bookmarkLine()
    {
        QFETCH(qint64, index);
        QFETCH(qint64, position);
        // The chapter index sits on the outer mark, the title and the position within the chapter
        // on the bookmark inside it.
        AudiobookUserBookmark mark;
        mark.chapterIndex = index;
        mark.bookmark.chapterTitle = QStringLiteral("Intro");
        mark.bookmark.chapterPositionMs = position;
        QTEST(audiobookBookmarkLine(mark), "line");
    }

    void reportMapping()
    {
        AudiobookReport report;
        // 3725 s and 999 ms: the rest is cut off, not rounded, so the value below is 1:02:05 and
        // not 1:02:06.
        report.totalListenedMs = 3725999;
        report.totalPlays = 12;
        report.listeningDays = 3;
        report.uniqueBooks = 2;
        report.uniqueChapters = 7;
        report.finishedBooks = 1;
        report.heatmap = {{QDateTime(QDate(2026, 3, 1), QTime(0, 0)), 60000},
                          {QDateTime(QDate(2026, 3, 2), QTime(0, 0)), 5000}};
        report.topBooks = {{QStringLiteral("Road"), 61000, 4}};
        // The index counts from 0 and shows as chapters 1 and 10. The 999 ms of the second are
        // under a second and read 0:00.
        report.topChapters = {{0, QStringLiteral("Opening"), 3600000}, {9, QStringLiteral("Tenth"), 999}};
        const ListeningReportView view = audiobookReportView(report, 2026);
        QCOMPARE(view.heroLabel, QStringLiteral("累计听书时长"));
        QCOMPARE(view.heroValue, QStringLiteral("1:02:05"));
        QStringList metrics;
        // Joining label and value lets one comparison check the texts, the units and the order of
        // the metrics together.
        for (const ReportMetric& metric : view.metrics)
            metrics.append(metric.label + QLatin1Char('=') + metric.value);
        QCOMPARE(metrics, QStringList({QStringLiteral("播放次数=12"), QStringLiteral("听书天数=3"),
                                       QStringLiteral("听过书籍=2 本"), QStringLiteral("听过章节=7 章"),
                                       QStringLiteral("完成书籍=1 本")}));
        QCOMPARE(view.heatPoints.size(), 2);
        QCOMPARE(view.heatPoints.at(0).date, QDate(2026, 3, 1));
        // A day's heat is its listening time in milliseconds, passed on unscaled.
        QCOMPARE(view.heatPoints.at(0).count, 60000);
        QCOMPARE(view.year, std::optional<int>(2026));
        QCOMPARE(view.sections.size(), 2);
        QCOMPARE(view.sections.at(0).title, QStringLiteral("热门书籍"));
        QCOMPARE(view.sections.at(0).items.at(0).subtitle, QStringLiteral("播放 4 次"));
        QCOMPARE(view.sections.at(0).items.at(0).trailing, QStringLiteral("1:01"));
        // Book rows have no tap action.
        QVERIFY(!view.sections.at(0).items.at(0).onTap);
        QCOMPARE(view.sections.at(1).title, QStringLiteral("热门章节"));
        QCOMPARE(view.sections.at(1).items.at(0).subtitle, QStringLiteral("第 1 章"));
        QCOMPARE(view.sections.at(1).items.at(0).trailing, QStringLiteral("1:00:00"));
        QCOMPARE(view.sections.at(1).items.at(1).subtitle, QStringLiteral("第 10 章"));
        QCOMPARE(view.sections.at(1).items.at(1).trailing, QStringLiteral("0:00"));
        QVERIFY(!view.isEmpty);
    }

    // A report is empty when it has no listening time, no plays and no heatmap day; one of the
    // three is enough to fill it. Top books do not count, which is why every row lists one.
    void aReportWithoutHistoryIsEmpty_data()
    {
        QTest::addColumn<qint64>("listened");
        QTest::addColumn<qint64>("plays");
        QTest::addColumn<bool>("heatmap");
        QTest::addColumn<bool>("empty");
        QTest::newRow("nothing, top books listed") << qint64(0) << qint64(0) << false << true;
        QTest::newRow("time") << qint64(1) << qint64(0) << false << false;
        QTest::newRow("plays") << qint64(0) << qint64(1) << false << false;
        QTest::newRow("a heatmap day") << qint64(0) << qint64(0) << true << false;
    }
    void aReportWithoutHistoryIsEmpty()
    {
        QFETCH(qint64, listened);
        QFETCH(qint64, plays);
        QFETCH(bool, heatmap);
        AudiobookReport report;
        report.totalListenedMs = listened;
        report.totalPlays = plays;
        // The day carries 0 ms: its presence alone makes the report not empty.
        if (heatmap)
            report.heatmap = {{QDateTime(QDate(2026, 1, 1), QTime(0, 0)), 0}};
        report.topBooks = {{QStringLiteral("Road"), 0, 0}};
        QTEST(audiobookReportView(report, 2026).isEmpty, "empty");
    }

    // The year is the current one each time the page is shown.
    void aNewYearAsksForItsReport()
    {
        auto api = std::make_shared<ScriptedAudiobookApi>();
        ProviderContainer container({audiobookAccountProvider.overrideWithValue(QStringLiteral("account")),
                                     audiobookApiProvider.overrideWithValue(std::shared_ptr<AudiobookApi>(api))});
        // The model reads this variable through the reference captured below, so assigning to it
        // moves the clock. It is declared before the model and so outlives it.
        QDate today(2026, 12, 31);
        AudiobookReportPageModel model;
        // Set before attaching, so that the first report is asked for 2026 and not for the year
        // the test runs in.
        model.setToday([&today] { return today; });
        model.attachTo(container);
        QCOMPARE(model.year(), 2026);
        QTRY_COMPARE_WITH_TIMEOUT(model.phase(), QStringLiteral("ready"), kPagesWait);
        // The date changing does not by itself move the model; it keeps 2026 until takeYear is
        // called.
        today = QDate(2027, 1, 1);
        QCOMPARE(model.year(), 2026);
        model.takeYear();
        QCOMPARE(model.year(), 2027);
        QTRY_COMPARE_WITH_TIMEOUT(model.phase(), QStringLiteral("ready"), kPagesWait);
        QCOMPARE(model.view()->heatmapYear(), 2027);
        // The list holds each year asked for, in order, so a repeated request would show up as an
        // extra entry.
        QCOMPARE(api->reportsAsked, QList<int>({2026, 2027}));
        // Shown again the same year: nothing asked.
        model.takeYear();
        QCOMPARE(api->reportsAsked, QList<int>({2026, 2027}));
    }
};

VELORUNE_TEST_CLASS(AudiobookPagesTest)
#include "audiobook_pages_test.moc"
