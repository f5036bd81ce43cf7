pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The music library: the section chips, the library picker, the search, and
// the content of the section: the all-tracks list paged from the server in
// both directions with its initials rail, the favourites and downloaded
// lists, the album and artist groups and the playlists, each in the stored
// view style. Scrolling may hide the chrome above the content.
Page {
    id: page

    property var route: ({})
    // The search the page opens with ("q" of /tracks).
    property string initialQuery: ""

    readonly property string section: tracksModel.section
    readonly property bool trackSection: section === "all" || section === "favorites" || section === "downloaded"
    // The all-tracks and favourites sections follow the view style; the
    // downloaded list is always rows.
    readonly property bool gridShown: (section === "all" || section === "favorites") && tracksModel.viewStyle === "grid"
    readonly property bool compactRows: tracksModel.viewStyle === "list" && section !== "downloaded"
    // The header and empty state of the paged views (else the plain list's).
    readonly property bool pagedView: section === "all" || (section === "favorites" && tracksModel.viewStyle !== "detailed")
    readonly property bool searching: tracksModel.searchText.trim().length > 0
    // How far a list is pulled down past its top to refresh it.
    readonly property real pullDistance: 72
    readonly property Flickable trackView: gridShown ? grid : list
    readonly property int trackCount: gridShown ? grid.count : list.count

    objectName: "tracks-page"
    // Its name for a screen reader (a page reads as a named tab).
    title: L10n.text["page.tracks"]
    background: Rectangle { color: Theme.scaffold }

    TracksPageModel {
        id: tracksModel
    }

    function routeQuery() {
        if (page.initialQuery.length > 0)
            return page.initialQuery;
        const query = page.route && page.route.queryParameters ? page.route.queryParameters.q : undefined;
        return query ? String(query) : "";
    }

    function emptyTitle() {
        if (page.searching && page.pagedView && tracksModel.lyricResults.count > 0 && page.section === "all")
            return "已在歌词中匹配到歌曲";
        if (page.searching)
            return L10n.text["mediaLibrary.noMatchingTracks"];
        if (!page.pagedView && page.section === "favorites")
            return L10n.text["mediaLibrary.noFavorites"];
        if (page.section === "downloaded")
            return L10n.text["mediaLibrary.noDownloadedTracks"];
        return L10n.text["tracks.noTracks"];
    }

    function emptyMessage() {
        if (page.searching && page.pagedView && tracksModel.lyricResults.count > 0 && page.section === "all")
            return "未在曲目名或艺人中找到直接匹配，可点击上方歌词匹配直接播放";
        if (page.searching)
            return L10n.text["mediaLibrary.tryAnotherSearch"];
        if (!page.pagedView && page.section === "favorites")
            return L10n.text["mediaLibrary.noFavoritesMessage"];
        if (page.section === "downloaded")
            return L10n.text["mediaLibrary.noDownloadedTracksMessage"];
        return L10n.text["tracks.emptyList"];
    }

    Component.onCompleted: {
        tracksModel.start(routeQuery());
    }
    // The other view takes the header: show it from its top.
    onGridShownChanged: showTopLater.restart()
    // Another section's list (or the list shown again) opens at its top with
    // the header in sight: the view kept the offset of a list without it.
    onSectionChanged: showTopLater.restart()

    // Once the views have their new margins.
    Timer {
        id: showTopLater
        interval: 0
        onTriggered: page.showTrackViewTop()
    }

    Timer {
        id: windowMovedLater
        interval: 0
        onTriggered: page.windowMoved()
    }

    // The ends measured once the view has laid out rows it was told of.
    Timer {
        id: endsLater
        interval: 0
        onTriggered: page.checkEnds(page.gridShown ? grid : list)
    }

    Timer {
        id: focusRetriedLater
        interval: 0
        onTriggered: page.focusRetriedPage()
    }

    function showTrackViewTop() {
        const view = page.gridShown ? grid : list;
        view.contentY = view.originY - view.topMargin;
    }
    onInitialQueryChanged: {
        const next = page.initialQuery.trim();
        if (next !== tracksModel.searchText.trim())
            tracksModel.searchText = next;
    }

    // Put on stage with a search and the focus on nothing (a search sent
    // from another page): the field with the search holds the focus until
    // the results are in, then their first row takes it, which a reader
    // hears. Typing meanwhile keeps it in the field.
    function takeStageFocus(reason) {
        if (!page.searching || page.section !== "all")
            return false
        searchField.forceActiveFocus(reason)
        resultsFocus.reason = reason
        resultsFocus.tries = 0
        resultsFocus.restart()
        return true
    }

    Timer {
        id: resultsFocus
        property int reason: Qt.OtherFocusReason
        property int tries: 0
        interval: 50
        repeat: true
        onTriggered: {
            // Moved on meanwhile, or no answer for long: the field keeps it.
            if (++tries > 400 || !searchField.activeFocus || page.section !== "all") {
                stop()
                return
            }
            const query = tracksModel.searchText.trim()
            if (tracksModel.tracksState.loading || tracksModel.shownQuery !== query)
                return
            stop()
            if (page.trackCount > 0)
                page.trackView.RowFocus.focusRow(0, reason)
        }
    }

    Shortcut {
        sequence: "F5"
        onActivated: tracksModel.refresh()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            id: chrome
            objectName: "library_chrome"
            Layout.fillWidth: true
            spacing: 0
            visible: !tracksModel.chromeHidden

            LibrarySectionTabs {
                objectName: "library_section_tabs"
                Layout.fillWidth: true
                section: tracksModel.section
                onSelected: section => tracksModel.selectSection(section)
            }

            Item {
                Layout.fillWidth: true
                implicitHeight: 4
                visible: page.section === "all" && tracksModel.libraryPickerState === "loading"
            }

            // Its caption in the column, above it: drawn over the box's top
            // edge it ran into the section chips.
            Label {
                objectName: "library_picker_caption"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 16
                Layout.topMargin: 8
                visible: libraryPicker.visible
                text: "当前曲库"
                elide: Text.ElideRight
                font.pixelSize: Theme.labelMedium
                color: Theme.textSecondary
                Accessible.ignored: true
            }

            AppComboBox {
                id: libraryPicker
                objectName: "library_picker"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 2
                visible: page.section === "all" && tracksModel.libraryPickerState === "ready"
                model: tracksModel.libraryOptions
                textRole: "label"
                valueRole: "value"
                currentIndex: tracksModel.libraryIndex
                Accessible.name: "当前曲库"
                onActivated: index => tracksModel.chooseLibrary(libraryPicker.valueAt(index))
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 8
                spacing: 8

                TextField {
                    id: searchField
                    objectName: "tracks_search"
                    placeholderTextColor: Theme.placeholderText
                    Layout.fillWidth: true
                    visible: page.trackSection
                    placeholderText: L10n.text["mediaLibrary.searchHint"]
                    text: tracksModel.searchText
                    inputMethodHints: Qt.ImhNoPredictiveText
                    Accessible.name: placeholderText
                    onTextEdited: {
                        resultsFocus.stop()
                        tracksModel.searchText = text
                    }
                    rightPadding: clearButton.visible ? clearButton.width + 4 : 8

                    ToolButton {
                        id: clearButton
                        objectName: "tracks_search_clear"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        visible: tracksModel.searchText.length > 0
                        icon.source: Theme.icon("close")
                        ToolTip.visible: hovered
                        ToolTip.delay: Theme.toolTipDelay
                        ToolTip.text: L10n.text["search.clear"]
                        Accessible.name: ToolTip.text
                        onClicked: tracksModel.searchText = ""
                    }
                }

                Item {
                    Layout.fillWidth: true
                    visible: !page.trackSection
                }

                LibraryViewStyleButton {
                    objectName: "library_groups_view_style"
                    visible: !page.trackSection
                    viewStyle: tracksModel.viewStyle
                    onStyleChosen: style => tracksModel.viewStyle = style
                }
            }
        }

        Item {
            id: allTracksView
            objectName: "all_tracks_view"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: page.trackSection

            readonly property AsyncValueState pageState: page.section === "all" ? tracksModel.tracksState
                                                                              : tracksModel.sectionState
            readonly property string phase: page.section === "downloaded" ? "data"
                                            : pageState.loading && !(pageState.refreshing && pageState.hasValue)
                                            ? "loading" : pageState.hasError ? "error"
                                            : pageState.hasValue ? "data" : "loading"
            readonly property bool shown: visible && phase === "data"

            LoadingState {
                objectName: "all_tracks_loading"
                anchors.fill: parent
                visible: allTracksView.phase === "loading"
            }

            ErrorState {
                objectName: "all_tracks_error"
                anchors.fill: parent
                visible: allTracksView.phase === "error"
                showRetry: true
                onRetryRequested: tracksModel.retry()
            }

            ListView {
                id: list
                objectName: "all_tracks_list"
                anchors.fill: parent
                anchors.leftMargin: 16
                // The rows' buttons stay clear of the letter rail.
                anchors.rightMargin: initialRail.visible ? initialRail.width + 12 : 16
                visible: allTracksView.shown && !page.gridShown
                clip: true
                spacing: page.compactRows ? 4 : 10
                boundsBehavior: Flickable.DragAndOvershootBounds
                model: page.section === "all" ? tracksModel.tracks : tracksModel.sectionTracks
                reuseItems: true
                cacheBuffer: 600
                delegate: page.compactRows ? compactRow : detailedRow
                // The focus stays with the track, Tab goes through the tracks in order.
                RowFocus.enabled: true

                property real lastY: 0

                onContentYChanged: {
                    const delta = contentY - lastY;
                    lastY = contentY;
                    if (visible)
                        tracksModel.handleScroll(contentY - originY + topMargin, delta, dragging);
                    page.checkEnds(list);
                }
                // Once the view has laid the new rows out: told of them, it
                // still measures its end where the old last row ended, and a
                // page landing with the view at that end asked for the next
                // one at once.
                onCountChanged: endsLater.restart()
                // Pulled down past the top: refresh.
                onDragEnded: if (verticalOvershoot < -page.pullDistance) tracksModel.refresh()

                topMargin: page.gridShown ? 0 : listHeader.height
                bottomMargin: page.gridShown ? 0 : listFooter.height
            }

            GridView {
                id: grid
                objectName: "all_tracks_grid"
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: initialRail.visible ? initialRail.width + 12 : 16
                visible: allTracksView.shown && page.gridShown
                clip: true
                boundsBehavior: Flickable.DragAndOvershootBounds
                model: page.gridShown ? (page.section === "all" ? tracksModel.tracks : tracksModel.sectionTracks) : null
                reuseItems: true
                cacheBuffer: 600
                RowFocus.enabled: true
                // Tiles at most gridSize wide, gridSize + 48 high; 8 px between
                // columns, 12 between rows.
                readonly property int columns: Math.max(1, Math.ceil((width + 8) / (tracksModel.gridSize + 8)))
                cellWidth: width / columns
                cellHeight: tracksModel.gridSize + 48 + 12
                topMargin: page.gridShown ? listHeader.height : 0
                bottomMargin: page.gridShown ? listFooter.height : 0

                property real lastY: 0

                onContentYChanged: {
                    const delta = contentY - lastY;
                    lastY = contentY;
                    if (visible)
                        tracksModel.handleScroll(contentY - originY + topMargin, delta, dragging);
                    page.checkEnds(grid);
                }
                onCountChanged: endsLater.restart()
                onDragEnded: if (verticalOvershoot < -page.pullDistance) tracksModel.refresh()

                delegate: Rectangle {
                    id: tile
                    required property int index
                    required property string trackId
                    required property string title
                    required property string artist
                    required property bool hasArtist
                    required property string album
                    required property string rawArtist
                    required property string placeholderText
                    required property string placeholderInitial
                    required property int placeholderTone

                    readonly property bool selected: tracksModel.selectedCount > 0 && tracksModel.isSelected(trackId)

                    objectName: "track_tile_" + trackId
                    width: grid.cellWidth - 8
                    // A pooled tile keeps its last track: out of sight and out of
                    // the screen reader's tree until it is given a new one.
                    GridView.onPooled: { tileArtwork.active = false; visible = false }
                    GridView.onReused: { tileArtwork.active = true; visible = true }
                    height: tracksModel.gridSize + 48
                    radius: Theme.cardRadius
                    color: selected ? Theme.secondaryContainer : Theme.card
                    Accessible.role: Accessible.ListItem
                    Accessible.name: title
                    Accessible.selectable: true
                    Accessible.selected: selected
                    Accessible.onPressAction: tracksModel.activate(tile.index)
                    activeFocusOnTab: true
                    Keys.onReturnPressed: tracksModel.activate(tile.index)
                    Keys.onEnterPressed: tracksModel.activate(tile.index)
                    Keys.onSpacePressed: tracksModel.activate(tile.index)

                    KeyboardRow {}

                    TapHandler {
                        onTapped: tracksModel.activate(tile.index)
                        onLongPressed: if (page.section === "all") tracksModel.longPress(tile.index)
                    }

                    ColumnLayout {
                        anchors.fill: parent
                        anchors.margins: 8
                        spacing: 0

                        Item {
                            id: artArea
                            Layout.fillWidth: true
                            Layout.fillHeight: true

                            TrackArtwork {
                                id: tileArtwork
                                anchors.centerIn: parent
                                size: Math.max(0, Math.min(artArea.width, artArea.height))
                                trackId: tile.trackId
                                serverBaseUrl: tracksModel.serverBaseUrl
                                placeholderText: tile.placeholderText
                                placeholderInitial: tile.placeholderInitial
                                placeholderTone: tile.placeholderTone
                            }

                            CheckBox {
                                anchors.top: parent.top
                                anchors.right: parent.right
                                visible: tracksModel.selectionMode
                                checked: tile.selected
                                Accessible.name: tile.title
                                onToggled: tracksModel.toggleSelection(tile.trackId)
                            }

                            TrackActionMenu {
                                anchors.top: parent.top
                                anchors.right: parent.right
                                visible: !tracksModel.selectionMode
                                trackId: tile.trackId
                                title: tile.title
                                album: tile.album
                                artist: tile.rawArtist
                                favorite: tracksModel.favoritesRevision >= 0 && tracksModel.isFavorite(tile.trackId)
                                onTriggered: action => tracksModel.trackAction(tile.index, action, true)
                            }
                        }

                        Label {
                            Layout.fillWidth: true
                            Layout.topMargin: 8
                            text: tile.title
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: Theme.text
                            font.weight: Font.Medium
                            Accessible.ignored: true
                        }

                        Label {
                            Layout.fillWidth: true
                            visible: tile.hasArtist
                            text: tile.artist
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: Theme.textSecondary
                            font.pixelSize: Theme.bodyMedium
                            Accessible.ignored: true
                        }
                    }
                }
            }

            Component {
                id: detailedRow

                TrackListRow {
                    id: row

                    width: list.width
                    serverBaseUrl: tracksModel.serverBaseUrl
                    selected: tracksModel.selectionPossible && tracksModel.selectedCount > 0
                              && tracksModel.isSelected(trackId)
                    onTapped: tracksModel.activate(index)
                    onLongPressed: tracksModel.longPress(index)

                    CheckBox {
                        objectName: "track_select_" + row.trackId
                        visible: tracksModel.selectionMode && tracksModel.selectionPossible
                        checked: row.selected
                        Accessible.name: row.title
                        onToggled: tracksModel.toggleSelection(row.trackId)
                    }

                    TrackActionMenu {
                        visible: !(tracksModel.selectionMode && tracksModel.selectionPossible)
                        trackId: row.trackId
                        title: row.title
                        album: row.album
                        artist: row.rawArtist
                        favorite: tracksModel.favoritesRevision >= 0 && tracksModel.isFavorite(row.trackId)
                        canDeleteDownload: page.section === "downloaded"
                        onTriggered: action => tracksModel.trackAction(row.index, action, false)
                    }
                }
            }

            Component {
                id: compactRow

                Rectangle {
                    id: compact
                    required property int index
                    required property string trackId
                    required property string title
                    required property string artist
                    required property string album
                    required property bool hasAlbum
                    required property string rawArtist
                    required property string durationText

                    readonly property bool selected: tracksModel.selectionPossible && tracksModel.selectedCount > 0
                                                     && tracksModel.isSelected(trackId)

                    objectName: "track_row_" + trackId
                    width: list.width
                    implicitHeight: compactContent.implicitHeight + 12
                    ListView.onPooled: visible = false
                    ListView.onReused: visible = true
                    radius: Theme.cardRadius
                    color: selected ? Theme.secondaryContainer : Theme.card
                    Accessible.role: Accessible.ListItem
                    Accessible.name: title
                    Accessible.selectable: true
                    Accessible.selected: selected
                    Accessible.onPressAction: tracksModel.activate(compact.index)
                    activeFocusOnTab: true
                    Keys.onReturnPressed: tracksModel.activate(compact.index)
                    Keys.onEnterPressed: tracksModel.activate(compact.index)
                    Keys.onSpacePressed: tracksModel.activate(compact.index)

                    KeyboardRow {}

                    TapHandler {
                        onTapped: tracksModel.activate(compact.index)
                        onLongPressed: tracksModel.longPress(compact.index)
                    }

                    RowLayout {
                        id: compactContent
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 4
                        anchors.topMargin: 6
                        anchors.bottomMargin: 6
                        spacing: 8

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0

                            Label {
                                objectName: "track-compact-title"
                                Layout.fillWidth: true
                                text: compact.title
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                color: Theme.text
                                Accessible.ignored: true
                            }

                            Label {
                                objectName: "track-compact-subtitle"
                                Layout.fillWidth: true
                                text: compact.artist + (compact.hasAlbum ? " \u00B7 " + compact.album : "")
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                color: Theme.textSecondary
                                font.pixelSize: Theme.bodyMedium
                                Accessible.ignored: true
                            }
                        }

                        Label {
                            visible: !tracksModel.selectionMode && compact.durationText.length > 0
                            text: compact.durationText
                            color: Theme.textSecondary
                            font.pixelSize: Theme.labelMedium
                            Accessible.ignored: true
                        }

                        CheckBox {
                            objectName: "track_select_" + compact.trackId
                            visible: tracksModel.selectionMode && tracksModel.selectionPossible
                            checked: compact.selected
                            Accessible.name: compact.title
                            onToggled: tracksModel.toggleSelection(compact.trackId)
                        }

                        TrackActionMenu {
                            visible: !(tracksModel.selectionMode && tracksModel.selectionPossible)
                            trackId: compact.trackId
                            title: compact.title
                            album: compact.album
                            artist: compact.rawArtist
                            favorite: tracksModel.favoritesRevision >= 0 && tracksModel.isFavorite(compact.trackId)
                            onTriggered: action => tracksModel.trackAction(compact.index, action, false)
                        }
                    }
                }
            }

            // The header and the end of the track views: items in the
            // active view's margins (a bound list refuses header components).
            Item {
                id: listHeader
                objectName: "all_tracks_header"
                parent: page.trackView.contentItem
                y: page.trackView.originY - height
                width: page.trackView.width
                height: headerRow.y + headerRow.implicitHeight + (page.gridShown ? 16 : 10)
                        + (previousFailure.visible ? previousFailure.implicitHeight + 10 : 0)

            Rectangle {
                id: lyricArea
                y: 12
                width: parent.width
                visible: page.section === "all" && tracksModel.searchText.trim().length > 0
                         && (tracksModel.isSearchingLyrics || tracksModel.lyricResults.count > 0)

                readonly property bool hasHits: tracksModel.lyricResults.count > 0

                objectName: "lyric_search_results"
                implicitHeight: hasHits ? column.implicitHeight + 20 : searching.implicitHeight + 16
                radius: hasHits ? 16 : 12
                color: Theme.surfaceContainerHighest

                RowLayout {
                    id: searching
                    visible: !lyricArea.hasHits && tracksModel.isSearchingLyrics
                    x: 12
                    y: 8
                    spacing: 8

                    AppBusyIndicator {
                        implicitWidth: 14
                        implicitHeight: 14
                        running: parent.visible
                        Accessible.ignored: true
                    }

                    Label {
                        text: "正在检索歌词..."
                        color: Theme.textSecondary
                    }
                }

                ColumnLayout {
                    id: column
                    visible: lyricArea.hasHits
                    x: 10
                    y: 10
                    width: lyricArea.width - 20
                    spacing: 10

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8

                        AppIcon {
                            name: "music_note"
                            size: 18
                            color: Theme.primary
                        }

                        Label {
                            text: "歌词模糊匹配"
                            font.weight: Font.Medium
                            color: Theme.text
                        }

                        Label {
                            objectName: "lyric_results_count"
                            text: tracksModel.lyricResults.count
                            color: Theme.textOnPrimaryContainer
                            padding: 2
                            leftPadding: 6
                            rightPadding: 6
                            background: Rectangle {
                                radius: 8
                                color: Theme.primaryContainer
                            }
                        }

                        AppBusyIndicator {
                            implicitWidth: 12
                            implicitHeight: 12
                            visible: tracksModel.isSearchingLyrics
                            running: visible
                            Accessible.ignored: true
                        }

                        Item {
                            Layout.fillWidth: true
                        }

                        Button {
                            objectName: "lyric_results_toggle"
                            flat: true
                            font.capitalization: Font.MixedCase
                            text: tracksModel.lyricResultsExpanded ? "收起横滑 \u2191" : "展开全部 \u2193"
                            Accessible.name: text
                            onClicked: tracksModel.lyricResultsExpanded = !tracksModel.lyricResultsExpanded
                        }
                    }

                    ListView {
                        id: hits
                        objectName: "lyric_results_list"
                        RowFocus.enabled: true
                        Layout.fillWidth: true
                        Layout.preferredHeight: tracksModel.lyricResultsExpanded ? contentHeight : 126
                        orientation: tracksModel.lyricResultsExpanded ? ListView.Vertical : ListView.Horizontal
                        interactive: !tracksModel.lyricResultsExpanded
                        spacing: tracksModel.lyricResultsExpanded ? 8 : 10
                        clip: true
                        model: tracksModel.lyricResults

                        delegate: Rectangle {
                            id: card
                            required property int index
                            required property string trackId
                            required property string title
                            required property string artist
                            required property string album
                            required property string snippet

                            objectName: "lyric_hit_" + trackId
                            width: tracksModel.lyricResultsExpanded ? hits.width : 270
                            height: tracksModel.lyricResultsExpanded ? cardColumn.implicitHeight + 20 : 126
                            radius: 12
                            color: Theme.card
                            Accessible.role: Accessible.ListItem
                            Accessible.name: title

                            TapHandler {
                                onTapped: tracksModel.playLyricHit(card.index)
                            }

                            ColumnLayout {
                                id: cardColumn
                                anchors.fill: parent
                                anchors.margins: 10
                                spacing: 8

                                RowLayout {
                                Layout.fillWidth: true
                                spacing: 8

                                TrackArtwork {
                                    size: tracksModel.lyricResultsExpanded ? 44 : 40
                                    trackId: card.trackId
                                    serverBaseUrl: tracksModel.serverBaseUrl
                                    placeholderText: card.album.length > 0 ? card.album : card.title
                                    placeholderInitial: placeholderText.length > 0
                                                        ? placeholderText.charAt(0).toUpperCase() : "\u266A"
                                }

                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 0

                                    Label {
                                        Layout.fillWidth: true
                                        text: card.title
                                        textFormat: Text.PlainText
                                        font.weight: Font.Bold
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                        color: Theme.text
                                    }

                                    Label {
                                        Layout.fillWidth: true
                                        text: tracksModel.lyricResultsExpanded
                                              ? card.artist + (card.artist.length > 0 && card.album.length > 0 ? " \u2022 " : "") + card.album
                                              : (card.artist.length > 0 ? card.artist : "未知歌手")
                                        textFormat: Text.PlainText
                                        font.pixelSize: 11
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                        color: Theme.textSecondary
                                    }
                                }

                                ToolButton {
                                    objectName: "lyric_hit_play"
                                    icon.source: Theme.icon("play_arrow")
                                    ToolTip.visible: hovered
                                    ToolTip.delay: Theme.toolTipDelay
                                    ToolTip.text: "播放"
                                    Accessible.name: ToolTip.text
                                    onClicked: tracksModel.playLyricHit(card.index)
                                }

                                TrackActionMenu {
                                    trackId: card.trackId
                                    title: card.title
                                    album: card.album
                                    artist: card.artist
                                    favorite: tracksModel.favoritesRevision >= 0
                                              && tracksModel.isFavorite(card.trackId)
                                    onTriggered: action => tracksModel.lyricHitAction(card.index, action)
                                }
                                }

                                Label {
                                    objectName: "lyric_hit_snippet"
                                    Layout.fillWidth: true
                                    Layout.fillHeight: !tracksModel.lyricResultsExpanded
                                    text: tracksModel.snippetMarkup(card.snippet, Theme.primary)
                                    textFormat: Text.StyledText
                                    wrapMode: Text.Wrap
                                    maximumLineCount: tracksModel.lyricResultsExpanded ? 3 : 2
                                    elide: Text.ElideRight
                                    lineHeight: tracksModel.lyricResultsExpanded ? 1.4 : 1.3
                                    font.pixelSize: tracksModel.lyricResultsExpanded ? 12 : 11
                                    color: Theme.text
                                }
                            }
                        }
                    }
                }
            }

                // The title at the left, the buttons anchored at the right: in
                // a row layout they stood mid-header once the view had been
                // laid out narrower (Qt 6.4 kept the older split).
                Item {
                    id: headerRow
                    y: lyricArea.visible ? lyricArea.y + lyricArea.height + 10 : 12
                    width: parent.width
                    implicitHeight: Math.max(headerTitles.implicitHeight, headerButtons.implicitHeight)

                    ColumnLayout {
                        id: headerTitles
                        anchors.left: parent.left
                        anchors.right: headerButtons.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2

                        HeadingText {
                            objectName: "all_tracks_title"
                            text: page.section === "all" ? L10n.text["mediaLibrary.allTracks"]
                                                         : tracksModel.sectionTitle
                            font.pixelSize: Theme.titleLarge
                            font.weight: Font.Medium
                            color: Theme.text
                        }

                        Label {
                            objectName: "all_tracks_summary"
                            text: tracksModel.summary
                            textFormat: Text.PlainText
                            color: Theme.textSecondary
                            font.pixelSize: Theme.bodyMedium
                        }
                    }

                    Row {
                        id: headerButtons
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8

                        LibraryViewStyleButton {
                            anchors.verticalCenter: parent.verticalCenter
                            visible: !tracksModel.selectionMode && page.section !== "downloaded"
                            viewStyle: tracksModel.viewStyle
                            onStyleChosen: style => tracksModel.viewStyle = style
                        }

                        LibraryGridSizeButton {
                            anchors.verticalCenter: parent.verticalCenter
                            visible: !tracksModel.selectionMode && page.gridShown
                            gridSize: tracksModel.gridSize
                            onSizeChosen: size => tracksModel.gridSize = size
                        }

                        TrackSortControl {
                            anchors.verticalCenter: parent.verticalCenter
                            visible: !tracksModel.selectionMode
                            field: tracksModel.sortField
                            direction: tracksModel.sortDirection
                            onSortChosen: (field, direction) => tracksModel.setSort(field, direction)
                        }
                    }
                }

                // The page before the first row failed: its retry, right above it.
                TrackPageRetry {
                    id: previousFailure
                    objectName: "all_tracks_previous_failed"
                    y: headerRow.y + headerRow.implicitHeight + 10
                    width: parent.width
                    visible: page.section === "all" && (tracksModel.previousPageFailed || page.retryingPrevious)
                    onRetryRequested: page.retryPage(previousFailure, true)
                }
            }

            Item {
                id: listFooter
                parent: page.trackView.contentItem
                readonly property bool empty: page.trackCount === 0
                readonly property bool more: page.section === "all" && (tracksModel.hasMore || tracksModel.isLoadingMore)
                // The view draws its content beyond what it shows: a spinner
                // out of sight would still draw every frame.
                readonly property bool inSight: y < page.trackView.contentY + page.trackView.height
                                                && y + height > page.trackView.contentY
                // The next page (or the search) failed: no more is asked for
                // until the retry, which the footer offers instead (and keeps,
                // with the focus, while a retry from the keyboard loads it).
                readonly property bool failed: page.section === "all" && (tracksModel.nextPageFailed || page.retryingNext)
                readonly property bool busy: more && !failed && (!empty || tracksModel.isLoadingMore)
                y: page.trackView.originY + page.trackView.contentHeight
                width: page.trackView.width
                height: (failed ? nextFailure.implicitHeight + 32
                                : busy ? 72 : empty ? emptyState.implicitHeight + 96 : 24)
                        + (tracksModel.selectionMode && page.gridShown ? 64 : 0)

                AppBusyIndicator {
                    objectName: "all_tracks_more"
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 16
                    visible: listFooter.busy
                    running: visible && listFooter.inSight
                    Accessible.ignored: true
                }

                TrackPageRetry {
                    id: nextFailure
                    objectName: "all_tracks_more_failed"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    y: 16
                    visible: listFooter.failed
                    onRetryRequested: page.retryPage(nextFailure, false)
                }

                EmptyState {
                    id: emptyState
                    objectName: "all_tracks_empty"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    y: 48
                    height: implicitHeight
                    visible: listFooter.empty && !listFooter.failed && !listFooter.busy
                    title: page.emptyTitle()
                    message: page.emptyMessage()
                }
            }

            TrackBatchBar {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 16
                visible: tracksModel.selectionMode && tracksModel.selectionPossible
                selectedCount: tracksModel.selectedCount
                canSelectAll: page.trackCount > 0
                canDownload: page.section === "all"
                canDeleteDownloads: page.section === "downloaded"
                onExitRequested: tracksModel.exitSelection()
                onSelectAllRequested: tracksModel.selectAll()
                onAddToQueueRequested: tracksModel.batchAddToQueue()
                onPushToXiaoAiRequested: tracksModel.batchPushToXiaoAi()
                onAddToPlaylistRequested: tracksModel.batchAddToPlaylist()
                onAddToFavoritesRequested: tracksModel.batchAddToFavorites()
                onDownloadRequested: tracksModel.batchDownload()
                onDeleteDownloadsRequested: tracksModel.batchDeleteDownloads()
            }

            TrackInitialRail {
                id: initialRail
                anchors.right: parent.right
                anchors.rightMargin: 6
                y: 12
                // Every letter within reach, above whatever lies below the list.
                height: Math.min(implicitHeight, parent.height - y - 12)
                visible: page.section === "all" && allTracksView.phase === "data" && tracksModel.railVisible
                model: tracksModel.rail
                backgroundOpacity: tracksModel.railOpacity
                onLetterChosen: row => tracksModel.jumpToInitial(row)
            }

            Connections {
                target: tracksModel
                function onJumped() {
                    if (page.gridShown)
                        grid.positionViewAtBeginning();
                    else
                        list.positionViewAtBeginning();
                }
                function onSectionChanged() {
                    list.positionViewAtBeginning();
                    grid.positionViewAtBeginning();
                }
                // Once the window is full, a page drops as many rows at one end
                // as it adds at the other: the view's row count and content
                // height stay the same, so it neither re-measures its ends nor
                // reports a change that would run checkEnds. Re-check once the
                // view has taken the new rows.
                function onPageChanged() {
                    windowMovedLater.restart();
                    page.focusRetriedPage();
                }
            }

            // A page put before the window leaves the row at the top of the
            // view where it is on the screen. The view keeps its rows in
            // place itself only while some rows are above those it shows; at
            // the very top it would show the new rows instead, still be at
            // the top, and ask for the page before them at once.
            Connections {
                target: tracksModel
                function onRowsAboutToBePrepended() {
                    page.holdTopRow(page.gridShown ? grid : list);
                }
                function onRowsPrepended(rows) {
                    page.restoreTopRow(page.gridShown ? grid : list, rows, 0);
                }
            }
        }

        Item {
            id: groupsView
            objectName: "library_groups_view"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !page.trackSection

            readonly property AsyncValueState sectionValue: tracksModel.sectionState
            readonly property string phase: sectionValue.loading && !(sectionValue.refreshing && sectionValue.hasValue) ? "loading"
                                            : sectionValue.hasError ? "error" : sectionValue.hasValue ? "data" : "loading"
            readonly property bool playlistsShown: page.section === "playlists"
            readonly property bool gridStyle: tracksModel.viewStyle === "grid"
            readonly property bool compactStyle: tracksModel.viewStyle === "list"
            readonly property var groupModel: tracksModel.groups
            readonly property string groupIcon: page.section === "albums" ? "album" : "person"

            function open(row) {
                tracksModel.openGroup(row);
            }

            LoadingState {
                anchors.fill: parent
                visible: groupsView.phase === "loading"
            }

            ErrorState {
                objectName: "library_groups_error"
                anchors.fill: parent
                visible: groupsView.phase === "error"
                showRetry: true
                onRetryRequested: tracksModel.retry()
            }

            PlaylistLibraryView {
                objectName: "library_playlists_view"
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                visible: groupsView.playlistsShown && groupsView.phase === "data"
                header: true
                compact: groupsView.compactStyle
                grid: groupsView.gridStyle
                gridTileExtent: tracksModel.gridSize
                workflowUi: tracksModel.workflowUi
            }

            ColumnLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                visible: groupsView.phase === "data" && !groupsView.playlistsShown
                spacing: 8

                EmptyState {
                    objectName: "library_groups_empty"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    visible: groupsView.groupModel.count === 0
                    title: page.section === "albums" ? L10n.text["mediaLibrary.albums"]
                           : L10n.text["mediaLibrary.artists"]
                    message: page.section === "albums" ? L10n.text["mediaLibrary.noAlbums"]
                             : L10n.text["mediaLibrary.noArtists"]
                }

                ListView {
                    id: groupList
                    objectName: "library_groups_list"
                    RowFocus.enabled: true
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    visible: !groupsView.gridStyle && count > 0
                    clip: true
                    spacing: 10
                    topMargin: 8
                    bottomMargin: 24
                    model: groupsView.gridStyle ? null : groupsView.groupModel
                    reuseItems: true

                    property real lastY: 0
                    onContentYChanged: {
                        const delta = contentY - lastY;
                        lastY = contentY;
                        if (visible)
                            tracksModel.handleScroll(contentY - originY + topMargin, delta, dragging);
                    }
                    onDragEnded: if (verticalOvershoot < -page.pullDistance) tracksModel.refresh()

                    delegate: LibraryGroupCard {
                        required property int index

                        objectName: "library_group_" + index
                        compact: groupsView.compactStyle
                        serverBaseUrl: tracksModel.serverBaseUrl
                        groupIcon: groupsView.groupIcon
                        onOpened: groupsView.open(index)
                    }
                }

                GridView {
                    id: groupGrid
                    objectName: "library_groups_grid"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    visible: groupsView.gridStyle && count > 0
                    clip: true
                    topMargin: 8
                    bottomMargin: 24
                    // Room for the focus ring of the first column's cells,
                    // the cells where they were.
                    Layout.leftMargin: -leftMargin
                    leftMargin: 6
                    model: groupsView.gridStyle ? groupsView.groupModel : null
                    readonly property int columns: Math.max(1, Math.ceil((width - leftMargin + 8) / (tracksModel.gridSize + 8)))
                    cellWidth: (width - leftMargin) / columns
                    cellHeight: tracksModel.gridSize + 40 + 12
                    RowFocus.enabled: true

                    delegate: LibraryGroupCell {
                        required property int index

                        objectName: "library_group_tile_" + index
                        width: groupGrid.cellWidth
                        height: groupGrid.cellHeight
                        serverBaseUrl: tracksModel.serverBaseUrl
                        groupIcon: groupsView.groupIcon
                        onOpened: groupsView.open(index)
                    }
                }
            }
        }
    }

    TrackWorkflowDialogs {
        objectName: "track_workflow_dialogs"
        anchors.fill: parent
        ui: tracksModel.workflowUi
    }

    // A failed page retried with the focus on its retry: the retry stays,
    // with the focus, while its page loads, and the page's first row takes
    // the focus once the page is in and laid out (the row after
    // `retryAnchor`, or the one before it for the page above). A screen
    // reader hears that row alone; a page that fails again leaves the focus
    // on its retry.
    property string retryAnchor: ""
    property bool retryAbove: false
    property int retryFocusReason: Qt.OtherFocusReason
    readonly property bool retryingNext: retryAnchor.length > 0 && !retryAbove
    readonly property bool retryingPrevious: retryAnchor.length > 0 && retryAbove

    function retryPage(failure, above) {
        if (failure.retryFocused && page.retryAnchor.length === 0) {
            page.retryAnchor = tracksModel.trackIdAt(above ? 0 : tracksModel.tracks.count - 1);
            page.retryAbove = above;
            page.retryFocusReason = failure.retryFocusReason;
        }
        if (above)
            tracksModel.retryPreviousPage();
        else
            tracksModel.retryNextPage();
    }

    function focusRetriedPage() {
        if (page.retryAnchor.length === 0 || tracksModel.isLoadingMore)
            return;
        const view = page.gridShown ? grid : list;
        // Once the view has the page's rows, and has put the page above in place.
        if (page.section === "all" && (page.heldRow >= 0 || view.count !== tracksModel.tracks.count)) {
            focusRetriedLater.restart();
            return;
        }
        const anchor = tracksModel.rowOfTrack(page.retryAnchor);
        const failedAgain = page.retryAbove ? tracksModel.previousPageFailed : tracksModel.nextPageFailed;
        const row = anchor < 0 ? -1 : anchor + (page.retryAbove ? -1 : 1);
        if (page.section === "all" && !failedAgain && row >= 0 && row < tracksModel.tracks.count)
            view.RowFocus.focusRow(row, page.retryFocusReason);
        page.retryAnchor = "";
    }

    // The row at the top of a view, its track and its distance from the
    // view's top, while a page is put before it.
    property int heldRow: -1
    property string heldTrack: ""
    property real heldOffset: 0

    function holdTopRow(view) {
        page.heldRow = -1;
        if (!view.visible || page.section !== "all" || view.count === 0)
            return;
        // The first row under the top edge (a gap between rows answers -1).
        let row = -1;
        for (let dy = 1; row < 0 && dy < 40; dy += 8)
            row = view.indexAt(view.width / 2, view.contentY + dy);
        if (row < 0 && view.contentY <= view.originY) {
            // Above the first row (pulled or scrolled past the top): the first
            // row stays where it is, made or not. Left alone, the view would
            // keep its top, make every new row there and ask for the page
            // before them at once.
            page.heldRow = 0;
            page.heldTrack = tracksModel.trackIdAt(0);
            page.heldOffset = view.originY - view.contentY;
            return;
        }
        const item = row >= 0 ? view.itemAtIndex(row) : null;
        if (!item)
            return;
        page.heldRow = row;
        page.heldTrack = item.trackId;
        page.heldOffset = item.y - view.contentY;
    }

    function restoreTopRow(view, inserted, attempt) {
        if (page.heldRow < 0)
            return;
        if ((attempt || 0) > 10) {
            page.heldRow = -1;
            return;
        }
        const row = page.heldRow + inserted;
        view.forceLayout();
        if (view.count !== tracksModel.tracks.count) {
            // The view has not been told of the new rows yet.
            Qt.callLater(page.restoreTopRow, view, inserted, (attempt || 0) + 1);
            return;
        }
        view.forceLayout();
        let item = view.itemAtIndex(row);
        if (!item) {
            view.positionViewAtIndex(row, ListView.Beginning);
            item = view.itemAtIndex(row);
        }
        if (!item || item.trackId !== page.heldTrack) {
            Qt.callLater(page.restoreTopRow, view, inserted, (attempt || 0) + 1);
            return;
        }
        page.heldRow = -1;
        view.contentY = item.y - page.heldOffset;
        page.checkEnds(view);
    }

    // After the window moved: lays the view out with the new rows, makes it
    // measure its ends again (a still view only does so when it moves, so
    // it is moved by a pixel and back) and asks for the next page when one
    // end is still close.
    function windowMoved() {
        const view = page.gridShown ? grid : list;
        if (!view.visible || page.section !== "all")
            return;
        page.trimPool(view);
        if (page.gridShown)
            grid.forceLayout();
        else
            list.forceLayout();
        if (!view.moving) {
            const y = view.contentY;
            view.contentY = y + 1;
            view.contentY = y;
        }
        page.checkEnds(view);
    }

    // A view keeps every delegate it once needed at the same time in its
    // pool for good (its pool is used in turn, so none ever ages out): should
    // rows ever be made in a burst, they would stay for the page's life.
    // Beyond a few screens of rows the unused ones are let go.
    function trimPool(view) {
        const limit = 3 * Math.ceil((view.height + 2 * view.cacheBuffer) / 48) + 2;
        if (view.contentItem.children.length <= limit)
            return;
        view.reuseItems = false;
        view.reuseItems = true;
    }

    // Within 320 px of an end of the all-tracks list, the page on that side.
    function checkEnds(view) {
        // Not while a page is put in place above the rows in view.
        if (!view.visible || page.section !== "all" || page.heldRow >= 0)
            return;
        const top = view.originY - view.topMargin;
        const end = Math.max(top, view.originY + view.contentHeight + view.bottomMargin - view.height);
        // Left beyond an end (put there by code, not held by a drag or on
        // its way back), the view would make every row of a page that lands
        // there at once: it rests at that end instead.
        if (!view.moving && (view.contentY < top || view.contentY > end)) {
            view.contentY = Math.min(Math.max(view.contentY, top), end);
            return;
        }
        const before = view.contentY - top;
        const after = end - view.contentY;
        if (before <= 320 && tracksModel.offset > 0)
            tracksModel.loadPrevious();
        if (after <= 320)
            tracksModel.loadMore();
    }
}
