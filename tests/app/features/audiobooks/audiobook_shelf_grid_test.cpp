// The book grid of the audiobook shelf over many books: a far jump shows the
// books at their places with the cells it already had, the first screen asks
// for its covers at once, a search lays the kept books out again, and Tab and
// Backtab walk the books in order, into rows not built yet.

#include "features/audiobooks/application/audiobook_caches.h"
#include "features/audiobooks/presentation/audiobook_shelf_page_model.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "book_grid_probe.h"
#include "support/app_harness.h"
#include "support/test_registry.h"

#include <QQuickItem>
#include <QTest>
#include <QtQuickTest/quicktest.h>

using namespace velorune;
using namespace velorune::testing;

namespace {

constexpr int kGridBooks = 63;

QList<AudiobookSummary> manyBooksShelf()
{
    QList<AudiobookSummary> books;
    for (int i = 0; i < kGridBooks; ++i) {
        AudiobookSummary summary;
        summary.book.id = QStringLiteral("g%1").arg(i, 3, 10, QLatin1Char('0'));
        summary.book.title = summary.book.id;
        summary.book.libraryId = QStringLiteral("lib");
        summary.book.relPath = summary.book.id;
        summary.book.chapterCount = 3;
        summary.libraryName = QStringLiteral("Stories");
        books.append(summary);
    }
    return books;
}

// The shelf's books as the grid names its cells, in order.
QStringList gridBookNames(ListModelBase* books)
{
    QStringList names;
    for (int row = 0; row < books->rowCount(); ++row)
        names.append(QStringLiteral("audiobook-book-") + books->get(row).value(QStringLiteral("bookId")).toString());
    return names;
}

} // namespace

class AudiobookShelfGridTest : public QObject {
    Q_OBJECT

    std::unique_ptr<AppHarness> m_app;
    AudiobookShelfPageModel* m_shelf = nullptr;
    QQuickItem* m_grid = nullptr;

    void openShelf()
    {
        m_app = std::make_unique<AppHarness>(bookGridOptions(manyBooksShelf()));
        QQuickItem* page = m_app->loadPage(QStringLiteral("AudiobookShelfPageV2"));
        QVERIFY2(page, qPrintable(m_app->error));
        m_shelf = page->findChild<AudiobookShelfPageModel*>();
        QVERIFY(m_shelf);
        QTRY_COMPARE(m_shelf->books()->rowCount(), kGridBooks);
        QTRY_VERIFY((m_grid = m_app->find(QStringLiteral("audiobook-shelf-grid"))) != nullptr);
        QVERIFY(waitUntilBuilt(m_grid));
        QVERIFY(QQuickTest::qWaitForPolish(&m_app->window));
    }


    // Whether each shown cell's card asks for its cover at once.
    QList<bool> shownCoversAtOnce() const
    {
        QList<bool> atOnce;
        const auto* content = m_grid->property("contentItem").value<QQuickItem*>();
        for (QQuickItem* cell : content->childItems()) {
            if (cell->isVisible())
                atOnce.append(cell->property("card").value<QQuickItem*>()->property("coverAtOnce").toBool());
        }
        return atOnce;
    }

    void jumpTo(double share) { QVERIFY(jumpGridTo(m_grid, share)); }

    void verifyShownAtTheirPlaces(const QStringList& names) const { testing::verifyShownAtTheirPlaces(m_grid, names); }

private Q_SLOTS:
    void cleanup()
    {
        m_grid = nullptr;
        m_shelf = nullptr;
        m_app.reset();
    }

    void aJumpShowsTheBooksAtTheirPlacesWithTheCellsItHad_data()
    {
        QTest::addColumn<double>("share");
        QTest::newRow("the middle") << 0.5;
        QTest::newRow("the end, its last row part filled") << 1.0;
        QTest::newRow("back to the top") << 0.0;
    }

    void aJumpShowsTheBooksAtTheirPlacesWithTheCellsItHad()
    {
        QFETCH(double, share);
        openShelf();
        const QStringList names = gridBookNames(m_shelf->books());
        const auto* content = m_grid->property("contentItem").value<QQuickItem*>();
        // The first screen asks for its covers at once.
        QVERIFY(!shownCoversAtOnce().contains(false));
        // Down by two screens first: the cells built for the top stay, and
        // cells shown away from the top wait for their book to stay.
        m_grid->setProperty("contentY", m_grid->height() * 2);
        QVERIFY(QQuickTest::qWaitForPolish(&m_app->window));
        QVERIFY(!shownCoversAtOnce().contains(true));
        const qsizetype cells = content->childItems().size();

        jumpTo(share);
        QCOMPARE(content->childItems().size(), cells);
        verifyJumpShows(m_grid, names, share);
        if (share == 0.0)
            QVERIFY(!shownCoversAtOnce().contains(false));
    }

