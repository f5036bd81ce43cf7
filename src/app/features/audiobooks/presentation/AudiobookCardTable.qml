import QtQuick
import QtQuick.Controls

// A long grid of book cards (the shelf's and the folders page's) as a table
// over the entries in rows (`cells`, the page model's ListGridModel): a jump
// of many screens reuses the cells it has, where a grid view makes them all
// anew. A cell is a card and the gap after it; its card calls showEntry as
// it takes the focus and focusEntry for Tab and Backtab, and is in the
// focus chain when `tabStop(entryIndex)`. It fills its
// parent, but while it makes a first screen of cells.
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

    // A screen of new cells (the table shown, rows come into view where it
    // had none) is made a row a frame: the ~20 cells of a screen made in
    // one frame made that frame late. Meanwhile the view reaches down only
    // to the rows made so far, from its top; -1: all the way.
    property int builtRows: -1
    readonly property bool building: builtRows >= 0
    readonly property int rowsInView: parent ? Math.ceil(Math.max(0, parent.height - topMargin) / cellHeight) : 0

    // Rows in view come where `rowsBefore` rows (from the view's top) were made.
    function buildFrom(rowsBefore) {
        if (rowsBefore >= rowsInView)
            return
        builtRows = Math.max(1, building ? Math.min(builtRows, rowsBefore) : rowsBefore)
    }

    anchors.bottomMargin: building && parent ? Math.max(0, parent.height - topMargin - builtRows * cellHeight) : 0
    onModelChanged: if (model) buildFrom(0)

    Connections {
        target: grid.model
        function onRowsInserted(parent, first, last) {
            grid.buildFrom(first - grid.topRow)
        }
        function onRowsRemoved(parent, first, last) {
            // The view below the rows left: their end in view (the table
            // would lay the last row out where the view's top row was).
            if (grid.topRow >= first)
                grid.positionViewAtRow(Math.max(0, first - 1), TableView.AlignBottom)
        }
        function onColumnsInserted(parent, first, last) {
            grid.buildFrom(0)
        }
        function onModelReset() {
            grid.buildFrom(0)
        }
    }

    // A row more each frame: a frame's polish has made the rows allowed.
    Connections {
        target: grid.building ? grid.Window.window : null
        function onAfterAnimating() {
            grid.builtRows = grid.builtRows + 1 >= grid.rowsInView ? -1 : grid.builtRows + 1
        }
    }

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

    // Tab (or Backtab) into the grid reaches the first cell in view: only
    // its card is in the focus chain while the focus is outside (the chain
    // follows the order of the content's children, which making and reusing
    // cells leaves in no order). Inside, cards move the focus themselves.
    readonly property int firstEntryInView: Math.max(0, topRow) * columns
    property bool focusInGrid: false

    // The entry whose card had the focus when its cell left the view (the
    // wheel, the scroll bar): the table itself holds the focus meanwhile and
    // hands it back to the card when the entry comes into view again; Tab
    // and Backtab go on from that entry. Qt gave the focus to the page's tab
    // as the cell went to the pool, and the next Tab started at the window's top.
    property int heldEntry: -1

    Connections {
        target: grid.Window.window
        function onActiveFocusItemChanged() {
            const item = grid.Window.window ? grid.Window.window.activeFocusItem : null
            const cell = item ? item.parent : null
            grid.focusInGrid = cell !== null && cell.parent === grid.contentItem
            if (item !== grid)
                grid.heldEntry = -1
        }
    }

    // A cell goes to the pool: the table keeps the focus of its card.
    function cellPooled(cell) {
        if (!cell.card || !cell.card.activeFocus || cell.entryIndex < 0)
            return
        const entry = cell.entryIndex
        grid.forceActiveFocus()
        heldEntry = entry
    }

    // A cell shows an entry (made or taken from the pool): the card of the
    // entry the table holds the focus for takes it back, as the keyboard gave it.
    function cellShown(cell) {
        if (heldEntry < 0 || cell.entryIndex !== heldEntry || !activeFocus || !cell.card)
            return
        heldEntry = -1
        cell.card.forceActiveFocus(Qt.TabFocusReason)
    }

    Keys.onTabPressed: event => event.accepted = heldEntry >= 0 && focusEntry(heldEntry + 1, true)
    Keys.onBacktabPressed: event => event.accepted = heldEntry >= 0 && focusEntry(heldEntry - 1, false)

    // The role that names an entry (a book's id): a page shown again gives
    // the focus back to the entry it was on, wherever its card is now, not
    // to a cell that may show another entry since (cells are reused).
    property string keyRole: ""

    // The entry of a focused card, as the page keeps it while another page
    // lies over it; "" for none.
    function focusKeyOf(item) {
        for (let up = item; up; up = up.parent) {
            if (up.parent === grid.contentItem)
                return grid.keyRole !== "" && up[grid.keyRole] !== undefined ? String(up[grid.keyRole]) : ""
        }
        return ""
    }

    // That entry's card takes the focus, brought into view; false when the
    // entry is gone.
    function focusByKey(key, reason) {
        const index = key !== "" && cells && cells.source ? cells.source.indexOf(grid.keyRole, key) : -1
        const row = index >= 0 ? cells.rowOf(index) : -1
        if (row < 0)
            return false
        builtRows = -1
        positionViewAtRow(row, TableView.Contain)
        forceLayout()
        const cell = itemAtCell(cells.columnOf(index), row)
        if (!cell || !cell.card)
            return false
        cell.card.forceActiveFocus(reason)
        return true
    }

    // Whether a card is in the focus chain.
    function tabStop(entryIndex) {
        return focusInGrid || entryIndex === firstEntryInView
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
        builtRows = -1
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
