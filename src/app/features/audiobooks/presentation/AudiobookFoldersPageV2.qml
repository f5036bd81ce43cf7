pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The audiobook libraries walked as folders: the libraries, then a
// library's folders (first) and the books lying directly in the open
// folder. The trail above leads back up; back requests of folder browsing
// go one level up in audiobook mode.
Page {
    id: page

    property var route: ({})
    property string initialQuery: ""

    readonly property bool failed: folders.state.hasError
    readonly property bool showsTree: !page.failed && folders.state.hasValue
    readonly property bool empty: folders.entries.count === 0

    objectName: "audiobook-folders-page"
    title: "文件夹"
    background: Rectangle { color: Theme.scaffold }

    AudiobookFoldersPageModel {
        id: folders
        gridColumnCount: grid.columns
    }

    // Built only while shown: a hidden item stays in the accessibility tree.
    Repeater {
        model: page.failed ? 1 : 0
        delegate: AudiobookRetry {
            width: page.width
            height: page.height
            onRetryRequested: folders.retry()
        }
    }

    Repeater {
        model: !page.failed && !folders.state.hasValue ? 1 : 0
        delegate: AudiobookLoading {
            width: page.width
            height: page.height
        }
    }

    // The libraries.
    ListView {
        id: libraryList
        objectName: "audiobook-folders-libraries"
        RowFocus.enabled: true
        anchors.fill: parent
        visible: page.showsTree && !folders.inLibrary
        model: visible ? folders.libraries : null
        clip: true
        spacing: 10
        leftMargin: 16
        rightMargin: 16
        topMargin: 16
        bottomMargin: 16
        ScrollBar.vertical: ScrollBar {}

        delegate: AudiobookFolderRow {
            required property int index
            required property var model

            objectName: "audiobook-library-row-" + index
            width: libraryList.width - libraryList.leftMargin - libraryList.rightMargin
            height: 78
            label: model.label
            subtitle: model.subtitle
            coverBookId: model.coverBookId
            coverSource: model.coverSource
            coverTitle: model.coverTitle
            onClicked: folders.openLibrary(index)
        }
    }

    // Inside a library.
    ColumnLayout {
        anchors.fill: parent
        visible: page.showsTree && folders.inLibrary
        spacing: 0

        Column {
            id: chrome
            objectName: "audiobook-folders-chrome"
            Layout.fillWidth: true

            Repeater {
                model: page.showsTree && folders.inLibrary && folders.chromeShown ? 1 : 0
                delegate: toolbarComponent
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Label {
                objectName: "audiobook-folders-empty"
                anchors.centerIn: parent
                visible: page.empty
                text: "当前目录没有有声书"
                color: Theme.textSecondary
                Accessible.name: text
            }

            // A table of cells rather than a GridView: a jump through
            // thousands of books (the scroll bar dragged) reuses the cells,
            // where Qt 6.4's GridView makes every cell anew.
            AudiobookCardTable {
                id: grid
                objectName: "audiobook-folders-grid"
                anchors.fill: parent
                visible: folders.inLibrary && folders.view === "grid" && !page.empty
                cells: folders.gridCells
                columns: folders.gridColumns(width)
                onScrolled: (offset, delta, dragging) => folders.scrolled(offset, delta, dragging)

                // Subfolders first, then the books, each cell the one or the other.
                delegate: Item {
                    id: cell
                    required property int entryIndex
                    required property bool isFolder
                    required property string label
                    required property string bookId
                    required property string coverSource
                    required property string coverTitle
                    required property string gridCredit
                    required property string chapterText

                    property bool pooled: false
                    readonly property bool inUse: !pooled && entryIndex >= 0
                    // The card, which Tab moves the focus to.
                    readonly property Item card: gridCard

                    objectName: (isFolder ? "audiobook-folder-" + label : "audiobook-book-" + bookId)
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

                    // One card for both kinds: opening a folder turns the
                    // folders' cells into books' without making cards.
                    AudiobookBookGridCard {
                        id: gridCard
                        width: grid.cardWidth
                        height: grid.cardHeight
                        folder: cell.isFolder
                        bookId: cell.bookId
                        title: cell.label
                        coverTitle: cell.isFolder ? cell.coverTitle : cell.label
                        coverSource: cell.coverSource
                        credit: cell.isFolder ? "" : cell.gridCredit
                        chapterText: cell.isFolder ? "" : cell.chapterText
                        coverActive: cell.inUse
                        onActivated: folders.openEntry(cell.entryIndex)
                        activeFocusOnTab: grid.tabStop(cell.entryIndex)
                        onActiveFocusChanged: if (activeFocus) grid.showEntry(cell.entryIndex)
                        Keys.onTabPressed: event => event.accepted = grid.focusEntry(cell.entryIndex + 1, true)
                        Keys.onBacktabPressed: event => event.accepted = grid.focusEntry(cell.entryIndex - 1, false)
                    }
                }
            }

            ListView {
                id: rows
                objectName: "audiobook-folders-rows"
                RowFocus.enabled: true
                anchors.fill: parent
                visible: folders.inLibrary && folders.view !== "grid" && !page.empty
                model: visible ? folders.entries : null
                clip: true
                reuseItems: true
                boundsBehavior: Flickable.StopAtBounds
                spacing: 8
                leftMargin: 16
                rightMargin: 16
                topMargin: 8
                bottomMargin: 16
                ScrollBar.vertical: ScrollBar {}

                property real lastY: contentY
                onContentYChanged: {
                    const delta = contentY - lastY
                    lastY = contentY
                    folders.scrolled(contentY - originY + topMargin, delta, dragging)
                }

                delegate: entryRow
            }
        }
    }

    Component {
        id: entryRow

        // A subfolder's row, or a book's detailed card or list tile.
        Item {
            id: entryItem
            required property int index
            required property bool isFolder
            required property string label
            required property string bookId
            required property string coverSource
            required property string coverTitle
            required property string detailedCredit
            required property string detailedLine
            required property string listCredit
            required property string chapterText

            property bool pooled: false
            readonly property bool inUse: !pooled && index >= 0
            readonly property bool detailed: folders.view === "detailed"

            objectName: (isFolder ? "audiobook-folder-" + label : "audiobook-book-" + bookId)
            width: rows.width - rows.leftMargin - rows.rightMargin
            height: isFolder ? 76 : detailed ? detailedCard.implicitHeight : listTile.implicitHeight
            visible: inUse
            ListView.onPooled: pooled = true
            ListView.onReused: pooled = false

            AudiobookFolderRow {
                anchors.fill: parent
                visible: entryItem.isFolder
                label: entryItem.label
                coverBookId: entryItem.bookId
                coverSource: entryItem.coverSource
                coverTitle: entryItem.coverTitle
                coverActive: entryItem.inUse && entryItem.isFolder
                onClicked: folders.openEntry(entryItem.index)
            }

            AudiobookBookDetailedCard {
                id: detailedCard
                anchors.fill: parent
                visible: !entryItem.isFolder && entryItem.detailed
                bookId: entryItem.bookId
                title: entryItem.label
                coverSource: entryItem.coverSource
                credit: entryItem.detailedCredit
                detailLine: entryItem.detailedLine
                coverActive: entryItem.inUse && visible
                onActivated: folders.openEntry(entryItem.index)
            }

            AudiobookBookListTile {
                id: listTile
                anchors.fill: parent
                visible: !entryItem.isFolder && !entryItem.detailed
                bookId: entryItem.bookId
                title: entryItem.label
                coverSource: entryItem.coverSource
                credit: entryItem.listCredit
                chapterText: entryItem.chapterText
                coverActive: entryItem.inUse && visible
                onActivated: folders.openEntry(entryItem.index)
            }
        }
    }

    Component {
        id: toolbarComponent

        ColumnLayout {
            width: chrome.width
            spacing: 6

            ListView {
                id: trail
                objectName: "audiobook-folders-trail"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 12
                Layout.preferredHeight: 36
                orientation: ListView.Horizontal
                clip: true
                spacing: 4
                model: folders.crumbs
                onCountChanged: positionViewAtEnd()

                delegate: Row {
                    id: crumb
                    required property int index
                    required property string label
                    required property bool active

                    spacing: 4

                    AppIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: crumb.index > 0
                        name: "chevron_right"
                        size: 16
                        color: Theme.textSecondary
                    }

                    Button {
                        objectName: "audiobook-crumb-" + crumb.index
                        anchors.verticalCenter: parent.verticalCenter
                        flat: true
                        enabled: crumb.active
                        text: crumb.label
                        font.capitalization: Font.MixedCase
                        Accessible.name: text
                        contentItem: Label {
                            text: crumb.label
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            width: Math.min(implicitWidth, 220)
                            color: crumb.active ? Theme.primary : Theme.textSecondary
                        }
                        onClicked: folders.openCrumb(crumb.index)
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 12
                Layout.bottomMargin: 4
                spacing: 6

                Label {
                    objectName: "audiobook-folders-count"
                    Layout.fillWidth: true
                    text: folders.countText
                    color: Theme.textSecondary
                    Accessible.name: text
                }

                AudiobookBookViewButton {
                    view: folders.view
                    ToolTip.text: "切换视图"
                    onViewChosen: view => folders.chooseView(view)
                }

                AudiobookBookSortControl {
                    sort: folders.sort
                    direction: folders.direction
                    onSortChosen: (sort, direction) => folders.chooseSort(sort, direction)
                }
            }
        }
    }
}
