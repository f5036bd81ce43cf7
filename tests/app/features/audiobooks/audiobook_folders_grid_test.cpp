// The folder grid of the audiobook folders page over a folder of many books:
// a far jump shows the entries at their places with the cells it already
// had, the empty cells after the last entry show nothing, and Tab and
// Backtab walk the entries in order, into rows not built yet.

#include "features/audiobooks/application/audiobook_caches.h"
#include "features/audiobooks/presentation/audiobook_folders_page_model.h"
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

// One subfolder and kGridBooks books in the folder "many" of one library.
QList<AudiobookSummary> manyBooksShelf()
{
    QList<AudiobookSummary> books;
    const auto add = [&books](const QString& id, const QString& relPath) {
        AudiobookSummary summary;
        summary.book.id = id;
        summary.book.title = id;
        summary.book.libraryId = QStringLiteral("lib");
        summary.book.relPath = relPath;
        summary.book.chapterCount = 3;
        summary.libraryName = QStringLiteral("Stories");
        books.append(summary);
    };
    add(QStringLiteral("inner"), QStringLiteral("many/sub/Inner"));
    for (int i = 0; i < kGridBooks; ++i)
        add(QStringLiteral("g%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("many/G%1").arg(i, 3, 10, QLatin1Char('0')));
    return books;
}

// The folder's entries as the grid names its cells, in order.
QStringList gridEntryNames(ListModelBase* entries)
{
    QStringList names;
    for (int row = 0; row < entries->rowCount(); ++row) {
        const QVariantMap entry = entries->get(row);
        names.append(entry.value(QStringLiteral("isFolder")).toBool()
                         ? QStringLiteral("audiobook-folder-") + entry.value(QStringLiteral("label")).toString()
                         : QStringLiteral("audiobook-book-") + entry.value(QStringLiteral("bookId")).toString());
    }
    return names;
}

} // namespace

class AudiobookFoldersGridTest : public QObject {
    Q_OBJECT

    std::unique_ptr<AppHarness> m_app;
    AudiobookFoldersPageModel* m_folders = nullptr;
    QQuickItem* m_grid = nullptr;

    // The page on the folder "many", in the grid view.
    void openManyBooks()
    {
        m_app = std::make_unique<AppHarness>(bookGridOptions(manyBooksShelf()));
        QQuickItem* page = m_app->loadPage(QStringLiteral("AudiobookFoldersPageV2"));
        QVERIFY2(page, qPrintable(m_app->error));
        m_folders = page->findChild<AudiobookFoldersPageModel*>();
        QVERIFY(m_folders);
        QTRY_COMPARE(m_folders->libraries()->rowCount(), 1);
        m_folders->openLibrary(0);
        m_folders->openEntry(0);
        QCOMPARE(m_folders->path(), QStringList{QStringLiteral("many")});
        QCOMPARE(m_folders->entries()->rowCount(), kGridBooks + 1);
        QTRY_VERIFY((m_grid = m_app->find(QStringLiteral("audiobook-folders-grid"))) != nullptr);
        QVERIFY(waitUntilBuilt(m_grid));
        QVERIFY(QQuickTest::qWaitForPolish(&m_app->window));
    }

    // The named cell's card: a folder's or a book's, and its name as read out.
    void verifyCard(const QString& cellName, bool folder, const QString& name) const
    {
        QQuickItem* cell = m_app->find(cellName);
        QVERIFY2(cell, qPrintable(cellName));
        auto* card = cell->property("card").value<QQuickItem*>();
        QVERIFY(card);
        QCOMPARE(card->property("folder").toBool(), folder);
        QCOMPARE(AppHarness::accessibleName(card), name);
    }

    void verifyShownAtTheirPlaces() const
    {
        testing::verifyShownAtTheirPlaces(m_grid, gridEntryNames(m_folders->entries()));
        if (!QTest::currentTestFailed())
            QCOMPARE(shownCellsByPlace(m_grid).firstKey(), 0);
    }

private Q_SLOTS:
    void cleanup()
    {
        m_grid = nullptr;
        m_folders = nullptr;
        m_app.reset();
    }

    void aJumpShowsTheEntriesAtTheirPlacesWithTheCellsItHad_data()
    {
        QTest::addColumn<double>("share");
        QTest::newRow("the middle") << 0.5;
        QTest::newRow("the end, its last row part filled") << 1.0;
        QTest::newRow("back to the top") << 0.0;
    }

    void aJumpShowsTheEntriesAtTheirPlacesWithTheCellsItHad()
    {
        QFETCH(double, share);
        openManyBooks();
        const QStringList names = gridEntryNames(m_folders->entries());
        const auto* content = m_grid->property("contentItem").value<QQuickItem*>();
        // Down by two screens first: the cells built for the top stay.
        m_grid->setProperty("contentY", m_grid->height() * 2);
        QVERIFY(QQuickTest::qWaitForPolish(&m_app->window));
        const qsizetype cells = content->childItems().size();

        QVERIFY(jumpGridTo(m_grid, share));
        QCOMPARE(content->childItems().size(), cells);
        verifyJumpShows(m_grid, names, share);
    }

    // Into a subfolder and back up (by the trail and by a back request):
    // the cells show the other folder's entries, the subfolder's book in a
    // cell the table had (a reset would make its cells anew), each card
    // turned to the kind of its entry.
    void anotherFolderKeepsTheCells_data()
    {
        QTest::addColumn<bool>("byTrail");
        QTest::newRow("back up by the trail") << true;
        QTest::newRow("back up by a back request") << false;
    }

    void anotherFolderKeepsTheCells()
    {
        QFETCH(bool, byTrail);
        openManyBooks();
        const QSet<quintptr> cells = madeCells(m_grid);
        m_folders->openEntry(0);
        QCOMPARE(m_folders->path(), (QStringList{QStringLiteral("many"), QStringLiteral("sub")}));
        QVERIFY(waitUntilBuilt(m_grid));
        QVERIFY(QQuickTest::qWaitForPolish(&m_app->window));
        QCOMPARE(shownCellsByPlace(m_grid), (QMap<int, QString>{{0, QStringLiteral("audiobook-book-inner")}}));
        QVERIFY(cells.contains(quintptr(m_app->find(QStringLiteral("audiobook-book-inner")))));
        verifyCard(QStringLiteral("audiobook-book-inner"), false, QStringLiteral("inner"));

        if (byTrail)
            m_folders->openCrumb(2);
        else
            QVERIFY(m_folders->back());
        QCOMPARE(m_folders->path(), QStringList{QStringLiteral("many")});
        QVERIFY(waitUntilBuilt(m_grid));
        QVERIFY(QQuickTest::qWaitForPolish(&m_app->window));
        verifyShownAtTheirPlaces();
        QCOMPARE(shownCellsByPlace(m_grid).value(0), QStringLiteral("audiobook-folder-sub"));
        verifyCard(QStringLiteral("audiobook-folder-sub"), true, QStringLiteral("sub"));
        verifyCard(QStringLiteral("audiobook-book-g000"), false, QStringLiteral("g000"));
    }

    void tabWalksTheEntriesInOrder()
    {
        openManyBooks();
        const QStringList names = gridEntryNames(m_folders->entries());
        QQuickItem* first = m_app->find(names.first());
        QVERIFY(first);
        QQuickItem* card = first->property("card").value<QQuickItem*>();
        QVERIFY(card);
        card->forceActiveFocus(Qt::TabFocusReason);
        verifyTabWalksInOrder(m_app->window, m_grid, names);
    }

    // The wheel takes the focused card out of view: the grid keeps the focus
    // for its entry (it fell to the page's tab, and Tab began at the top).
    // The libraries are rows Tab reaches and the keys open (a Tab cycle
    // never reached them).
    void theLibrariesAreTabStops()
    {
        m_app = std::make_unique<AppHarness>(bookGridOptions(manyBooksShelf()));
        QQuickItem* page = m_app->loadPage(QStringLiteral("AudiobookFoldersPageV2"));
        QVERIFY2(page, qPrintable(m_app->error));
        m_folders = page->findChild<AudiobookFoldersPageModel*>();
        QVERIFY(m_folders);
        QTRY_VERIFY(m_app->find(QStringLiteral("audiobook-library-row-0")));
        QQuickWindow& window = m_app->window;
        window.contentItem()->forceActiveFocus();
        QQuickItem* reached = nullptr;
        for (int i = 0; i < 10 && !reached; ++i) {
            QTest::keyClick(&window, Qt::Key_Tab);
            QQuickItem* focused = window.activeFocusItem();
            if (focused && focused->objectName() == QLatin1String("audiobook-library-row-0"))
                reached = focused;
        }
        QVERIFY(reached);
        QVERIFY(reached->property("visualFocus").toBool());
        // Space as a Controls row takes it (the root view gives it Return as Space).
        QTest::keyClick(&window, Qt::Key_Space);
        QTRY_VERIFY(m_folders->property("inLibrary").toBool());
    }

    void theWheelKeepsTheFocusedEntry()
    {
        openManyBooks();
        const QStringList names = gridEntryNames(m_folders->entries());
        QQuickItem* first = m_app->find(names.first());
        QVERIFY(first);
        first->property("card").value<QQuickItem*>()->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&m_app->window, Qt::Key_Tab);
        verifyFocusKeptThroughTheWheel(m_app->window, m_grid, names);
    }
};

VELORUNE_TEST_CLASS(AudiobookFoldersGridTest)
#include "audiobook_folders_grid_test.moc"
