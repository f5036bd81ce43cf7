pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// Browses a music library by its server folders: the libraries, a library's
// mounts, then folders level by level with breadcrumbs. An open folder shows
// its sub-folders and all of its tracks in a detailed, list or grid style.
Page {
    id: page

    property var route: ({})
    property string initialQuery: ""

    objectName: "folders-page"
    // Its name for a screen reader (a page reads as a named tab).
    title: L10n.text["page.folders"]
    background: Rectangle { color: Theme.scaffold }

    FoldersPageModel {
        id: folders
    }

    // A level opened from the keyboard (a library, a mount, a folder) takes
    // the place of the entry that had the focus: the page holds the focus
    // while the level loads, then gives it to the level's first stop, shown
    // (it fell to the page's tab, and the next Tab started at the top).
    property bool focusOnArrival: false

    function openFromKeys(open) {
        open()
        focusOnArrival = true
        browseView.forceActiveFocus()
        arrivalLater.restart()
    }

    // Once what changed has been laid out.
    Timer {
        id: arrivalLater
        interval: 0
        onTriggered: page.takeArrivingFocus()
    }

    function takeArrivingFocus() {
        if (!focusOnArrival || !folders.libraryOpen || folders.loading)
            return
        let view = null
        if (browseView.failed) {
            focusOnArrival = false
            retryButton.forceActiveFocus(Qt.TabFocusReason)
            return
        }
        if (!folders.hasPage)
            return
        if (folders.mountLevel)
            view = mountList.count > 0 ? mountList : null
        else if (!content.emptyFolder)
            view = folders.viewStyle === "grid" ? grid : rows
        if (view && view.count === 0)
            return
        focusOnArrival = false
        if (!view || !view.RowFocus.focusRow(0))
            librariesChip.forceActiveFocus(Qt.TabFocusReason)
    }

    Connections {
        target: folders
        function onBrowseChanged() { arrivalLater.restart() }
    }

    Shortcut {
        sequence: "Alt+Left"
        enabled: folders.libraryOpen
        onActivated: folders.handleBack()
    }

    // The mouse's back button goes one level up while a library is open.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.BackButton
        enabled: folders.libraryOpen
        onClicked: folders.handleBack()
    }

    // Libraries
    Item {
        id: librariesView
        objectName: "folders-libraries"
        anchors.fill: parent
        visible: !folders.libraryOpen

        AsyncValueView {
            id: librariesAsync
            anchors.fill: parent
            asyncValue: folders.librariesState
            showRetry: true
            onRetryRequested: folders.retryLibraries()
        }

        EmptyState {
            objectName: "folders-no-libraries"
            anchors.fill: parent
            visible: librariesAsync.phase === "data" && folders.libraries.count === 0
            icon: Theme.icon("library_music")
            title: L10n.text["folders.noLibraries"]
            message: L10n.text["folders.noLibrariesMessage"]
        }

        ListView {
            objectName: "folders-library-list"
            RowFocus.enabled: true
            anchors.fill: parent
            anchors.margins: 16
            visible: librariesAsync.phase === "data" && folders.libraries.count > 0
            spacing: 10
            clip: true
            model: folders.libraries

            delegate: Rectangle {
                id: libraryCard
                required property int index
                required property string name
                required property string subtitle

                objectName: "folders-library-" + name
                width: ListView.view.width
                implicitHeight: 68
                radius: Theme.cardRadius
                color: Theme.card
                Accessible.role: Accessible.Button
                Accessible.name: name
                Accessible.onPressAction: page.openFromKeys(() => folders.openLibrary(index))
                // A stop of the Tab chain, pressed as a tap is.
                activeFocusOnTab: true
                Keys.onReturnPressed: page.openFromKeys(() => folders.openLibrary(index))
                Keys.onEnterPressed: page.openFromKeys(() => folders.openLibrary(index))
                Keys.onSpacePressed: page.openFromKeys(() => folders.openLibrary(index))

                KeyboardRow {}

                TapHandler {
                    onTapped: folders.openLibrary(libraryCard.index)
                }

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 12
                    spacing: 14

                    StateIcon {
                        source: Theme.icon("library_music")
                        size: 24
                        color: Theme.primary
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2

                        Label {
                            Layout.fillWidth: true
                            text: libraryCard.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.text
                            font.weight: Font.Medium
                            Accessible.ignored: true
                        }

                        Label {
                            Layout.fillWidth: true
                            text: libraryCard.subtitle
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.textSecondary
                            font.pixelSize: Theme.labelMedium
                            Accessible.ignored: true
                        }
                    }

                    AppIcon {
                        name: "chevron_right"
                        size: 22
                        color: Theme.textSecondary
                    }
                }
            }
        }
    }

    // An open library
    Item {
        id: browseView
        objectName: "folders-browse"
        anchors.fill: parent
        visible: folders.libraryOpen

        readonly property bool failed: folders.errorText.length > 0

        ColumnLayout {
            objectName: "folders-error"
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 420)
            visible: browseView.failed
            spacing: 10

            AppIcon {
                Layout.alignment: Qt.AlignHCenter
                name: "warning"
                size: 48
                color: Theme.error
            }

            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: L10n.text["folders.loadFailed"]
                font.pixelSize: Theme.titleMedium
                font.weight: Font.Medium
                color: Theme.text
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }

            Label {
                objectName: "folders-error-text"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: folders.errorText
                textFormat: Text.PlainText
                color: Theme.textSecondary
                Accessible.name: text
            }

            FilledButton {
                id: retryButton
                objectName: "folders-retry"
                Layout.alignment: Qt.AlignHCenter
                text: L10n.text["common.retry"]
                onClicked: folders.retry()
            }
        }

        AppBusyIndicator {
            objectName: "folders-loading"
            anchors.centerIn: parent
            visible: !browseView.failed && folders.loading && !folders.hasPage
            running: visible
            Accessible.ignored: true
        }

        ColumnLayout {
            anchors.fill: parent
            visible: !browseView.failed && folders.hasPage
            spacing: 0

            // Breadcrumb bar
            ListView {
                id: crumbs
                objectName: "folders-breadcrumb"
                Layout.fillWidth: true
                Layout.preferredHeight: 52
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                visible: folders.chromeShown
                orientation: ListView.Horizontal
                spacing: 4
                clip: true
                model: folders.breadcrumb
                onCountChanged: positionViewAtEnd()

                // The libraries chip stands in the list's left margin.
                leftMargin: librariesChip.width + 4
                Button {
                    id: librariesChip
                    objectName: "folders-select-library"
                    parent: crumbs.contentItem
                    x: crumbs.originX - width - 4
                    y: (crumbs.height - height) / 2
                    flat: true
                    font.capitalization: Font.MixedCase
                    text: L10n.text["folders.selectLibrary"]
                    Accessible.name: text
                    onClicked: folders.backToLibraries()
                }

                delegate: RowLayout {
                    id: crumb
                    required property int index
                    required property string label

                    readonly property bool isLast: index === crumbs.count - 1
                    height: crumbs.height
                    spacing: 4

                    AppIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "chevron_right"
                        size: 18
                        color: Theme.textSecondary
                    }

                    Button {
                        objectName: "folders-crumb-" + crumb.index
                        flat: true
                        enabled: !crumb.isLast
                        font.capitalization: Font.MixedCase
                        Layout.maximumWidth: 220
                        contentItem: Label {
                            text: crumb.label
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: crumb.isLast ? Theme.text : Theme.primary
                            verticalAlignment: Text.AlignVCenter
                        }
                        Accessible.name: crumb.label
                        onClicked: folders.openBreadcrumb(crumb.index)
                    }
                }
            }

            // Toolbar
            RowLayout {
                objectName: "folders-toolbar"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 12
                visible: folders.chromeShown && !folders.mountLevel
                spacing: 4

                Label {
                    objectName: "folders-count"
                    Layout.fillWidth: true
                    text: folders.countText
                    color: Theme.textSecondary
                    Accessible.name: text
                }

                ToolButton {
                    id: viewButton
                    objectName: "folders-view-menu"
                    visible: !folders.selectionMode
                    icon.source: Theme.icon(folders.viewStyle === "grid" ? "grid_view" : folders.viewStyle === "list" ? "view_list" : "view_agenda")
                    ToolTip.visible: hovered
                    ToolTip.delay: Theme.toolTipDelay
                    ToolTip.text: "切换视图"
                    Accessible.name: ToolTip.text
                    onClicked: viewMenu.popup(viewButton, 0, viewButton.height)

                    Menu {
                        id: viewMenu
                        PopupName { popup: viewMenu; name: viewButton.ToolTip.text }
                        MenuItem {
                            objectName: "folders-view-detailed"
                            text: "详细"
                            Accessible.name: text
                            onTriggered: folders.setViewStyle("detailed")
                        }
                        MenuItem {
                            objectName: "folders-view-list"
                            text: "列表"
                            Accessible.name: text
                            onTriggered: folders.setViewStyle("list")
                        }
                        MenuItem {
                            objectName: "folders-view-grid"
                            text: "图标"
                            Accessible.name: text
                            onTriggered: folders.setViewStyle("grid")
                        }
                    }
                }

                ToolButton {
                    id: sizeButton
                    objectName: "folders-size-menu"
                    visible: !folders.selectionMode && folders.viewStyle === "grid"
                    icon.source: Theme.icon("photo_size_select_large")
                    ToolTip.visible: hovered
                    ToolTip.delay: Theme.toolTipDelay
                    ToolTip.text: "图标大小"
                    Accessible.name: ToolTip.text
                    onClicked: sizeMenu.popup(sizeButton, 0, sizeButton.height)

                    Menu {
                        id: sizeMenu
                        PopupName { popup: sizeMenu; name: sizeButton.ToolTip.text }
                        MenuItem {
                            objectName: "folders-size-small"
                            text: "小图标"
                            Accessible.name: text
                            onTriggered: folders.setGridSize(100)
                        }
                        MenuItem {
                            objectName: "folders-size-medium"
                            text: "中等图标"
                            Accessible.name: text
                            onTriggered: folders.setGridSize(140)
                        }
                        MenuItem {
                            objectName: "folders-size-large"
                            text: "大图标"
                            Accessible.name: text
                            onTriggered: folders.setGridSize(190)
                        }
                    }
                }

                TextButton {
                    objectName: "folders-select-all"
                    visible: folders.selectionMode
                    text: "全选"
                    onClicked: folders.selectAll()
                }

                ToolButton {
                    objectName: "folders-add-selected"
                    visible: folders.selectionMode
                    enabled: folders.selectedCount > 0
                    icon.source: Theme.icon("playlist_add")
                    ToolTip.visible: hovered
                    ToolTip.delay: Theme.toolTipDelay
                    ToolTip.text: "加入歌单"
                    Accessible.name: ToolTip.text
                    onClicked: folders.addSelectedToPlaylist()
                }

                ToolButton {
                    objectName: "folders-exit-selection"
                    visible: folders.selectionMode
                    icon.source: Theme.icon("close")
                    ToolTip.visible: hovered
                    ToolTip.delay: Theme.toolTipDelay
                    ToolTip.text: "退出多选"
                    Accessible.name: ToolTip.text
                    onClicked: folders.exitSelection()
                }
            }

            Item {
                id: content
                Layout.fillWidth: true
                Layout.fillHeight: true

                readonly property bool emptyFolder: !folders.mountLevel && folders.folderCount === 0
                                                    && folders.trackCount === 0

                // Mounts
                ListView {
                    id: mountList
                    objectName: "folders-mounts"
                    RowFocus.enabled: true
                    anchors.fill: parent
                    anchors.margins: 16
                    visible: folders.mountLevel
                    spacing: 10
                    clip: true
                    model: folders.mountLevel ? folders.mounts : null

                    delegate: Rectangle {
                        id: mountCard
                        required property int index
                        required property string name
                        required property string path

                        objectName: "folders-mount-" + name
                        width: ListView.view.width
                        implicitHeight: 64
                        radius: Theme.cardRadius
                        color: Theme.card
                        Accessible.role: Accessible.Button
                        Accessible.name: name
                        Accessible.onPressAction: page.openFromKeys(() => folders.openMount(index))
                        // A stop of the Tab chain, pressed as a tap is.
                        activeFocusOnTab: true
                        Keys.onReturnPressed: page.openFromKeys(() => folders.openMount(index))
                        Keys.onEnterPressed: page.openFromKeys(() => folders.openMount(index))
                        Keys.onSpacePressed: page.openFromKeys(() => folders.openMount(index))

                        KeyboardRow {}

                        TapHandler {
                            onTapped: folders.openMount(mountCard.index)
                        }

                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 16
                            anchors.rightMargin: 12
                            spacing: 14

                            StateIcon {
                                source: Theme.icon("folder")
                                size: 24
                                color: Theme.primary
                            }

                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2

                                Label {
                                    Layout.fillWidth: true
                                    text: mountCard.name
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    color: Theme.text
                                    font.weight: Font.Medium
                                    Accessible.ignored: true
                                }

                                Label {
                                    Layout.fillWidth: true
                                    text: mountCard.path
                                    textFormat: Text.PlainText
                                    elide: Text.ElideMiddle
                                    color: Theme.textSecondary
                                    font.pixelSize: Theme.labelMedium
                                    Accessible.ignored: true
                                }
                            }

                            AppIcon {
                                name: "chevron_right"
                                size: 22
                                color: Theme.textSecondary
                            }
                        }
                    }
                }

                EmptyState {
                    objectName: "folders-empty"
                    anchors.fill: parent
                    visible: content.emptyFolder
                    icon: Theme.icon("folder")
                    title: L10n.text["folders.emptyFolder"]
                }

                // Detailed and list styles
                ListView {
                    id: rows
                    objectName: "folders-rows"
                    // Its rows are parts of the delegate, not the delegate:
                    // Tab goes through the entries, folders first, in order.
                    RowFocus.enabled: true
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    visible: !folders.mountLevel && !content.emptyFolder && folders.viewStyle !== "grid"
                    clip: true
                    spacing: folders.viewStyle === "detailed" ? 10 : 4
                    boundsBehavior: Flickable.DragAndOvershootBounds
                    model: visible ? folders.entries : null
                    topMargin: 8
                    bottomMargin: 16
                    ScrollBar.vertical: ScrollBar {}

                    property real lastY: contentY
                    onContentYChanged: {
                        const delta = contentY - lastY
                        lastY = contentY
                        folders.scrolled(contentY - originY + topMargin, delta, dragging)
                    }

                    delegate: Item {
                        id: entry
                        required property int index
                        required property string kind
                        required property string name
                        required property string artworkUrl
                        required property string tileArtworkUrl
                        required property int trackIndex
                        required property bool firstTrack
                        required property string trackId
                        required property string title
                        required property string artist
                        required property bool hasArtist
                        required property string artistLine
                        required property string detailLine
                        required property string durationText
                        required property string album
                        required property string placeholderText
                        required property string placeholderInitial
                        required property int placeholderTone

                        readonly property bool isFolder: kind === "folder"
                        readonly property bool selected: folders.selectionRevision >= 0 && !isFolder
                                                         && folders.isSelected(trackId)
                        readonly property real gap: firstTrack ? 8 : 0

                        width: ListView.view.width
                        height: gap + (isFolder ? folderCard.implicitHeight
                                                : folders.viewStyle === "detailed" ? trackCard.implicitHeight
                                                                                    : compactRow.implicitHeight)

                        // Folder card
                        Rectangle {
                            id: folderCard
                            objectName: "folders-folder-" + entry.name
                            visible: entry.isFolder
                            width: parent.width
                            implicitHeight: 68
                            radius: Theme.cardRadius
                            color: Theme.card
                            Accessible.role: Accessible.Button
                            Accessible.name: entry.name
                            Accessible.onPressAction: page.openFromKeys(() => folders.enterFolder(entry.name))
                            // A stop of the Tab chain, pressed as a tap is.
                            activeFocusOnTab: entry.isFolder
                            Keys.onReturnPressed: page.openFromKeys(() => folders.enterFolder(entry.name))
                            Keys.onEnterPressed: page.openFromKeys(() => folders.enterFolder(entry.name))
                            Keys.onSpacePressed: page.openFromKeys(() => folders.enterFolder(entry.name))

                            KeyboardRow {}

                            TapHandler {
                                enabled: entry.isFolder
                                onTapped: folders.enterFolder(entry.name)
                            }

                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 8
                                anchors.rightMargin: 12
                                spacing: 12

                                FolderArtwork {
                                    Layout.preferredWidth: 52
                                    Layout.preferredHeight: 52
                                    url: entry.isFolder ? entry.artworkUrl : ""
                                    radius: 12
                                }

                                Label {
                                    Layout.fillWidth: true
                                    text: entry.name
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    color: Theme.text
                                    font.weight: Font.Medium
                                    Accessible.ignored: true
                                }

                                AppIcon {
                                    name: "chevron_right"
                                    size: 22
                                    color: Theme.textSecondary
                                }
                            }
                        }

                        // Detailed: the library's track card
                        TrackListCard {
                            id: trackCard
                            objectName: "track_row_" + entry.trackId
                            y: entry.gap
                            width: parent.width
                            visible: !entry.isFolder && folders.viewStyle === "detailed"
                            trackId: entry.trackId
                            title: entry.title
                            artist: entry.artist
                            artistLine: entry.artistLine
                            detailLine: entry.detailLine
                            serverBaseUrl: folders.serverBaseUrl
                            placeholderText: entry.placeholderText
                            placeholderInitial: entry.placeholderInitial
                            placeholderTone: entry.placeholderTone
                            selected: entry.selected
                            onTapped: folders.tapTrack(entry.trackIndex)
                            onLongPressed: folders.enterSelection(entry.trackIndex)

                            CheckBox {
                                visible: folders.selectionMode
                                checked: entry.selected
                                Accessible.name: entry.title
                                onToggled: folders.toggleSelection(entry.trackIndex)
                            }

                            TrackActionMenu {
                                visible: !folders.selectionMode
                                trackId: entry.trackId
                                title: entry.title
                                album: entry.album
                                artist: entry.hasArtist ? entry.artist : ""
                                favorite: folders.actions.favoritesRevision >= 0 && folders.actions.isFavorite(entry.trackId)
                                onTriggered: action => folders.runAction(entry.trackIndex, action)
                            }
                        }

                        // List: a compact row
                        Rectangle {
                            id: compactRow
                            objectName: "track_compact_" + entry.trackId
                            y: entry.gap
                            width: parent.width
                            visible: !entry.isFolder && folders.viewStyle === "list"
                            implicitHeight: 52
                            radius: 8
                            color: entry.selected ? Theme.secondaryContainer : "transparent"
                            Accessible.role: Accessible.ListItem
                            Accessible.name: entry.title
                            Accessible.selectable: true
                            Accessible.selected: entry.selected

                            TapHandler {
                                enabled: !entry.isFolder
                                onTapped: folders.tapTrack(entry.trackIndex)
                                onLongPressed: folders.enterSelection(entry.trackIndex)
                            }

                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 12
                                anchors.rightMargin: 4
                                spacing: 8

                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 0

                                    Label {
                                        Layout.fillWidth: true
                                        text: entry.title
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                        color: Theme.text
                                        Accessible.ignored: true
                                    }

                                    Label {
                                        Layout.fillWidth: true
                                        text: entry.artist
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                        color: Theme.textSecondary
                                        font.pixelSize: Theme.labelMedium
                                        Accessible.ignored: true
                                    }
                                }

                                CheckBox {
                                    visible: folders.selectionMode
                                    checked: entry.selected
                                    Accessible.name: entry.title
                                    onToggled: folders.toggleSelection(entry.trackIndex)
                                }

                                Label {
                                    visible: !folders.selectionMode && entry.durationText.length > 0
                                    text: entry.durationText
                                    color: Theme.textSecondary
                                    font.pixelSize: Theme.labelMedium
                                    Accessible.ignored: true
                                }

                                TrackActionMenu {
                                    visible: !folders.selectionMode && !entry.isFolder
                                    trackId: entry.trackId
                                    title: entry.title
                                    album: entry.album
                                    artist: entry.hasArtist ? entry.artist : ""
                                    favorite: folders.actions.favoritesRevision >= 0 && folders.actions.isFavorite(entry.trackId)
                                    onTriggered: action => folders.runAction(entry.trackIndex, action)
                                }
                            }
                        }
                    }
                }

                // Grid style
                GridView {
                    id: grid
                    objectName: "folders-grid"
                    RowFocus.enabled: true
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 8
                    visible: !folders.mountLevel && !content.emptyFolder && folders.viewStyle === "grid"
                    clip: true
                    boundsBehavior: Flickable.DragAndOvershootBounds
                    model: visible ? folders.entries : null
                    topMargin: 8
                    bottomMargin: 16
                    ScrollBar.vertical: ScrollBar {}

                    // Cells at most gridSize wide, 8 apart across, 12 along.
                    readonly property int columns: Math.max(1, Math.ceil((width + 8) / (folders.gridSize + 8)))
                    cellWidth: width / columns
                    cellHeight: folders.gridSize + 48 + 12

                    property real lastY: contentY
                    onContentYChanged: {
                        const delta = contentY - lastY
                        lastY = contentY
                        folders.scrolled(contentY - originY + topMargin, delta, dragging)
                    }

                    delegate: Item {
                        id: cell
                        required property int index
                        required property string kind
                        required property string name
                        required property string artworkUrl
                        required property string tileArtworkUrl
                        required property int trackIndex
                        required property bool firstTrack
                        required property string trackId
                        required property string title
                        required property string artist
                        required property bool hasArtist
                        required property string artistLine
                        required property string detailLine
                        required property string durationText
                        required property string album
                        required property string placeholderText
                        required property string placeholderInitial
                        required property int placeholderTone

                        readonly property bool isFolder: kind === "folder"
                        readonly property bool selected: folders.selectionRevision >= 0 && !isFolder
                                                         && folders.isSelected(trackId)

                        objectName: isFolder ? "folders-tile-" + name : "track_cell_" + trackId
                        width: grid.cellWidth
                        height: grid.cellHeight
                        Accessible.role: isFolder ? Accessible.Button : Accessible.ListItem
                        Accessible.name: isFolder ? name : title
                        Accessible.onPressAction: open()
                        // A stop of the Tab chain, pressed as a tap is.
                        activeFocusOnTab: true
                        Keys.onReturnPressed: open()
                        Keys.onEnterPressed: open()
                        Keys.onSpacePressed: open()

                        function open() {
                            if (isFolder)
                                page.openFromKeys(() => folders.enterFolder(name))
                            else
                                folders.tapTrack(trackIndex)
                        }

                        Rectangle {
                            anchors.fill: parent
                            anchors.rightMargin: 8
                            anchors.bottomMargin: 12
                            radius: Theme.cardRadius
                            color: cell.isFolder
                                   ? Qt.rgba(Theme.secondaryContainer.r, Theme.secondaryContainer.g,
                                             Theme.secondaryContainer.b, 0.35)
                                   : cell.selected ? Theme.secondaryContainer : Theme.card

                            // The card's ring, on its own edge (the cell holds the gaps).
                            KeyboardRow { visible: cell.activeFocus }

                            TapHandler {
                                onTapped: cell.isFolder ? folders.enterFolder(cell.name)
                                                        : folders.tapTrack(cell.trackIndex)
                                onLongPressed: {
                                    if (!cell.isFolder)
                                        folders.enterSelection(cell.trackIndex)
                                }
                            }

                            ColumnLayout {
                                anchors.fill: parent
                                anchors.margins: 8
                                spacing: 4

                                Item {
                                    id: art
                                    Layout.fillWidth: true
                                    Layout.fillHeight: true

                                    FolderArtwork {
                                        visible: cell.isFolder
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        width: Math.min(parent.width, parent.height, 116)
                                        height: width
                                        url: cell.isFolder ? cell.tileArtworkUrl : ""
                                        radius: 12
                                    }

                                    TrackArtwork {
                                        visible: !cell.isFolder
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        trackId: cell.isFolder ? "" : cell.trackId
                                        serverBaseUrl: folders.serverBaseUrl
                                        size: Math.max(0, Math.min(parent.width, parent.height))
                                        placeholderText: cell.placeholderText
                                        placeholderInitial: cell.placeholderInitial
                                        placeholderTone: cell.placeholderTone
                                    }

                                    CheckBox {
                                        visible: !cell.isFolder && folders.selectionMode
                                        anchors.right: parent.right
                                        anchors.top: parent.top
                                        checked: cell.selected
                                        Accessible.name: cell.title
                                        onToggled: folders.toggleSelection(cell.trackIndex)
                                    }

                                    TrackActionMenu {
                                        visible: !cell.isFolder && !folders.selectionMode
                                        anchors.right: parent.right
                                        anchors.top: parent.top
                                        trackId: cell.trackId
                                        title: cell.title
                                        album: cell.album
                                        artist: cell.hasArtist ? cell.artist : ""
                                        favorite: folders.actions.favoritesRevision >= 0 && folders.actions.isFavorite(cell.trackId)
                                        onTriggered: action => folders.runAction(cell.trackIndex, action)
                                    }
                                }

                                Label {
                                    Layout.fillWidth: true
                                    text: cell.isFolder ? cell.name : cell.title
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    wrapMode: cell.isFolder ? Text.Wrap : Text.NoWrap
                                    maximumLineCount: cell.isFolder ? 2 : 1
                                    color: Theme.text
                                    font.weight: Font.Medium
                                    Accessible.ignored: true
                                }

                                Label {
                                    Layout.fillWidth: true
                                    visible: !cell.isFolder
                                    text: cell.artist
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    color: Theme.textSecondary
                                    font.pixelSize: Theme.labelMedium
                                    Accessible.ignored: true
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    TrackWorkflowDialogs {
        objectName: "track_workflow_dialogs"
        anchors.fill: parent
        ui: folders.actions.ui
    }
}
