// Local sorting, the initials rail's anchors and the sequential batch runner.

#include "core/diagnostics/diag_log.h"
#include "features/tracks/application/track_batch.h"
#include "features/tracks/domain/track_initials.h"
#include "features/tracks/domain/track_sorting.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QCoro/QCoroTimer>
#include <QTest>

#include <limits>

#include <stdexcept>

using namespace velorune;

namespace {

// Uses the id as the title and leaves the artist unset unless one is given, so a test can tell a
// missing artist (nullopt) from one made of blanks.
Track track(const QString& id, std::optional<QString> artist = std::nullopt)
{
    Track t;
    t.id = id;
    t.title = id;
    t.artist = std::move(artist);
    return t;
}

QStringList sortedIdsOf(const QList<Track>& tracks)
{
    QStringList ids;
    for (const Track& t : tracks)
        ids.append(t.id);
    return ids;
}

TrackInitialCount count(const QString& initial, qint64 n, std::optional<qint64> offset = std::nullopt)
{
    return TrackInitialCount{initial, n, offset, std::nullopt};
}

// Turns each anchor into "initial@offset" so that a whole result compares as one string list. An
// anchor without an offset prints as -1, which no expected row contains, so an unresolved anchor
// fails the comparison.
QStringList describe(const QList<TrackInitialCount>& anchors)
{
    QStringList out;
    for (const TrackInitialCount& a : anchors)
        out.append(a.initial + QLatin1Char('@') + QString::number(a.offset.value_or(-1)));
    return out;
}

} // namespace

// Makes the list usable as a column type for QTest::addColumn and QFETCH. The macro has to stand
// outside any namespace, hence the full type name.
Q_DECLARE_METATYPE(QList<velorune::TrackInitialCount>)

class TrackSortingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void byArtistKeepsMissingLastAndTiesInOrder()
    {
        // b, none, A, a
        const QList<Track> tracks{track("1", "b"), track("2"), track("3", "A"), track("4", "a")};
        // "A" and "a" compare equal, so tracks 3 and 4 keep their input order. Then comes "b", and
        // track 2 without an artist is last.
        QCOMPARE(sortedIdsOf(sortTracks(tracks, TrackSortField::artist, TrackSortDirection::ascending)),
                 (QStringList{"3", "4", "1", "2"}));
        // Descending is not the ascending list reversed, which would give 2, 1, 4, 3. Only the
        // order of differing values flips: ties stay 3 before 4, and the missing artist stays
        // last.
        QCOMPARE(sortedIdsOf(sortTracks(tracks, TrackSortField::artist, TrackSortDirection::descending)),
                 (QStringList{"1", "3", "4", "2"}));
        // The input stays as it was.
        QCOMPARE(sortedIdsOf(tracks), (QStringList{"1", "2", "3", "4"}));
        QVERIFY(sortTracks({}, TrackSortField::title, TrackSortDirection::ascending).isEmpty());
    }

    void blankValuesCountAsMissing()
    {
        // "  " goes last like a missing artist, and " b " sorts as "b", after "a". Compared as raw
        // text, the leading spaces would put both ahead of "a".
        const QList<Track> tracks{track("1", "  "), track("2", " b "), track("3", "a")};
        QCOMPARE(sortedIdsOf(sortTracks(tracks, TrackSortField::artist, TrackSortDirection::ascending)),
                 (QStringList{"3", "2", "1"}));
    }

    void byCreatedMixesDatesAndPaths()
    {
        // Dates and paths meet in one text comparison: "2021-01-01..." is below
        // "2022-music/x.flac", which is below "2024-05-01...". The track with neither value goes
        // last in both directions.
        Track dated = track("dated");
        dated.addedAt = QDateTime(QDate(2024, 5, 1), QTime(0, 0), Qt::UTC);
        Track early = track("early");
        early.addedAt = QDateTime(QDate(2021, 1, 1), QTime(0, 0), Qt::UTC);
        Track byPath = track("path");
        byPath.path = QStringLiteral("2022-music/x.flac");   // between the two dates as text
        Track neither = track("neither");
        const QList<Track> tracks{neither, dated, byPath, early};
        QCOMPARE(sortedIdsOf(sortTracks(tracks, TrackSortField::created, TrackSortDirection::ascending)),
                 (QStringList{"early", "path", "dated", "neither"}));
        QCOMPARE(sortedIdsOf(sortTracks(tracks, TrackSortField::created, TrackSortDirection::descending)),
                 (QStringList{"dated", "path", "early", "neither"}));
        // The text form is UTC with fixed-width fields, so for four-digit years text order equals
        // time order. Dropping the zero padding would break the mixed sort above.
        QCOMPARE(trackSortDateText(*dated.addedAt), QStringLiteral("2024-05-01T00:00:00.000Z"));
    }

    void namesAndServerWords()
    {
        QCOMPARE(trackSortKey(TrackSortField::created), QStringLiteral("created"));
        QCOMPARE(trackSortOrder(TrackSortDirection::descending), QStringLiteral("desc"));
        QCOMPARE(trackSortOrder(TrackSortDirection::ascending), QStringLiteral("asc"));
        // Each field must survive the trip to its name and back, so a name changed on one side
        // only fails here.
        for (const auto field : {TrackSortField::title, TrackSortField::artist, TrackSortField::album,
                                 TrackSortField::created})
            QCOMPARE(trackSortFieldFromName(toName(field)), std::optional(field));
        // The lookup is case-sensitive, and an unknown name gives nullopt rather than a default
        // field.
        QCOMPARE(trackSortFieldFromName(QStringLiteral("Title")), std::nullopt);
    }

    void anchors_data()
    {
        QTest::addColumn<QList<TrackInitialCount>>("initials");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<QStringList>("expected");
        // The lower-case "a" adds neither an anchor nor its 4 tracks to the sums. Ascending, C
        // starts after A's 10 and # after 10 + 5 = 15. Descending, C starts after #'s 2 and A
        // after 2 + 5 = 7.
        const QList<TrackInitialCount> acHash{count("A", 10), count("C", 5), count("#", 2), count("a", 4)};
        QTest::newRow("ascending sums") << acHash << false << QStringList{"A@0", "C@10", "#@15"};
        QTest::newRow("descending sums") << acHash << true << QStringList{"#@0", "C@2", "A@7"};
        // An offset that comes with the entry wins over a computed sum, even where the offsets run
        // backwards, as with 40 and then 7.
        QTest::newRow("own offsets kept") << QList<TrackInitialCount>{count("B", 3, 40), count("Z", 1, 7)} << false
                                          << QStringList{"B@40", "Z@7"};
        // The second "A" replaces the count of the first instead of adding to it, so B starts at
        // 2, not at 10 or 12.
        QTest::newRow("later entry replaces") << QList<TrackInitialCount>{count("A", 10), count("B", 1), count("A", 2)}
                                              << false << QStringList{"A@0", "B@2"};
        QTest::newRow("none") << QList<TrackInitialCount>{} << false << QStringList{};
        const qint64 most = std::numeric_limits<qint64>::max();
        // A and B together exceed qint64, and signed overflow is undefined behaviour in C++. The
        // running sum therefore stops at the maximum, and C gets the same offset as B.
        QTest::newRow("server counts past the largest offset")
            << QList<TrackInitialCount>{count("A", most), count("B", most), count("C", 1)} << false
            << QStringList{"A@0", QStringLiteral("B@%1").arg(most), QStringLiteral("C@%1").arg(most)};
    }

    void anchors()
    {
        QFETCH(QList<TrackInitialCount>, initials);
        QFETCH(bool, descending);
        QFETCH(QStringList, expected);
        QCOMPARE(describe(resolveTrackInitialAnchors(initials, descending)), expected);
    }

    void alphabet()
    {
        const QStringList ascending = trackInitialsAlphabet(false);
        // 26 letters plus "#", which stands last when ascending and first when descending.
        QCOMPARE(ascending.size(), 27);
        QCOMPARE(ascending.first(), QStringLiteral("A"));
        QCOMPARE(ascending.last(), QStringLiteral("#"));
        const QStringList descending = trackInitialsAlphabet(true);
        QCOMPARE(descending.first(), QStringLiteral("#"));
        QCOMPARE(descending.at(1), QStringLiteral("Z"));
        QCOMPARE(descending.last(), QStringLiteral("A"));
    }

    void batchCountsEachOutcomeAndGoesOn()
    {
        // The log is shared by the whole process, so older lines have to go before the warnings
        // are counted below.
        DiagLog::clear();
        QStringList ran;
        // An item's outcome decides its counter: true is a success, false a skip, and an exception
        // a failure that does not stop the run. "last" follows the throwing item to prove that.
        auto run = runTrackBatchSequentially<QString>(
            {QStringLiteral("yes"), QStringLiteral("no"), QStringLiteral("boom"), QStringLiteral("last")},
            [&ran](QString item) -> QCoro::Task<bool> {
                ran.append(item);
                // Thrown inside a coroutine, the exception is kept in the task and comes out where
                // the batch runner awaits it, not at the call.
                if (item == QLatin1String("boom"))
                    throw std::runtime_error("item failed");
                co_return item != QLatin1String("no");
            });
        const TrackBatchResult result = testing::awaitTask(run);
        QCOMPARE(result, (TrackBatchResult{.succeeded = 2, .skipped = 1, .failed = 1}));
        QCOMPARE(ran, (QStringList{"yes", "no", "boom", "last"}));
        QStringList warnings;
        for (const QString& line : DiagLog::lines()) {
            if (line.contains(QLatin1String("[WARN] module=tracks action=fallback_after_error")))
                warnings.append(line);
        }
        // One warning for four items: the failure is logged with its message, while the skipped
        // "no" leaves none.
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings.first().contains(QLatin1String("item failed")));
    }

    void batchRunsOneAfterAnother()
    {
        int running = 0;
        int mostAtOnce = 0;
        auto run = runTrackBatchSequentially(3, [&](qsizetype) -> QCoro::Task<bool> {
            ++running;
            mostAtOnce = std::max(mostAtOnce, running);
            // Gives control back to the event loop while the item still counts as running. Without
            // this pause each item would finish in one go, and overlapping items could not push
            // mostAtOnce above 1.
            auto pause = QCoro::sleepFor(std::chrono::milliseconds(0));
            co_await pause;
            --running;
            co_return true;
        });
        QCOMPARE(testing::awaitTask(run).succeeded, 3);
        QCOMPARE(mostAtOnce, 1);

        bool called = false;
        // A count of zero must finish with all counters at their defaults and without a single
        // call of the item function.
        auto empty = runTrackBatchSequentially(0, [&](qsizetype) -> QCoro::Task<bool> {
            called = true;
            co_return true;
        });
        QCOMPARE(testing::awaitTask(empty), TrackBatchResult{});
        QVERIFY(!called);
    }
};

// The moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file.
// Without it the class's meta-object code is not compiled in and linking fails.
VELORUNE_TEST_CLASS(TrackSortingTest)
#include "track_sorting_test.moc"
