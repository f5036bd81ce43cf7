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

        AllTracksView {
            id: allTracks
            objectName: "all_tracks_view"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: tracksModel.section === "all"
            pageModel: tracksModel
            onTrackActivated: row => page.trackActivated(row)
            onTrackAction: (row, action) => page.trackAction(row, action)
        }

        Loader {
            objectName: "tracks_section_content"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: active
            // Keyed by section: every switch starts the content afresh.
            active: tracksModel.section !== "all"
            sourceComponent: otherSection
        }
    }

    Component {
        id: otherSection

        EmptyState {
            objectName: "tracks_section_pending"
            title: L10n.isChinese ? "暂无曲目" : "No tracks"
        }
    }
}
