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

class GridEntries : public ListModel<GridEntry> {
public:
    GridEntries()
        : ListModel<GridEntry>({{"name", [](const GridEntry& e) { return QVariant(e.name); }},
                                {"size", [](const GridEntry& e) { return QVariant(e.size); }}})
    {
    }
};

QList<GridEntry> gridEntriesNamed(int count)
{
    QList<GridEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.append({QStringLiteral("e%1").arg(i), i + 1});
    return entries;
}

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
            const int entry = grid.data(cell, gridRole(grid, "entryIndex")).toInt();
            names << (entry < 0 ? QStringLiteral("-") : grid.data(cell, gridRole(grid, "name")).toString());
        }
    }
    return names;
}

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
        QTest::newRow("a last row part filled") << 5 << 3 << 2 << QStringList{"e0", "e1", "e2", "e3", "e4", "-"};
        QTest::newRow("full rows") << 6 << 3 << 2 << QStringList{"e0", "e1", "e2", "e3", "e4", "e5"};
        QTest::newRow("fewer entries than columns") << 2 << 5 << 1 << QStringList{"e0", "e1", "-", "-", "-"};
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
            QCOMPARE(grid.rowOf(last) * grid.columns() + grid.columnOf(last), last);
        }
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
        const QModelIndex empty = grid.index(1, 2);
        QCOMPARE(grid.data(empty, gridRole(grid, "entryIndex")), QVariant(-1));
        QCOMPARE(grid.data(empty, gridRole(grid, "name")), QVariant(QString()));
        QCOMPARE(grid.data(empty, gridRole(grid, "size")), QVariant(0));
        QCOMPARE(grid.data(grid.index(1, 0), gridRole(grid, "size")), QVariant(4));
    }

    void listChangesLayTheTableOutAgain()
    {
        GridEntries list;
        ListGridModel grid;
        QAbstractItemModelTester tester(&grid, QAbstractItemModelTester::FailureReportingMode::QtTest);
        grid.setSource(&list);
        grid.setColumns(2);
        QSignalSpy resets(&grid, &QAbstractItemModel::modelReset);

        list.replace(gridEntriesNamed(3));
        QCOMPARE(gridNames(grid), (QStringList{"e0", "e1", "e2", "-"}));
        list.insert(0, {{QStringLiteral("first"), 9}});
        QCOMPARE(gridNames(grid), (QStringList{"first", "e0", "e1", "e2"}));
        list.remove(1, 2);
        QCOMPARE(gridNames(grid), (QStringList{"first", "e2"}));
        list.move(1, 0);
        QCOMPARE(gridNames(grid), (QStringList{"e2", "first"}));
        grid.setColumns(1);
        QCOMPARE(gridNames(grid), (QStringList{"e2", "first"}));
        QCOMPARE(grid.rowCount(), 2);
        QCOMPARE(resets.count(), 5);
        grid.setColumns(1);
        QCOMPARE(resets.count(), 5);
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
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.at(0).at(0).toModelIndex(), grid.index(1, 0));
        QCOMPARE(changes.at(0).at(1).toModelIndex(), grid.index(1, 2));
        QCOMPARE(grid.data(grid.index(1, 1), gridRole(grid, "name")).toString(), QStringLiteral("renamed"));
        QCOMPARE(resets.count(), 0);
    }

    void aSourceGoneLeavesAnEmptyTable()
    {
        auto list = std::make_unique<GridEntries>();
        list->replace(gridEntriesNamed(3));
        ListGridModel grid;
        grid.setSource(list.get());
        QCOMPARE(grid.rowCount(), 3);
        list.reset();
        QCOMPARE(grid.rowCount(), 0);
        QCOMPARE(grid.columnCount(), 0);
    }
};

VELORUNE_TEST_CLASS(ListGridModelTest)
#include "list_grid_model_test.moc"