    void aSearchLaysTheKeptBooksOut()
    {
        openShelf();
        jumpTo(0.5);
        // Books g010 to g019: fewer than a screen, from the top.
        m_shelf->setSearchText(QStringLiteral("g01"));
        QVERIFY(QQuickTest::qWaitForPolish(&m_app->window));
        QStringList names = gridBookNames(m_shelf->books());
        QCOMPARE(names.size(), 10);
        verifyShownAtTheirPlaces(names);
        QCOMPARE(shownCellsByPlace(m_grid).size(), names.size());
        // The query taken back: all the books again, in order.
        m_shelf->setSearchText(QString());
        QVERIFY(QQuickTest::qWaitForPolish(&m_app->window));
        names = gridBookNames(m_shelf->books());
        QCOMPARE(names.size(), kGridBooks);
        verifyShownAtTheirPlaces(names);
    }

    // A keystroke of the search or another sort changes the books the cells
    // show; it makes no cell (a reset of the table would make them all anew).
    void aSearchOrASortKeepsTheCells_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("direction");
        QTest::addColumn<int>("kept");
        QTest::newRow("a search, at the top") << "g02" << "asc" << 10;
        QTest::newRow("a sort, from the last book") << "" << "desc" << kGridBooks;
        QTest::newRow("a search keeping two screens") << "g0" << "asc" << kGridBooks;
    }

    void aSearchOrASortKeepsTheCells()
    {
        QFETCH(QString, search);
        QFETCH(QString, direction);
        QFETCH(int, kept);
        openShelf();
        const QSet<quintptr> cells = madeCells(m_grid);
        m_shelf->setSearchText(search);
        m_shelf->chooseSort(QStringLiteral("title"), direction);
        QVERIFY(waitUntilBuilt(m_grid));
        QVERIFY(QQuickTest::qWaitForPolish(&m_app->window));
        const QStringList names = gridBookNames(m_shelf->books());
        QCOMPARE(names.size(), kept);
        verifyShownAtTheirPlaces(names);
        QCOMPARE(shownCellsByPlace(m_grid).firstKey(), 0);
        // Cells the table no longer needs may go, but none is made.
        QVERIFY(cells.contains(madeCells(m_grid)));
        // Taken back: all the books in their first order.
        m_shelf->setSearchText(QString());
        m_shelf->chooseSort(QStringLiteral("title"), QStringLiteral("asc"));
        QVERIFY(waitUntilBuilt(m_grid));
        QVERIFY(QQuickTest::qWaitForPolish(&m_app->window));
        verifyShownAtTheirPlaces(gridBookNames(m_shelf->books()));
    }

    // A frame makes at most a row of new cells, however many the screen
    // shows; the screen is whole a few frames later.
    void theFirstScreenIsMadeARowAFrame()
    {
        QList<int> madePerFrame;
        QMetaObject::Connection frames;
        m_app = std::make_unique<AppHarness>(bookGridOptions(manyBooksShelf()));
        frames = connect(&m_app->window, &QQuickWindow::afterAnimating, this, [this, &madePerFrame] {
            if (QQuickItem* grid = m_app->find(QStringLiteral("audiobook-shelf-grid")))
                madePerFrame.append(int(madeCells(grid).size()));
        });
        QQuickItem* page = m_app->loadPage(QStringLiteral("AudiobookShelfPageV2"));
        QVERIFY2(page, qPrintable(m_app->error));
        QTRY_VERIFY((m_grid = m_app->find(QStringLiteral("audiobook-shelf-grid"))) != nullptr);
        QVERIFY(waitUntilBuilt(m_grid));
        QVERIFY(QQuickTest::qWaitForPolish(&m_app->window));
        disconnect(frames);

        const int columns = m_grid->property("columns").toInt();
        const int rows = m_grid->property("rowsInView").toInt();
        QVERIFY2(rows >= 2, "a screen of several rows");
        int before = 0;
        for (const int made : std::as_const(madePerFrame)) {
            QVERIFY2(made - before <= columns, qPrintable(QStringLiteral("%1 cells made in a frame").arg(made - before)));
            before = made;
        }
        // The whole screen shown at last, from the first book on.
        const QMap<int, QString> shown = shownCellsByPlace(m_grid);
        QCOMPARE(shown.firstKey(), 0);
        QVERIFY(shown.size() >= (rows - 1) * columns);
        m_shelf = page->findChild<AudiobookShelfPageModel*>();
        QVERIFY(m_shelf);
        verifyShownAtTheirPlaces(gridBookNames(m_shelf->books()));
    }

    void tabWalksTheBooksInOrder()
    {
        openShelf();
        const QStringList names = gridBookNames(m_shelf->books());
        QQuickItem* first = m_app->find(names.first());
        QVERIFY(first);
        QQuickItem* card = first->property("card").value<QQuickItem*>();
        QVERIFY(card);
        card->forceActiveFocus(Qt::TabFocusReason);
        verifyTabWalksInOrder(m_app->window, m_grid, names);
    }

    // The wheel takes the focused card out of view: the grid keeps the focus
    // for its entry (it fell to the page's tab, and Tab began at the top).
    void theWheelKeepsTheFocusedEntry()
    {
        openShelf();
        const QStringList names = gridBookNames(m_shelf->books());
        QQuickItem* first = m_app->find(names.first());
        QVERIFY(first);
        first->property("card").value<QQuickItem*>()->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&m_app->window, Qt::Key_Tab);
        verifyFocusKeptThroughTheWheel(m_app->window, m_grid, names);
    }
};

VELORUNE_TEST_CLASS(AudiobookShelfGridTest)
#include "audiobook_shelf_grid_test.moc"
