#pragma once

// What a test reads off a book grid laid out as a table (the shelf's and the
// folders page's): the shown cells by their place, the focused cell, and the
// keyboard walk through all of them; and the harness a grid test opens.

#include "features/audiobooks/application/audiobook_caches.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "support/app_harness.h"

#include <QMap>
#include <QQuickItem>
#include <QSet>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>

#include <cstdlib>
#include <QtQuickTest/quicktest.h>

namespace velorune::testing {

// A window wide enough for a few columns, these books on the shelf, and the
// header kept still while the grid scrolls.
inline AppHarnessOptions bookGridOptions(QList<AudiobookSummary> books)
{
    AppHarnessOptions options;
    options.windowSize = QSize(1100, 800);
    options.overrides.push_back(audiobookBooksProvider.overrideWith(
        [books = std::move(books)](Ref&) -> QCoro::Task<QList<AudiobookSummary>> { co_return books; }));
    options.overrides.push_back(autoHideLibraryChromeProvider.overrideWithValue(false));
    return options;
}

// The shown cells: their names by their place in the grid's rows.
inline QMap<int, QString> shownCellsByPlace(const QQuickItem* grid)
{
    QMap<int, QString> places;
    const auto* content = grid->property("contentItem").value<QQuickItem*>();
    const double cellWidth = grid->property("cellWidth").toDouble();
    const double cellHeight = grid->property("cellHeight").toDouble();
    const int columns = grid->property("columns").toInt();
    for (QQuickItem* cell : content->childItems()) {
        if (!cell->isVisible())
            continue;
        const int row = qRound(cell->y() / cellHeight);
        const int column = qRound(cell->x() / cellWidth);
        places.insert(row * columns + column, cell->objectName());
    }
    return places;
}

// Every shown cell is the entry at its place (names in the grid's order). A
// failure is recorded by QTest; the caller goes on unless it checks
// QTest::currentTestFailed().
inline void verifyShownAtTheirPlaces(const QQuickItem* grid, const QStringList& names)
{
    const QMap<int, QString> shown = shownCellsByPlace(grid);
    QVERIFY(!shown.isEmpty());
    for (auto it = shown.cbegin(); it != shown.cend(); ++it) {
        QVERIFY2(it.key() >= 0 && it.key() < names.size(), qPrintable(it.value()));
        QCOMPARE(it.value(), names.at(it.key()));
    }
}

// The grid scrolled in one jump to a share of its length (0 the top, 1 the
// end) and laid out; false when the window was never polished.
inline bool jumpGridTo(QQuickItem* grid, double share)
{
    const double origin = grid->property("originY").toDouble();
    const double top = origin - grid->property("topMargin").toDouble();
    const double end = origin + grid->property("contentHeight").toDouble() + grid->property("bottomMargin").toDouble()
                       - grid->height();
    grid->setProperty("contentY", top + share * (end - top));
    return QQuickTest::qWaitForPolish(grid->window());
}

// After a jump to `share`: the cells shown are the entries at their places,
// at least a row of them, down to the last entry at the end and from the
// first at the top.
inline void verifyJumpShows(const QQuickItem* grid, const QStringList& names, double share)
{
    verifyShownAtTheirPlaces(grid, names);
    if (QTest::currentTestFailed())
        return;
    const QMap<int, QString> shown = shownCellsByPlace(grid);
    QVERIFY(shown.size() >= grid->property("columns").toInt());
    if (share == 1.0)
        QCOMPARE(shown.lastKey(), int(names.size() - 1));
    if (share == 0.0)
        QCOMPARE(shown.firstKey(), 0);
}

// Every cell the grid has made, shown or pooled.
inline QSet<quintptr> madeCells(const QQuickItem* grid)
{
    const auto* content = grid->property("contentItem").value<QQuickItem*>();
    const QList<QQuickItem*> cells = content->childItems();
    QSet<quintptr> made;
    for (QQuickItem* cell : cells)
        made.insert(quintptr(cell));
    return made;
}

// Waits until the grid has made its screen of cells (a row a frame).
inline bool waitUntilBuilt(QQuickItem* grid)
{
    return QTest::qWaitFor([grid] { return !grid->property("building").toBool(); }, 5000);
}

// The grid cell holding the focus, by its name; empty when the focus is elsewhere.
inline QString focusedCell(QQuickWindow& window, const QQuickItem* grid)
{
    QQuickItem* focused = window.activeFocusItem();
    QQuickItem* cell = focused ? focused->parentItem() : nullptr;
    const auto* content = grid->property("contentItem").value<QQuickItem*>();
    return cell && cell->parentItem() == content ? cell->objectName() : QString();
}

// Whether the focused card lies wholly inside the grid's view.
inline bool focusedCardInView(QQuickWindow& window, QQuickItem* grid)
{
    QQuickItem* card = window.activeFocusItem();
    const QRectF box = card->mapRectToItem(grid, QRectF(0, 0, card->width(), card->height()));
    return box.top() >= 0 && box.bottom() <= grid->height();
}

// From the first cell's card holding the focus: Backtab leaves the grid and
// Tab comes back; Tab walks every cell in order, into rows not built yet, each
// scrolled into view; Backtab goes back; past the last cell the focus leaves.
inline void verifyTabWalksInOrder(QQuickWindow& window, QQuickItem* grid, const QStringList& names)
{
    QCOMPARE(focusedCell(window, grid), names.first());
    QTest::keyClick(&window, Qt::Key_Backtab);
    QCOMPARE(focusedCell(window, grid), QString());
    QVERIFY(window.activeFocusItem());
    QTest::keyClick(&window, Qt::Key_Tab);
    QCOMPARE(focusedCell(window, grid), names.first());

    for (int at = 1; at < names.size(); ++at) {
        QTest::keyClick(&window, Qt::Key_Tab);
        QCOMPARE(focusedCell(window, grid), names.at(at));
        QVERIFY(focusedCardInView(window, grid));
    }
    for (int at = int(names.size()) - 2; at >= names.size() - 12; --at) {
        QTest::keyClick(&window, Qt::Key_Backtab);
        QCOMPARE(focusedCell(window, grid), names.at(at));
        QVERIFY(focusedCardInView(window, grid));
    }
    for (int at = int(names.size()) - 12; at < names.size(); ++at)
        QTest::keyClick(&window, Qt::Key_Tab);
    QCOMPARE(focusedCell(window, grid), QString());
}

// Turns the mouse wheel over the grid, `notches` steps (down when
// positive), and waits until the grid has moved.
inline bool wheelGrid(QQuickWindow& window, QQuickItem* grid, int notches)
{
    const double before = grid->property("contentY").toDouble();
    const QPointF at = grid->mapToScene(QPointF(grid->width() / 2, grid->height() / 2));
    for (int i = 0; i < std::abs(notches); ++i) {
        // With its distance in pixels, as a touchpad's or a fine wheel's: the
        // view moves by it at once, with no flick to wait for.
        const int step = notches > 0 ? -120 : 120;
        QWheelEvent wheel(at, window.mapToGlobal(at.toPoint()), QPoint(0, step), QPoint(0, step), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // Each later than the one before, as a wheel's are: the view takes
        // events of one time as one.
        static ulong wheelTime = 1000;
        wheelTime += 50;
        wheel.setTimestamp(wheelTime);
        QCoreApplication::sendEvent(&window, &wheel);
    }
    return QTest::qWaitFor([&] { return grid->property("contentY").toDouble() != before && !grid->property("moving").toBool(); },
                           5000);
}

// The focused card's entry wheeled out of view keeps the focus in the grid
// (not on the page, nor nothing), takes it back when wheeled into view
// again, and Tab goes on from it: to the next entry, brought into view.
inline void verifyFocusKeptThroughTheWheel(QQuickWindow& window, QQuickItem* grid, const QStringList& names)
{
    QCOMPARE(focusedCell(window, grid), names.at(1));
    // Down until its row has left the view and its cell the table.
    for (int turn = 0; turn < 20 && window.activeFocusItem() && !focusedCell(window, grid).isEmpty(); ++turn)
        QVERIFY(wheelGrid(window, grid, 3));
    QVERIFY2(window.activeFocusItem() == grid,
             qPrintable(window.activeFocusItem() ? window.activeFocusItem()->objectName() : QStringLiteral("nothing")));
    // Back to the top: the card has it again.
    while (grid->property("contentY").toDouble() > grid->property("originY").toDouble() - grid->property("topMargin").toDouble() + 0.5)
        QVERIFY(wheelGrid(window, grid, -3));
    QTRY_COMPARE(focusedCell(window, grid), names.at(1));
    // Away again, then Tab: the next entry.
    for (int turn = 0; turn < 20 && !focusedCell(window, grid).isEmpty(); ++turn)
        QVERIFY(wheelGrid(window, grid, 3));
    QCOMPARE(window.activeFocusItem(), grid);
    QTest::keyClick(&window, Qt::Key_Tab);
    QCOMPARE(focusedCell(window, grid), names.at(2));
    QVERIFY(focusedCardInView(window, grid));
}

} // namespace velorune::testing
