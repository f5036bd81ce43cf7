// A list laid out as a table for a grid: where each entry lands, what the
// empty cells after the last entry hold, and how changes of the list and of
// the column count reach the table's views.

#include "core/widgets/list_grid_model.h"
#include "core/widgets/list_model.h"
#include "support/test_registry.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using velorune::ListGridModel;
using velorune::ListModel;

namespace {

struct GridEntry {
    QString name;
    int size = 0;
};

// The getters fix each role's type, a QString for name and an int for size, and those types decide
// what the test of empty cells expects to read.
class GridEntries : public ListModel<GridEntry> {
public:
    GridEntries()
        : ListModel<GridEntry>({{"name", [](const GridEntry& e) { return QVariant(e.name); }},
                                {"size", [](const GridEntry& e) { return QVariant(e.size); }}})
    {
    }
};

// Entry i is named "e<i>" and has size i + 1, so no entry has size 0 and a filled cell can't be
// mistaken for an empty one by its size.
QList<GridEntry> gridEntriesNamed(int count)
{
    QList<GridEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.append({QStringLiteral("e%1").arg(i), i + 1});
    return entries;
}

// Searches the role table backwards, from name to number, and gives -1 when the grid has no role
// of that name.
int gridRole(const ListGridModel& grid, const QByteArray& name)
{
    return grid.roleNames().key(name, -1);
}

// The names the table shows, row by row; "-" for an empty cell.
QStringList gridNames(const ListGridModel& grid)
{
    QStringList names;
    for (int row = 0; row < grid.rowCount(); ++row) {
        for (int column = 0; column < grid.columnCount(); ++column) {
            const QModelIndex cell = grid.index(row, column);
            // Emptiness is read from entryIndex, which is below zero in a cell without an entry.
            // The name alone could not tell, as an empty cell holds an empty string there.
            const int entry = grid.data(cell, gridRole(grid, "entryIndex")).toInt();
            names << (entry < 0 ? QStringLiteral("-") : grid.data(cell, gridRole(grid, "name")).toString());
        }
    }
    return names;
}

// A view's picture of the table: what it read of each cell, kept up to date
// only through the table's signals, as a view keeps its cells.
struct GridMirror {
    // Held by reference, so the grid has to outlive the mirror. The connections below use the grid
    // as context and capture this, so they last as long as the grid: a mirror must not be copied
    // or moved, and the grid must not signal once its mirror is gone.
    const ListGridModel& grid;
    QList<QStringList> rows;
    // The rows joined into one list, in the same form as gridNames() returns, so that the two can
    // be compared directly.
    QStringList names;

    explicit GridMirror(const ListGridModel& model)
        : grid(model)
    {
        // The starting picture is read straight from the table; from here on cells are read again
        // only when a signal names them.
        for (int row = 0; row < grid.rowCount(); ++row)
            rows.append(readRow(row));
        // Rows go in by ascending number, so each insert lands at its final place: for 2 to 3, row
        // 2 is in before row 3 is put after it.
        QObject::connect(&grid, &QAbstractItemModel::rowsInserted, &grid, [this](const QModelIndex&, int first, int last) {
            for (int row = first; row <= last; ++row)
                rows.insert(row, readRow(row));
            update();
        });
        QObject::connect(&grid, &QAbstractItemModel::rowsRemoved, &grid, [this](const QModelIndex&, int first, int last) {
            // Both ends of a signal's range are included, hence the + 1: first 1 and last 2 take
            // out two rows.
            rows.remove(first, last - first + 1);
            update();
        });
        QObject::connect(&grid, &QAbstractItemModel::columnsInserted, &grid,
                         [this](const QModelIndex&, int first, int last) {
                             // Runs over the rows the mirror holds, not over grid.rowCount(), so a
                             // table that signals rows and columns in an inconsistent order shows
                             // up as a wrong picture.
                             for (int row = 0; row < rows.size(); ++row) {
                                 for (int column = first; column <= last; ++column)
                                     rows[row].insert(column, read(row, column));
                             }
                             update();
                         });
        QObject::connect(&grid, &QAbstractItemModel::columnsRemoved, &grid,
                         [this](const QModelIndex&, int first, int last) {
                             for (QStringList& row : rows)
                                 row.remove(first, last - first + 1);
                             update();
                         });
        // Reads again just the rectangle the signal names. A cell that changed without being named
        // keeps its old text here, and the comparison with gridNames() then fails.
        QObject::connect(&grid, &QAbstractItemModel::dataChanged, &grid,
                         [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                             for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
                                 for (int column = topLeft.column(); column <= bottomRight.column(); ++column)
                                     rows[row][column] = read(row, column);
                             }
                             update();
                         });
        // A reset is followed correctly too, so the mirror alone would not reveal one; the tests
        // count resets with a spy of their own.
        QObject::connect(&grid, &QAbstractItemModel::modelReset, &grid, [this] {
            rows.clear();
            for (int row = 0; row < grid.rowCount(); ++row)
                rows.append(readRow(row));
            update();
        });
        update();
    }

