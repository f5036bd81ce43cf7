pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The music library: the section chips, the search, and the all-tracks list
// paged from the server in both directions with its initials rail.
Page {
    id: page

    property var route: ({})
    // The search the page opens with ("q" of /tracks).
    property string initialQuery: ""

    // A row was activated or a menu entry chosen (for the track workflow).
    signal trackActivated(int row)
    signal trackAction(int row, string action)
    signal lyricHitActivated(int row)

    objectName: "tracks-page"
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

    Component.onCompleted: {
        tracksModel.start(routeQuery());
    }
    onInitialQueryChanged: {
        const next = page.initialQuery.trim();
        if (next !== tracksModel.searchText.trim())
            tracksModel.searchText = next;
    }

    Shortcut {
        sequence: "F5"
        onActivated: tracksModel.refresh()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        LibrarySectionTabs {
            objectName: "library_section_tabs"
            Layout.fillWidth: true
            section: tracksModel.section
            onSelected: section => tracksModel.selectSection(section)
        }

        TextField {
            id: searchField
            objectName: "tracks_search"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 8
            visible: tracksModel.section === "all" || tracksModel.section === "favorites"
                     || tracksModel.section === "downloaded"
            placeholderText: L10n.isChinese ? "搜索曲目、歌手或专辑" : "Search tracks, artists, or albums"
            text: tracksModel.searchText
            inputMethodHints: Qt.ImhNoPredictiveText
            Accessible.name: placeholderText
            onTextEdited: tracksModel.searchText = text
            rightPadding: clearButton.visible ? clearButton.width + 4 : 8

            ToolButton {
                id: clearButton
                objectName: "tracks_search_clear"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: tracksModel.searchText.length > 0
                text: "\u2715"
                ToolTip.visible: hovered
                ToolTip.delay: Theme.toolTipDelay
                ToolTip.text: L10n.isChinese ? "删除" : "Delete"
                Accessible.name: ToolTip.text
                onClicked: tracksModel.searchText = ""
            }
        }

        Item {
            id: allTracksView
            objectName: "all_tracks_view"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: tracksModel.section === "all"

            readonly property AsyncValueState pageState: tracksModel.tracksState
            readonly property string phase: pageState.loading && !(pageState.refreshing && pageState.hasValue)
                                            ? "loading" : pageState.hasError ? "error"
                                            : pageState.hasValue ? "data" : "loading"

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
                anchors.rightMargin: 16
                visible: allTracksView.phase === "data"
                clip: true
                spacing: 10
                boundsBehavior: Flickable.DragAndOvershootBounds
                model: tracksModel.tracks
                reuseItems: true
                cacheBuffer: 600

                // Within 320 px of an end, the next page on that side.
                function checkEnds() {
                    if (!visible || tracksModel.section !== "all")
                        return;
                    const before = contentY - (originY - topMargin);
                    const after = originY + contentHeight + bottomMargin - (contentY + height);
                    if (before <= 320 && tracksModel.offset > 0)
                        tracksModel.loadPrevious();
                    if (after <= 320)
                        tracksModel.loadMore();
                }

                onContentYChanged: checkEnds()
                onCountChanged: checkEnds()

                topMargin: listHeader.height
                bottomMargin: listFooter.height

                Item {
                    id: listHeader
                    parent: list.contentItem
                    y: list.originY - height
                    width: list.width
                    height: headerRow.y + headerRow.implicitHeight + 10

                    Rectangle {
                        id: lyricArea
                        y: 12
                        width: parent.width
                        visible: tracksModel.searchText.trim().length > 0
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

                            BusyIndicator {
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

                                Label {
                                    text: "\u266A"
                                    font.pixelSize: 18
                                    color: Theme.primary
                                    Accessible.ignored: true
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

                                BusyIndicator {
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
                                        onTapped: page.lyricHitActivated(card.index)
                                    }

                                    ColumnLayout {
                                        id: cardColumn
                                        anchors.fill: parent
                                        anchors.margins: 10
                                        spacing: 8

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

                    RowLayout {
                        id: headerRow
                        y: lyricArea.visible ? lyricArea.y + lyricArea.height + 10 : 12
                        width: parent.width
                        spacing: 8

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2

                            Label {
                                objectName: "all_tracks_title"
                                text: L10n.isChinese ? "全部曲目" : "All tracks"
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

                        TrackSortControl {
                            visible: !tracksModel.selectionMode
                            field: tracksModel.sortField
                            direction: tracksModel.sortDirection
                            onSortChosen: (field, direction) => tracksModel.setSort(field, direction)
                        }
                    }
                }

                Item {
                    id: listFooter
                    parent: list.contentItem
                    y: list.originY + list.contentHeight
                    width: list.width
                    height: list.count === 0 ? emptyState.implicitHeight + 48
                                             : (tracksModel.hasMore || tracksModel.isLoadingMore ? 72 : 24)

                    BusyIndicator {
                        objectName: "all_tracks_more"
                        anchors.centerIn: parent
                        visible: list.count > 0 && (tracksModel.hasMore || tracksModel.isLoadingMore)
                        running: visible
                        Accessible.ignored: true
                    }

                    EmptyState {
                        id: emptyState
                        objectName: "all_tracks_empty"
                        anchors.fill: parent
                        visible: list.count === 0
                        title: tracksModel.searchText.trim().length > 0 && tracksModel.lyricResults.count > 0
                               ? "已在歌词中匹配到歌曲"
                               : tracksModel.searchText.trim().length > 0
                               ? (L10n.isChinese ? "没有匹配的曲目" : "No matching tracks")
                               : (L10n.isChinese ? "暂无曲目" : "No tracks")
                        message: tracksModel.searchText.trim().length > 0 && tracksModel.lyricResults.count > 0
                                 ? "未在曲目名或艺人中找到直接匹配，可点击上方歌词匹配直接播放"
                                 : tracksModel.searchText.trim().length > 0
                                 ? (L10n.isChinese ? "试试其他关键词，或关闭收藏筛选。"
                                                   : "Try another search or turn off the favorites filter.")
                                 : (L10n.isChinese ? "服务器返回的曲目列表为空。"
                                                   : "The server returned an empty track list.")
                    }
                }

                delegate: TrackListCard {
                    id: row
                    required property int index
                    required trackId
                    required title
                    required artist
                    required artistLine
                    required detailLine
                    required property string album
                    required property string rawArtist
                    required placeholderText
                    required placeholderInitial
                    required placeholderTone

                    objectName: "track_row_" + trackId
                    width: list.width
                    showAlbum: true
                    serverBaseUrl: tracksModel.serverBaseUrl
                    selected: tracksModel.selectedCount > 0 && tracksModel.isSelected(trackId)
                    onTapped: {
                        if (tracksModel.selectionMode)
                            tracksModel.toggleSelection(trackId);
                        else
                            page.trackActivated(index);
                    }
                    onLongPressed: tracksModel.enterSelection(trackId)

                    CheckBox {
                        objectName: "track_select_" + row.trackId
                        visible: tracksModel.selectionMode
                        checked: row.selected
                        Accessible.name: row.title
                        onToggled: tracksModel.toggleSelection(row.trackId)
                    }

                    TrackActionMenu {
                        visible: !tracksModel.selectionMode
                        trackId: row.trackId
                        title: row.title
                        album: row.album
                        artist: row.rawArtist
                        onTriggered: action => page.trackAction(row.index, action)
                    }
                }
            }

            TrackBatchBar {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 16
                visible: tracksModel.selectionMode
                selectedCount: tracksModel.selectedCount
                canSelectAll: list.count > 0
                onExitRequested: tracksModel.exitSelection()
                onSelectAllRequested: tracksModel.selectAll()
            }

            TrackInitialRail {
                anchors.right: parent.right
                anchors.rightMargin: 6
                y: 12
                visible: allTracksView.phase === "data" && tracksModel.railVisible
                model: tracksModel.rail
                backgroundOpacity: tracksModel.railOpacity
                onLetterChosen: row => tracksModel.jumpToInitial(row)
            }

            Connections {
                target: tracksModel
                function onJumped() {
                    list.positionViewAtBeginning();
                }
            }
        }

        EmptyState {
            objectName: "tracks_section_pending"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: tracksModel.section !== "all"
            title: L10n.isChinese ? "暂无曲目" : "No tracks"
        }
    }
}
