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
};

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

} // namespace

class ListModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rolesAreNamedInOrder()
    {
        Rows model;
        QCOMPARE(model.roleNames().value(Qt::UserRole + 1), QByteArray("title"));
        QCOMPARE(model.roleNames().value(Qt::UserRole + 2), QByteArray("plays"));
        QCOMPARE(model.role("plays"), Qt::UserRole + 2);
        QCOMPARE(model.role("missing"), -1);
        model.append({{QStringLiteral("a"), 3}});
        QCOMPARE(model.data(model.index(0), model.role("plays")).toInt(), 3);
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

        model.append(rowsOf({"a", "b", "c"}));
        model.insert(1, rowsOf({"x", "y"}));
        QCOMPARE(titles(model), QStringList({"a", "x", "y", "b", "c"}));
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(inserted.at(1).at(1).toInt(), 1);
        QCOMPARE(inserted.at(1).at(2).toInt(), 2);

        model.remove(1, 2);
        QCOMPARE(titles(model), QStringList({"a", "b", "c"}));
        QCOMPARE(removed.count(), 1);

        model.set(1, {QStringLiteral("B"), 1});
        QCOMPARE(titles(model), QStringList({"a", "B", "c"}));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 1);

        model.move(0, 2);
        QCOMPARE(titles(model), QStringList({"B", "c", "a"}));
        model.move(2, 0);
        QCOMPARE(titles(model), QStringList({"a", "B", "c"}));
        QCOMPARE(moved.count(), 2);

        model.insert(0, {});
        model.remove(0, 0);
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(resets.count(), 0);

        model.replace(rowsOf({"z"}));
        QCOMPARE(resets.count(), 1);
        QCOMPARE(titles(model), QStringList({"z"}));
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
        QCOMPARE(counts.count(), 3);
    }

    void pagingAsksForMoreOnlyWhileMoreExists()
    {
        Rows model;
        QVERIFY(!model.canFetchMore({}));
        model.fetchMore({}); // no hook: nothing happens

        int remaining = 2;
        int fetches = 0;
        model.setFetchMore([&] { return remaining > 0; },
                           [&] {
                               ++fetches;
                               --remaining;
                               model.append(rowsOf({"page"}));
                           });
        QVERIFY(model.canFetchMore({}));
        model.fetchMore({});
        QVERIFY(!model.canFetchMore(model.index(0))); // rows have no children
        model.fetchMore({});
        model.fetchMore({});
        QCOMPARE(fetches, 2);
        QCOMPARE(model.rowCount(), 2);
        QVERIFY(!model.canFetchMore({}));
    }
};

#include "list_model_test.moc"
VELORUNE_TEST_CLASS(ListModelTest)