    QString read(int row, int column) const
    {
        const QModelIndex cell = grid.index(row, column);
        return grid.data(cell, gridRole(grid, "entryIndex")).toInt() < 0
                   ? QStringLiteral("-")
                   : grid.data(cell, gridRole(grid, "name")).toString();
    }

    QStringList readRow(int row) const
    {
        QStringList cells;
        for (int column = 0; column < grid.columnCount(); ++column)
            cells.append(read(row, column));
        return cells;
    }

    void update()
    {
        names.clear();
        for (const QStringList& row : std::as_const(rows))
            names += row;
    }
};

} // namespace

class ListGridModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void entriesFillRowsLeftToRight_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("no entries: no cells") << 0 << 3 << 0 << QStringList{};
        // Five entries in three columns need two rows, which make six cells; the sixth has no
        // entry and shows "-".
        QTest::newRow("a last row part filled") << 5 << 3 << 2 << QStringList{"e0", "e1", "e2", "e3", "e4", "-"};
        QTest::newRow("full rows") << 6 << 3 << 2 << QStringList{"e0", "e1", "e2", "e3", "e4", "e5"};
        QTest::newRow("fewer entries than columns") << 2 << 5 << 1 << QStringList{"e0", "e1", "-", "-", "-"};
        // Zero columns are taken as one, so the two entries stand below each other in two rows.
        QTest::newRow("no column count below one") << 2 << 0 << 2 << QStringList{"e0", "e1"};
    }

    void entriesFillRowsLeftToRight()
    {
        QFETCH(int, entries);
        QFETCH(int, columns);
        QFETCH(int, rows);
        QFETCH(QStringList, names);
        GridEntries list;
        list.replace(gridEntriesNamed(entries));
        ListGridModel grid;
        grid.setSource(&list);
        grid.setColumns(columns);
        QCOMPARE(grid.rowCount(), rows);
        QCOMPARE(gridNames(grid), names);
        if (entries > 0) {
            const int last = entries - 1;
            // Row and column must lead back to the entry: with 5 entries in 3 columns, entry 4 is
            // at row 1, column 1, and 1 * 3 + 1 = 4. The grid's own column count is used because
            // the one asked for may be 0.
            QCOMPARE(grid.rowOf(last) * grid.columns() + grid.columnOf(last), last);
        }
        // One past the last entry and one before the first are both outside the list, and both
        // give -1 instead of a cell.
        QCOMPARE(grid.rowOf(entries), -1);
        QCOMPARE(grid.columnOf(-1), -1);
    }

    // A delegate's typed properties take what an empty cell holds: the
    // empty value of each role's type, never an undefined one.
    void anEmptyCellHoldsEmptyValuesOfTheRolesTypes()
    {
        GridEntries list;
        list.replace(gridEntriesNamed(4));
        ListGridModel grid;
        grid.setSource(&list);
        grid.setColumns(3);
        // Four entries in three columns leave e3 alone in row 1, so the cells at columns 1 and 2
        // are empty; this is the last of them.
        const QModelIndex empty = grid.index(1, 2);
        QCOMPARE(grid.data(empty, gridRole(grid, "entryIndex")), QVariant(-1));
        // An invalid QVariant does not equal one that holds an empty string, so this fails if the
        // cell gives no value at all. The same goes for the 0 below.
        QCOMPARE(grid.data(empty, gridRole(grid, "name")), QVariant(QString()));
        QCOMPARE(grid.data(empty, gridRole(grid, "size")), QVariant(0));
        // The counterpart in the same row: column 0 holds entry 3, whose size is 4.
        QCOMPARE(grid.data(grid.index(1, 0), gridRole(grid, "size")), QVariant(4));
    }

    // A change of the list or of the column count reaches the table as rows
    // and columns added or taken at its end and changed cells, never as a
    // reset (its view would destroy and build its cells anew). A view that
    // keeps what it read and follows only those signals shows what the
    // table holds after each change.
    void listChangesReachTheTableWithoutAReset_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("columns");
        // One operation and its numbers: "insert <at> <count>", "remove <at> <count>", "move
        // <from> <to>", "replace <count>" or "columns <count>".
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("names");
        // The sixth entry takes the one empty cell, so the table keeps its two rows while the name
        // in every cell changes.
        QTest::newRow("one in front") << 5 << 3 << "insert 0 1" << QStringList{"n0", "e0", "e1", "e2", "e3", "e4"};
        // 6 + 2 = 8 entries need a third row, whose last cell stays empty.
        QTest::newRow("two in the middle, a row more")
            << 6 << 3 << "insert 2 2" << QStringList{"e0", "e1", "n0", "n1", "e2", "e3", "e4", "e5", "-"};
        // The new entries land in cells that exist already and were empty, so the row count stays
        // at two and the view learns of them through changed cells.
        QTest::newRow("appended into the part-filled row")
            << 4 << 3 << "insert 4 2" << QStringList{"e0", "e1", "e2", "e3", "n0", "n1"};
        QTest::newRow("two out of the middle, a row fewer")
            << 7 << 3 << "remove 1 2" << QStringList{"e0", "e3", "e4", "e5", "e6", "-"};
        QTest::newRow("the last one out") << 4 << 3 << "remove 3 1" << QStringList{"e0", "e1", "e2"};
        QTest::newRow("all out") << 4 << 3 << "remove 0 4" << QStringList{};
        QTest::newRow("moved back") << 5 << 2 << "move 4 0" << QStringList{"e4", "e0", "e1", "e2", "e3", "-"};
        // The second number is the entry's place after the move: e0 ends at index 3, with e4 still
        // behind it.
        QTest::newRow("moved on") << 5 << 2 << "move 0 3" << QStringList{"e1", "e2", "e3", "e0", "e4", "-"};
        // Replacing resets the list model itself, as its own tests show, yet the table has to pass
        // this on as added rows and changed cells.
        QTest::newRow("a longer list") << 2 << 3 << "replace 7" << QStringList{"r0", "r1", "r2", "r3", "r4", "r5", "r6", "-", "-"};
        QTest::newRow("a shorter list") << 7 << 3 << "replace 2" << QStringList{"r0", "r1", "-"};
        QTest::newRow("a list from none") << 0 << 3 << "replace 4" << QStringList{"r0", "r1", "r2", "r3", "-", "-"};
        // Seven entries go from four rows of two to three rows of three, so columns are added and
        // rows taken in one change.
        QTest::newRow("more columns") << 7 << 2 << "columns 3" << QStringList{"e0", "e1", "e2", "e3", "e4", "e5", "e6", "-", "-"};
        QTest::newRow("fewer columns") << 5 << 3 << "columns 2" << QStringList{"e0", "e1", "e2", "e3", "e4", "-"};
    }

    void listChangesReachTheTableWithoutAReset()
    {
        QFETCH(int, entries);
        QFETCH(int, columns);
        QFETCH(QString, change);
        QFETCH(QStringList, names);
        GridEntries list;
        list.replace(gridEntriesNamed(entries));
        ListGridModel grid;
        // Checks the model's consistency as its signals arrive and reports a breach as a test
        // failure. It is attached before the source is set, so the set-up is checked as well.
        QAbstractItemModelTester tester(&grid, QAbstractItemModelTester::FailureReportingMode::QtTest);
        grid.setSource(&list);
        grid.setColumns(columns);
        // Mirror and spy come after the set-up, so what the source and the first column count
        // signal is neither followed nor counted.
        GridMirror mirror(grid);
        QSignalSpy resets(&grid, &QAbstractItemModel::modelReset);

        const QStringList words = change.split(QLatin1Char(' '));
        const int a = words.at(1).toInt();
        // Changes with a single number, "replace" and "columns", leave b at 0 and do not use it.
        const int b = words.size() > 2 ? words.at(2).toInt() : 0;
        if (words.first() == QLatin1String("insert")) {
            QList<GridEntry> added;
            // The prefixes tell where an entry came from: "e" for the starting list, "n" for
            // inserted ones and "r" for a replaced list.
            for (int i = 0; i < b; ++i)
                added.append({QStringLiteral("n%1").arg(i), 100 + i});
            list.insert(a, added);
        } else if (words.first() == QLatin1String("remove")) {
            list.remove(a, b);
        } else if (words.first() == QLatin1String("move")) {
            list.move(a, b);
        } else if (words.first() == QLatin1String("replace")) {
            QList<GridEntry> replaced;
            for (int i = 0; i < a; ++i)
                replaced.append({QStringLiteral("r%1").arg(i), 200 + i});
            list.replace(replaced);
        } else {
            grid.setColumns(a);
        }

        // The table must answer with the new entries at once, while its signals for changed cells
        // may come later through the event loop; the mirror is therefore waited for.
        QCOMPARE(gridNames(grid), names);
        QTRY_COMPARE(mirror.names, names);
        QCOMPARE(resets.count(), 0);
        // The expected names include the empty cells, so they fill whole rows and the division is
        // exact: nine names in three columns are three rows.
        QCOMPARE(grid.rowCount(), int(names.size()) / grid.columns());
    }

    // Typed and taken back a key at a time, a search narrows the list and
    // widens it again in runs of removals and insertions; each step leaves
    // the table as its view sees it.
    void aSearchTypedAndTakenBackKeepsTheTableInStep()
    {
        GridEntries list;
        // In four columns, 23 entries make six rows with one empty cell at the end.
        list.replace(gridEntriesNamed(23));
        ListGridModel grid;
        QAbstractItemModelTester tester(&grid, QAbstractItemModelTester::FailureReportingMode::QtTest);
        grid.setSource(&list);
        grid.setColumns(4);
        GridMirror mirror(grid);
        QSignalSpy resets(&grid, &QAbstractItemModel::modelReset);
        QSignalSpy changes(&grid, &QAbstractItemModel::dataChanged);
        // "2" keeps e2, e12 and e20 to e22; "22" keeps e22 alone.
        const auto keepOnly = [&list](const QString& needle) {
            // Goes from the last row to the first, so a removal does not shift the rows still to
            // be looked at. Every row is removed by its own call: "2" keeps 5 of 23 and makes 18
            // removals.
            for (int row = list.rowCount() - 1; row >= 0; --row) {
                if (!list.at(row).name.contains(needle))
                    list.remove(row);
            }
        };
        // Each keystroke's runs of removals reach the cells in one change.
        keepOnly(QStringLiteral("2"));
        // The 18 removals must have been gathered into a single dataChanged, which arrives once
        // the event loop runs; one signal per removal would push the count past 1.
        QTRY_COMPARE(changes.count(), 1);
        QCOMPARE(mirror.names, gridNames(grid));
        QCOMPARE(gridNames(grid), (QStringList{"e2", "e12", "e20", "e21", "e22", "-", "-", "-"}));
        keepOnly(QStringLiteral("22"));
        QTRY_COMPARE(changes.count(), 2);
        QCOMPARE(mirror.names, gridNames(grid));
        QCOMPARE(gridNames(grid), (QStringList{"e22", "-", "-", "-"}));
        // Taken back: the others come in before and after the kept one.
        const QList<GridEntry> all = gridEntriesNamed(23);
        // Puts e0 to e21 in front of the remaining e22, which brings back all 23 entries in their
        // first order.
        list.insert(0, all.mid(0, 22));
        QTRY_COMPARE(changes.count(), 3);
        QCOMPARE(mirror.names, gridNames(grid));
        QCOMPARE(grid.rowCount(), 6);
        // Cells 20 to 23 are the sixth row, where the kept e22 now stands third.
        QCOMPARE(gridNames(grid).mid(20), (QStringList{"e20", "e21", "e22", "-"}));
        QCOMPARE(resets.count(), 0);
    }

    // An entry changed in place changes its row of cells, with its roles.
    void aChangedEntryChangesItsRow()
    {
        GridEntries list;
        list.replace(gridEntriesNamed(7));
        ListGridModel grid;
        QAbstractItemModelTester tester(&grid, QAbstractItemModelTester::FailureReportingMode::QtTest);
        grid.setSource(&list);
        grid.setColumns(3);
        QSignalSpy changes(&grid, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(&grid, &QAbstractItemModel::modelReset);

        list.set(4, {QStringLiteral("renamed"), 40});
        // Compared without waiting: a change in place is signalled during set() itself, unlike the
        // gathered changes after insertions and removals.
        QCOMPARE(changes.count(), 1);
        // Entry 4 sits at row 1, column 1, but the signal spans the whole row, from column 0 to
        // column 2.
        QCOMPARE(changes.at(0).at(0).toModelIndex(), grid.index(1, 0));
        QCOMPARE(changes.at(0).at(1).toModelIndex(), grid.index(1, 2));
        QCOMPARE(grid.data(grid.index(1, 1), gridRole(grid, "name")).toString(), QStringLiteral("renamed"));
        QCOMPARE(resets.count(), 0);
    }

    void aSourceGoneLeavesAnEmptyTable()
    {
        // Owned by pointer so that the list can be destroyed while the grid still refers to it.
        auto list = std::make_unique<GridEntries>();
        list->replace(gridEntriesNamed(3));
        ListGridModel grid;
        grid.setSource(list.get());
        // No column count was set, and three entries make three rows: the grid starts with one
        // column.
        QCOMPARE(grid.rowCount(), 3);
        // The grid has to notice the destruction by itself, as setSource() is not called again.
        list.reset();
        QCOMPARE(grid.rowCount(), 0);
        QCOMPARE(grid.rowOf(0), -1);
    }
};

VELORUNE_TEST_CLASS(ListGridModelTest)
#include "list_grid_model_test.moc"
