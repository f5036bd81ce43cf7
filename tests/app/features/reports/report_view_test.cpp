// The shared report view's pure parts: the clock text of a duration and the
// heatmap of one year (its cells, colours and the year it draws).

#include "features/reports/presentation/listening_report_view.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace std::chrono_literals;

namespace {

// The pointer leads into the heatmap's own list, so the heatmap must outlive it. Null means the
// day is not drawn; tests that use the result directly rely on the day lying in the drawn year.
const ReportHeatCell* cellOn(const ReportHeatmap& heatmap, QDate day)
{
    for (const ReportHeatCell& cell : heatmap.cells) {
        if (cell.date == day)
            return &cell;
    }
    return nullptr;
}

} // namespace

class ReportViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows sit on the edges: minutes are not padded until there are hours, which appear from
    // 3600 seconds on.
    void durationsReadAsClocks_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << qint64(0) << "0:00";
        QTest::newRow("59 s") << qint64(59) << "0:59";
        QTest::newRow("59:59") << qint64(3599) << "59:59";
        QTest::newRow("an hour") << qint64(3600) << "1:00:00";
        QTest::newRow("1:02:05") << qint64(3725) << "1:02:05";
        // Negative durations are held at zero.
        QTest::newRow("negative") << qint64(-5) << "0:00";
        // The result is capped: 596523 hours, 14 minutes and 8 seconds are 2147483648 seconds, far
        // below the 9000000000 given.
        QTest::newRow("beyond the limit") << qint64(9'000'000'000) << "596523:14:08";
    }
    void durationsReadAsClocks()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(formatReportDuration(std::chrono::seconds(seconds)), text);
    }

    void partsOfASecondAreDropped()
    {
        // Cut, not rounded: 999 ms would otherwise read as 0:01.
        QCOMPARE(formatReportDuration(999ms), QStringLiteral("0:00"));
        QCOMPARE(formatReportDuration(60999ms), QStringLiteral("1:00"));
    }

    void aLeapYearHas366CellsIn53Columns()
    {
        // With no points every cell is still laid out. 366 days are 52 × 7 + 2, so a 53rd column
        // is needed.
        const ReportHeatmap heatmap = layoutReportHeatmap({}, 2024);
        QCOMPARE(heatmap.cells.size(), 366);
        QCOMPARE(heatmap.columns, 53);
        QCOMPARE(heatmap.cells.first().date, QDate(2024, 1, 1));
        QCOMPARE(heatmap.cells.first().column, 0);
        QCOMPARE(heatmap.cells.first().row, 0);
        // 52 full columns of seven, and a last one of two.
        int inLastColumn = 0;
        for (const ReportHeatCell& cell : heatmap.cells) {
            QVERIFY(cell.column < 53 && cell.row < 7);
            inLastColumn += cell.column == 52 ? 1 : 0;
            // -1 marks a day without plays, apart from any real level.
            QCOMPARE(cell.level, -1.0);
        }
        QCOMPARE(inLastColumn, 2);
        QCOMPARE(heatmap.cells.last().date, QDate(2024, 12, 31));
        // The last day has index 365, which is 52 × 7 + 1: column 52, row 1.
        QCOMPARE(heatmap.cells.last().row, 1);
        QCOMPARE(layoutReportHeatmap({}, 2023).cells.size(), 365);
    }

    void coloursRunFromFifteenPercentToFull()
    {
        // A level is the count divided by the maximum, but at least 0.15 so that a quiet day stays
        // visible: 1 of 100 would be 0.01 and is raised, while 50 of 100 stays 0.5. A count of 0
        // is treated like a day without a point.
        const ReportHeatmap heatmap = layoutReportHeatmap(
            {{QDate(2024, 1, 1), 100}, {QDate(2024, 1, 2), 1}, {QDate(2024, 1, 3), 0}, {QDate(2024, 1, 4), 50}}, 2024);
        QCOMPARE(heatmap.maximum, 100);
        QCOMPARE(cellOn(heatmap, QDate(2024, 1, 1))->level, 1.0);
        QCOMPARE(cellOn(heatmap, QDate(2024, 1, 2))->level, 0.15);
        QCOMPARE(cellOn(heatmap, QDate(2024, 1, 3))->level, -1.0);
        QCOMPARE(cellOn(heatmap, QDate(2024, 1, 4))->level, 0.5);
        QCOMPARE(cellOn(heatmap, QDate(2024, 1, 4))->tooltip, QStringLiteral("2024-01-04 · 50"));
        // A day that has no point still gets a tooltip, with 0.
        QCOMPARE(cellOn(heatmap, QDate(2024, 5, 4))->tooltip, QStringLiteral("2024-05-04 · 0"));
    }

    void aLaterPointForTheSameDayWins()
    {
        const ReportHeatmap heatmap =
            layoutReportHeatmap({{QDate(2024, 2, 1), 9}, {QDate(2024, 2, 1), 3}, {QDate(2024, 2, 2), 6}}, 2024);
        // The later 3 replaces the 9 and is not added to it. The maximum is taken from what
        // remains, so it is 6.
        QCOMPARE(cellOn(heatmap, QDate(2024, 2, 1))->count, 3);
        QCOMPARE(heatmap.maximum, 6);
    }

    // The page says which year it shows: a first point on the last day of
    // the year before neither moves the year nor counts in the maximum.
    void theGivenYearIsDrawnAndOtherYearsLeftOut()
    {
        const QList<ReportHeatPoint> points{{QDate(2023, 12, 31), 1000}, {QDate(2024, 1, 5), 10}};
        const ReportHeatmap given = layoutReportHeatmap(points, 2024);
        QCOMPARE(given.year, 2024);
        QCOMPARE(given.maximum, 10);
        // Had the 1000 of the other year counted, this level would be 10 of 1000, raised to 0.15.
        QCOMPARE(cellOn(given, QDate(2024, 1, 5))->level, 1.0);
        QVERIFY(!cellOn(given, QDate(2023, 12, 31)));

        // Without a year: the year of the first point, or this year.
        QCOMPARE(layoutReportHeatmap(points, std::nullopt).year, 2023);
        // The third argument takes the place of today's date, which keeps the result independent
        // of the clock.
        QCOMPARE(layoutReportHeatmap({}, std::nullopt, QDate(2031, 6, 1)).year, 2031);
    }

    void rowsRunOnlyWhenTheyHaveAnAction()
    {
        ListeningReportViewState state;
        int tapped = 0;
        ListeningReportView view;
        // The last field of a row is its action: the first row has one, the second leaves it
        // empty.
        view.sections = {{QStringLiteral("Top"),
                          {{QStringLiteral("A"), {}, {}, {}, [&tapped] { ++tapped; }},
                           {QStringLiteral("B"), {}, {}, {}, {}}}}};
        state.show(view);
        QCOMPARE(state.sections()->count(), 1);
        // A row without an action, a row index past the end and a section index past the end must
        // all do nothing.
        state.activate(0, 1);
        state.activate(0, 5);
        state.activate(3, 0);
        QCOMPARE(tapped, 0);
        // Shows that the zero above came from the rows chosen, not from an action that never runs.
        state.activate(0, 0);
        QCOMPARE(tapped, 1);
    }
};

// As in the other test files, the moc include must follow the class.
VELORUNE_TEST_CLASS(ReportViewTest)
#include "report_view_test.moc"
