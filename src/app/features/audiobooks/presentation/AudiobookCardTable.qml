import QtQuick
import QtQuick.Controls

// A long grid of book cards (the shelf's and the folders page's) as a table
// over the entries in rows (`cells`, the page model's ListGridModel): a jump
// of many screens reuses the cells it has, where a grid view makes them all
// anew. A cell is a card and the gap after it; its card calls showEntry as
// it takes the focus and focusEntry for Tab and Backtab.
TableView {
    id: grid

    // The page model's entries in rows.
    property var cells: null
    property int columns: 1
    readonly property real cardWidth: Math.max(40, (width - 32 - 12 * (columns - 1)) / columns)
    readonly property real cardHeight: cardWidth + 86
    readonly property real cellWidth: cardWidth + 12
    readonly property real cellHeight: cardHeight + 14

    // The offset from the top, the step and whether a finger drags.
    signal scrolled(real offset, real delta, bool dragging)

    model: visible ? cells : null
    clip: true
    reuseItems: true
    animate: false
    flickableDirection: Flickable.VerticalFlick
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {
        id: gridScrollBar
    }
    columnWidthProvider: () => grid.cellWidth
    rowHeightProvider: () => grid.cellHeight
    onCellWidthChanged: forceLayout()
    onCellHeightChanged: forceLayout()
    leftMargin: 16
    rightMargin: 4
    topMargin: 8
    bottomMargin: 16

    property real lastY: contentY
    onContentYChanged: {
        const delta = contentY - lastY
        lastY = contentY
        scrolled(contentY - originY + topMargin, delta, dragging)
    }

    // The entry's cell in view, as it takes the focus.
    function showEntry(entryIndex) {
        const row = cells.rowOf(entryIndex)
        if (row >= 0)
            positionViewAtRow(row, TableView.Contain)
    }

    // Tab and Backtab go through the entries in order, into rows not built
    // yet too (the table builds only the rows in view), and past either end
    // out of the grid, not into another cell.
    function focusEntry(entryIndex, forward) {
        const row = cells.rowOf(entryIndex)
        let target = null
        if (row >= 0) {
            positionViewAtRow(row, TableView.Contain)
            forceLayout()
            const cell = itemAtCell(cells.columnOf(entryIndex), row)
            target = cell ? cell.card : null
        } else {
            target = forward ? gridScrollBar.nextItemInFocusChain(true) : nextItemInFocusChain(false)
        }
        if (!target)
            return false
        target.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
        return true
    }
}
