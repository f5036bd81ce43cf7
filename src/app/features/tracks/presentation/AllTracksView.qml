pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The all-tracks section: the server's paged list with its header, the
// loading and error states, selection with its bar, and the initials rail.
// The header and footer are children of the list's content (in its top and
// bottom margins), not header and footer components: Qt 6.4 refuses to
// instantiate a bound header or footer component.
Item {
    id: root

    required property TracksPageModel pageModel

    signal trackActivated(int row)
    signal trackAction(int row, string action)
    signal lyricHitActivated(int row)

    readonly property var state: root.pageModel.tracksState
    readonly property string phase: state.loading && !(state.refreshing && state.hasValue) ? "loading"
                                    : state.hasError ? "error" : state.hasValue ? "data" : "loading"

    LoadingState {
        objectName: "all_tracks_loading"
        anchors.fill: parent
        visible: root.phase === "loading"
    }

    ErrorState {
        objectName: "all_tracks_error"
        anchors.fill: parent
        visible: root.phase === "error"
        showRetry: true
        onRetryRequested: root.pageModel.retry()
    }

    ListView {
        id: list
        objectName: "all_tracks_list"
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        visible: root.phase === "data"
        clip: true
        spacing: 10
        boundsBehavior: Flickable.DragAndOvershootBounds
        model: root.pageModel.tracks
        reuseItems: true
        cacheBuffer: 600

        // Within 320 px of an end, the next page on that side.
        function checkEnds() {
            if (!visible || root.pageModel.section !== "all")
                return;
            const before = contentY - (originY - topMargin);
            const after = originY + contentHeight + bottomMargin - (contentY + height);
            if (before <= 320 && root.pageModel.offset > 0)
                root.pageModel.loadPrevious();
            if (after <= 320)
                root.pageModel.loadMore();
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

            LyricSearchResults {
                id: lyricArea
                y: 12
                width: parent.width
                visible: root.pageModel.searchText.trim().length > 0
                         && (root.pageModel.isSearchingLyrics || root.pageModel.lyricResults.count > 0)
                pageModel: root.pageModel
                onHitActivated: row => root.lyricHitActivated(row)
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
                        text: root.pageModel.summary
                        textFormat: Text.PlainText
                        color: Theme.textSecondary
                        font.pixelSize: Theme.bodyMedium
                    }
                }

                TrackSortControl {
                    visible: !root.pageModel.selectionMode
                    field: root.pageModel.sortField
                    direction: root.pageModel.sortDirection
                    onSortChosen: (field, direction) => root.pageModel.setSort(field, direction)
                }
            }
        }

        Item {
            id: listFooter
            parent: list.contentItem
            y: list.originY + list.contentHeight
            width: list.width
            height: list.count === 0 ? emptyState.implicitHeight + 48
                                     : (root.pageModel.hasMore || root.pageModel.isLoadingMore ? 72 : 24)

            BusyIndicator {
                objectName: "all_tracks_more"
                anchors.centerIn: parent
                visible: list.count > 0 && (root.pageModel.hasMore || root.pageModel.isLoadingMore)
                running: visible
                Accessible.ignored: true
            }

            EmptyState {
                id: emptyState
                objectName: "all_tracks_empty"
                anchors.fill: parent
                visible: list.count === 0
                title: root.pageModel.searchText.trim().length > 0 && root.pageModel.lyricResults.count > 0
                       ? "已在歌词中匹配到歌曲"
                       : root.pageModel.searchText.trim().length > 0
                       ? (L10n.isChinese ? "没有匹配的曲目" : "No matching tracks")
                       : (L10n.isChinese ? "暂无曲目" : "No tracks")
                message: root.pageModel.searchText.trim().length > 0 && root.pageModel.lyricResults.count > 0
                         ? "未在曲目名或艺人中找到直接匹配，可点击上方歌词匹配直接播放"
                         : root.pageModel.searchText.trim().length > 0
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
            serverBaseUrl: root.pageModel.serverBaseUrl
            selected: root.pageModel.selectedCount > 0 && root.pageModel.isSelected(trackId)
            onTapped: {
                if (root.pageModel.selectionMode)
                    root.pageModel.toggleSelection(trackId);
                else
                    root.trackActivated(index);
            }
            onLongPressed: root.pageModel.enterSelection(trackId)

            CheckBox {
                objectName: "track_select_" + row.trackId
                visible: root.pageModel.selectionMode
                checked: row.selected
                Accessible.name: row.title
                onToggled: root.pageModel.toggleSelection(row.trackId)
            }

            TrackActionMenu {
                visible: !root.pageModel.selectionMode
                trackId: row.trackId
                title: row.title
                album: row.album
                artist: row.rawArtist
                onTriggered: action => root.trackAction(row.index, action)
            }
        }
    }

    TrackBatchBar {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        visible: root.pageModel.selectionMode
        selectedCount: root.pageModel.selectedCount
        canSelectAll: list.count > 0
        onExitRequested: root.pageModel.exitSelection()
        onSelectAllRequested: root.pageModel.selectAll()
    }

    TrackInitialRail {
        anchors.right: parent.right
        anchors.rightMargin: 6
        y: 12
        visible: root.phase === "data" && root.pageModel.railVisible
        model: root.pageModel.rail
        backgroundOpacity: root.pageModel.railOpacity
        onLetterChosen: row => root.pageModel.jumpToInitial(row)
    }

    Connections {
        target: root.pageModel
        function onJumped() {
            list.positionViewAtBeginning();
        }
    }
}
