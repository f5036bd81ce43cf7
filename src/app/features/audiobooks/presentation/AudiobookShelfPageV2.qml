pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The audiobook shelf: every book of the server's audiobook libraries,
// narrowed to one library and by a search, sorted, as a grid, a list or
// detailed rows. A book opens its page.
Page {
    id: page

    property var route: ({})
    // The music tracks page's search text; the shelf has its own search.
    property string initialQuery: ""

    readonly property bool failed: shelf.state.hasError
    readonly property bool showsBooks: !page.failed && shelf.state.hasValue

    objectName: "audiobook-shelf-page"
    title: "书架"
    background: Rectangle { color: Theme.scaffold }

    AudiobookShelfPageModel {
        id: shelf
        gridColumnCount: grid.columns
    }

    // Built only while shown: a hidden item stays in the accessibility tree.
    Repeater {
        model: page.failed ? 1 : 0
        delegate: AudiobookRetry {
            width: page.width
            height: page.height
            onRetryRequested: shelf.retry()
        }
    }

    Repeater {
        model: !page.failed && !shelf.state.hasValue ? 1 : 0
        delegate: AudiobookLoading {
            width: page.width
            height: page.height
        }
    }

    ColumnLayout {
        anchors.fill: parent
        visible: page.showsBooks
        spacing: 0

        Column {
            id: chrome
            objectName: "audiobook-shelf-chrome"
            Layout.fillWidth: true

            Repeater {
                model: page.showsBooks && shelf.chromeShown ? 1 : 0
                delegate: chromeComponent
            }
        }

        Item {
            id: body
            Layout.fillWidth: true
            Layout.fillHeight: true

            Label {
                objectName: "audiobook-shelf-empty"
                anchors.centerIn: parent
                visible: shelf.books.count === 0
                text: "没有匹配的有声书"
                color: Theme.textSecondary
                Accessible.name: text
            }

            // A table of cells rather than a GridView: a jump through
            // thousands of books (the scroll bar dragged) reuses the cells,
            // where Qt 6.4's GridView makes every cell anew.
            AudiobookCardTable {
                id: grid
                objectName: "audiobook-shelf-grid"
                anchors.fill: parent
                visible: page.showsBooks && shelf.view === "grid" && shelf.books.count > 0
                cells: shelf.gridCells
                keyRole: "bookId"
                columns: shelf.gridColumns(width)
                onScrolled: (offset, delta, dragging) => shelf.scrolled(offset, delta, dragging)

                delegate: Item {
                    id: cell
                    required property int entryIndex
                    required property string bookId
                    required property string title
                    required property string coverSource
                    required property string gridCredit
                    required property string chapterText

                    // A pooled cell keeps its last book, and the empty cells
                    // after the last book have none (entryIndex -1): out of
                    // sight, out of the screen reader's tree and asking for
                    // no cover.
                    property bool pooled: false
                    readonly property bool inUse: !pooled && entryIndex >= 0
                    // The card, which Tab moves the focus to.
                    readonly property Item card: gridCard

                    objectName: "audiobook-book-" + bookId
                    visible: inUse
                    // The table keeps the focus of a card leaving the view.
                    TableView.onPooled: {
                        grid.cellPooled(cell)
                        pooled = true
                    }
                    TableView.onReused: {
                        pooled = false
                        grid.cellShown(cell)
                    }
                    Component.onCompleted: grid.cellShown(cell)

                    AudiobookBookGridCard {
                        id: gridCard
                        width: grid.cardWidth
                        height: grid.cardHeight
                        bookId: cell.bookId
                        title: cell.title
                        coverSource: cell.coverSource
                        credit: cell.gridCredit
                        chapterText: cell.chapterText
                        coverActive: cell.inUse
                        // The first screen of an open page asks at once; cells
                        // made while the grid moves wait for their book to stay.
                        coverAtOnce: grid.atYBeginning
                        onActivated: shelf.openBook(cell.entryIndex)
                        activeFocusOnTab: grid.tabStop(cell.entryIndex)
                        onActiveFocusChanged: if (activeFocus) grid.showEntry(cell.entryIndex)
                        Keys.onTabPressed: event => event.accepted = grid.focusEntry(cell.entryIndex + 1, true)
                        Keys.onBacktabPressed: event => event.accepted = grid.focusEntry(cell.entryIndex - 1, false)
                    }
                }
            }

            ListView {
                id: rows
                objectName: "audiobook-shelf-rows"
                RowFocus.enabled: true
                anchors.fill: parent
                visible: page.showsBooks && shelf.view !== "grid" && shelf.books.count > 0
                model: visible ? shelf.books : null
                clip: true
                reuseItems: true
                boundsBehavior: Flickable.StopAtBounds
                spacing: shelf.view === "detailed" ? 8 : 6
                leftMargin: 16
                rightMargin: 16
                topMargin: 8
                bottomMargin: 16
                ScrollBar.vertical: ScrollBar {}

                property real lastY: contentY
                onContentYChanged: {
                    const delta = contentY - lastY
                    lastY = contentY
                    shelf.scrolled(contentY - originY + topMargin, delta, dragging)
                }

                // One style's delegates at a time: a hidden card would still
                // be read by a screen reader.
                delegate: shelf.view === "detailed" ? detailedRow : listRow
            }
        }
    }

    Component {
        id: detailedRow

        Item {
            id: detailedItem
            required property int index
            required property string bookId
            required property string title
            required property string coverSource
            required property string detailedCredit
            required property string detailedLine

            // As the grid's cells: pooled or removed, out of sight.
            property bool pooled: false
            readonly property bool inUse: !pooled && index >= 0

            objectName: "audiobook-book-" + bookId
            width: rows.width - rows.leftMargin - rows.rightMargin
            height: detailedCard.implicitHeight
            visible: inUse
            ListView.onPooled: pooled = true
            ListView.onReused: pooled = false

            AudiobookBookDetailedCard {
                id: detailedCard
                anchors.fill: parent
                bookId: detailedItem.bookId
                title: detailedItem.title
                coverSource: detailedItem.coverSource
                credit: detailedItem.detailedCredit
                detailLine: detailedItem.detailedLine
                coverActive: detailedItem.inUse
                onActivated: shelf.openBook(detailedItem.index)
                onActiveFocusChanged: if (activeFocus) rows.positionViewAtIndex(detailedItem.index, ListView.Contain)
            }
        }
    }

    Component {
        id: listRow

        Item {
            id: listItem
            required property int index
            required property string bookId
            required property string title
            required property string coverSource
            required property string listCredit
            required property string chapterText

            property bool pooled: false
            readonly property bool inUse: !pooled && index >= 0

            objectName: "audiobook-book-" + bookId
            width: rows.width - rows.leftMargin - rows.rightMargin
            height: listTile.implicitHeight
            visible: inUse
            ListView.onPooled: pooled = true
            ListView.onReused: pooled = false

            AudiobookBookListTile {
                id: listTile
                anchors.fill: parent
                bookId: listItem.bookId
                title: listItem.title
                coverSource: listItem.coverSource
                credit: listItem.listCredit
                chapterText: listItem.chapterText
                coverActive: listItem.inUse
                onActivated: shelf.openBook(listItem.index)
                onActiveFocusChanged: if (activeFocus) rows.positionViewAtIndex(listItem.index, ListView.Contain)
            }
        }
    }

    Component {
        id: chromeComponent

        ColumnLayout {
            width: chrome.width
            spacing: 10

            // The library and the search side by side where there is room:
            // stacked, they left a small window's first row of books cut.
            GridLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 12
                columns: chrome.width >= 640 ? 2 : 1
                columnSpacing: 12
                rowSpacing: 10

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignBottom
                    spacing: 4

                    Label {
                        text: "当前书库"
                        font.pixelSize: Theme.labelMedium
                        color: Theme.textSecondary
                        Accessible.ignored: true
                    }

                    AppComboBox {
                        id: libraries
                        objectName: "audiobook-library"
                        entryName: "audiobook-library-"
                        Layout.fillWidth: true
                        model: shelf.libraryLabels
                        currentIndex: shelf.libraryIndex
                        Accessible.name: "当前书库"
                        onActivated: index => {
                            currentIndex = Qt.binding(() => shelf.libraryIndex)
                            shelf.selectLibrary(index)
                        }
                    }
                }

                AudiobookBookSearchField {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 2
                    Layout.alignment: Qt.AlignBottom
                    text: shelf.searchText
                    onChanged: shelf.searchText = text
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 12
                Layout.bottomMargin: 4
                spacing: 6

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0

                    HeadingText {
                        Layout.fillWidth: true
                        text: "全部书籍"
                        elide: Text.ElideRight
                        font.pixelSize: Theme.titleMedium
                        font.weight: Font.Bold
                        color: Theme.text
                    }

                    Label {
                        objectName: "audiobook-shelf-count"
                        Layout.fillWidth: true
                        text: shelf.books.count + " 本有声书"
                        elide: Text.ElideRight
                        font.pixelSize: Theme.labelMedium
                        color: Theme.textSecondary
                        Accessible.name: text
                    }
                }

                AudiobookBookViewButton {
                    view: shelf.view
                    onViewChosen: view => shelf.chooseView(view)
                }

                AudiobookBookSortControl {
                    sort: shelf.sort
                    direction: shelf.direction
                    onSortChosen: (sort, direction) => shelf.chooseSort(sort, direction)
                }
            }
        }
    }
}
