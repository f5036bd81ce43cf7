// The list model base: row-range edits that views can follow without a
// reset, count notifications, role lookup by name and the paging hook.

#include "core/widgets/list_model.h"
#include "support/test_registry.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using velorune::ListModel;

namespace {

struct Row {
    QString title;
    int plays = 0;

    // Compares title and plays, so a row played once more is unequal to its earlier self although
    // the title is the same.
    friend bool operator==(const Row&, const Row&) = default;
};

// The order of this list fixes the role numbers: title gets the first one, plays the second.
class Rows : public ListModel<Row> {
public:
    Rows()
        : ListModel<Row>({{"title", [](const Row& r) { return QVariant(r.title); }},
                          {"plays", [](const Row& r) { return QVariant(r.plays); }}})
    {
    }
};

QStringList titles(const Rows& model)
{
    QStringList result;
    const int role = model.role("title");
    for (int row = 0; row < model.rowCount(); ++row)
        result << model.data(model.index(row), role).toString();
    return result;
}

QList<Row> rowsOf(std::initializer_list<const char*> names)
{
    QList<Row> rows;
    for (const char* name : names)
        rows.append({QString::fromUtf8(name), 0});
    return rows;
}

// "b=2": the row b played twice.
QList<Row> parseRows(const QStringList& texts)
{
    QList<Row> rows;
    // Without "=" the second section is empty and toInt() gives 0: "b" becomes b with 0 plays,
    // "d=4" becomes d with 4.
    for (const QString& text : texts)
        rows.append({text.section(QLatin1Char('='), 0, 0), text.section(QLatin1Char('='), 1).toInt()});
    return rows;
}

QStringList rowTexts(const Rows& model)
{
    QStringList texts;
    // The reverse of parseRows(): 0 plays are left out, so expected texts have to say "b" and not
    // "b=0".
    for (const Row& row : model.rows())
        texts << (row.plays ? QStringLiteral("%1=%2").arg(row.title).arg(row.plays) : row.title);
    return texts;
}

// A signal's row range as "first-last".
QStringList rangesOf(const QSignalSpy& spy)
{
    QStringList ranges;
    // Arguments 1 and 2 are the first and last row in rowsInserted and rowsRemoved, after the
    // parent index. dataChanged carries model indexes instead and can't be read this way.
    for (const QList<QVariant>& args : spy)
        ranges << QStringLiteral("%1-%2").arg(args.at(1).toInt()).arg(args.at(2).toInt());
    return ranges;
}

} // namespace

class ListModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rolesAreNamedInOrder()
    {
        Rows model;
        // Role numbers start one above Qt::UserRole and follow the order given to the constructor.
        QCOMPARE(model.roleNames().value(Qt::UserRole + 1), QByteArray("title"));
        QCOMPARE(model.roleNames().value(Qt::UserRole + 2), QByteArray("plays"));
        QCOMPARE(model.role("plays"), Qt::UserRole + 2);
        QCOMPARE(model.role("missing"), -1);
        model.append({{QStringLiteral("a"), 3}});
        QCOMPARE(model.data(model.index(0), model.role("plays")).toInt(), 3);
        // Values come from the named roles alone. The display role, the number after the last role
        // and a row past the end all give an invalid QVariant, not an error.
        QVERIFY(!model.data(model.index(0), Qt::DisplayRole).isValid());
        QVERIFY(!model.data(model.index(0), Qt::UserRole + 3).isValid());
        QVERIFY(!model.data(model.index(1), model.role("title")).isValid());
    }

    // Views follow edits of row ranges; only a replaced list resets them.
    void editsAreRowRangesNotResets()
    {
        Rows model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);

        // Appending counts as an insertion, so this is the first rowsInserted signal and the
        // insert below is the second.
        model.append(rowsOf({"a", "b", "c"}));
        model.insert(1, rowsOf({"x", "y"}));
        QCOMPARE(titles(model), QStringList({"a", "x", "y", "b", "c"}));
        QCOMPARE(inserted.count(), 2);
        // The signal's range includes both ends: two rows put in at 1 are rows 1 to 2.
        QCOMPARE(inserted.at(1).at(1).toInt(), 1);
        QCOMPARE(inserted.at(1).at(2).toInt(), 2);

        model.remove(1, 2);
        QCOMPARE(titles(model), QStringList({"a", "b", "c"}));
        QCOMPARE(removed.count(), 1);

        model.set(1, {QStringLiteral("B"), 1});
        QCOMPARE(titles(model), QStringList({"a", "B", "c"}));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 1);

        // The second number is the row's place after the move, so a ends at 2. Both directions are
        // tried because Qt's beginMoveRows() counts the destination with the row still in place,
        // which makes moves down differ from moves up.
        model.move(0, 2);
        QCOMPARE(titles(model), QStringList({"B", "c", "a"}));
        model.move(2, 0);
        QCOMPARE(titles(model), QStringList({"a", "B", "c"}));
        QCOMPARE(moved.count(), 2);

        // An edit of no rows must emit nothing; the counts below stay at 2 and 1.
        model.insert(0, {});
        model.remove(0, 0);
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(resets.count(), 0);

        model.replace(rowsOf({"z"}));
        QCOMPARE(resets.count(), 1);
        QCOMPARE(titles(model), QStringList({"z"}));
    }

    // An updated list keeps the rows at both ends that stay (by title),
    // changes them in place where their values moved, and removes and
    // inserts only the stretch between.
    void updateKeepsTheRowsThatStay_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        // The changed column lists single row numbers, while removed and inserted list ranges as
        // "first-last", one for each signal.
        QTest::addColumn<QStringList>("changed");
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<QStringList>("inserted");
        // b and b=1 are the same row by title, so row 1 changes in place and only c is inserted,
        // as row 2.
        QTest::newRow("one more at the end, the last one changed")
            << QStringList{"a", "b"} << QStringList{"a", "b=1", "c"} << QStringList{"1"} << QStringList{}
            << QStringList{"2-2"};
        QTest::newRow("the end dropped") << QStringList{"a", "b", "c"} << QStringList{"a"} << QStringList{}
                                         << QStringList{"1-2"} << QStringList{};
        // a stays in front and d at the end, so b and c (rows 1 to 2) make way for x. The change
        // of d is expected at 3, its row in the old list, so it has to be signalled before the
        // removal and insertion shift it to 2.
        QTest::newRow("a stretch in the middle replaced")
            << QStringList{"a", "b", "c", "d=4"} << QStringList{"a", "x", "d=5"} << QStringList{"3"}
            << QStringList{"1-2"} << QStringList{"1-1"};
        QTest::newRow("nothing new") << QStringList{"a", "b=2"} << QStringList{"a", "b=2"} << QStringList{}
                                     << QStringList{} << QStringList{};
        // With no row in common the whole list is the stretch between: everything is removed and
        // inserted, still without a reset.
        QTest::newRow("all new") << QStringList{"a", "b"} << QStringList{"x"} << QStringList{} << QStringList{"0-1"}
                                 << QStringList{"0-0"};
        QTest::newRow("from none") << QStringList{} << QStringList{"a", "b"} << QStringList{} << QStringList{}
                                   << QStringList{"0-1"};
    }

    void updateKeepsTheRowsThatStay()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(QStringList, changed);
        QFETCH(QStringList, removed);
        QFETCH(QStringList, inserted);
        Rows model;
        // Filled before the tester and the spies exist, so the signals of this append are not
        // counted.
        model.append(parseRows(before));
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy insertions(&model, &QAbstractItemModel::rowsInserted);

        // The function decides which rows are the same, not whether they are equal: it must ignore
        // plays, or a changed row would be removed and inserted instead of changed in place.
        model.update(parseRows(after), [](const Row& a, const Row& b) { return a.title == b.title; });

        QCOMPARE(rowTexts(model), after);
        QStringList changedRows;
        // Takes the top row of each signal, so a signal that covered several rows would show up as
        // its first row alone.
        for (const QList<QVariant>& args : changes)
            changedRows << QString::number(args.at(0).value<QModelIndex>().row());
        QCOMPARE(changedRows, changed);
        QCOMPARE(rangesOf(removals), removed);
        QCOMPARE(rangesOf(insertions), inserted);
        QCOMPARE(resets.count(), 0);
    }

    void countFollowsEveryEdit()
    {
        Rows model;
        QSignalSpy counts(&model, &velorune::ListModelBase::countChanged);
        model.append(rowsOf({"a", "b"}));
        QCOMPARE(model.property("count").toInt(), 2);
        model.remove(0);
        model.replace({});
        QCOMPARE(model.property("count").toInt(), 0);
        // One signal for each edit, as the count goes from 0 to 2, then 1, then 0; remove()
        // without a count takes one row.
        QCOMPARE(counts.count(), 3);
    }

    void pagingAsksForMoreOnlyWhileMoreExists()
    {
        Rows model;
        QVERIFY(!model.canFetchMore({}));
        model.fetchMore({}); // no hook: nothing happens

        int remaining = 2;
        int fetches = 0;
        // The first function says whether more exists, the second fetches it. Here a fetch appends
        // its row at once, so rows are inserted while fetchMore() is still running.
        model.setFetchMore([&] { return remaining > 0; },
                           [&] {
                               ++fetches;
                               --remaining;
                               model.append(rowsOf({"page"}));
                           });
        QVERIFY(model.canFetchMore({}));
        model.fetchMore({});
        // One page remains at this point, so the answer is false because of the parent index and
        // not because the pages ran out.
        QVERIFY(!model.canFetchMore(model.index(0))); // rows have no children
        model.fetchMore({});
        // The third call finds remaining at 0 and must not run the fetch function, which keeps
        // both fetches and the row count at 2.
        model.fetchMore({});
        QCOMPARE(fetches, 2);
        QCOMPARE(model.rowCount(), 2);
        QVERIFY(!model.canFetchMore({}));
    }
};

#include "list_model_test.moc"
VELORUNE_TEST_CLASS(ListModelTest)
