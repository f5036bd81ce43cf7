pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The bar over a track list in selection mode: leave the mode, the count,
// select all, and the actions on the selected tracks.
Rectangle {
    id: root

    property int selectedCount: 0
    property bool canSelectAll: false
    // The download and delete-downloads actions are given by the section.
    property bool canDownload: false
    property bool canDeleteDownloads: false

    signal exitRequested()
    signal selectAllRequested()
    signal addToQueueRequested()
    signal pushToXiaoAiRequested()
    signal addToPlaylistRequested()
    signal addToFavoritesRequested()
    signal downloadRequested()
    signal deleteDownloadsRequested()

    function run(key) {
        switch (key) {
        case "all_tracks_add_to_queue": root.addToQueueRequested(); break;
        case "all_tracks_push_xiaoai": root.pushToXiaoAiRequested(); break;
        case "all_tracks_add_to_playlist": root.addToPlaylistRequested(); break;
        case "selected_tracks_add_favorite": root.addToFavoritesRequested(); break;
        case "all_tracks_download": root.downloadRequested(); break;
        case "downloaded_tracks_delete": root.deleteDownloadsRequested(); break;
        }
    }

    objectName: "track_batch_bar"
    implicitHeight: row.implicitHeight + 8
    radius: 20
    color: Theme.secondaryContainer

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 4
        spacing: 4

        ToolButton {
            objectName: "all_tracks_exit_selection"
            icon.source: Theme.icon("close")
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            ToolTip.text: L10n.text["mediaLibrary.exitSelection"]
            Accessible.name: ToolTip.text
            onClicked: root.exitRequested()
        }

        Label {
            objectName: "all_tracks_selected_count"
            Layout.fillWidth: true
            text: L10n.text["mediaLibrary.selectedTracks"].arg(root.selectedCount)
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.textOnSecondaryContainer
        }

        ToolButton {
            objectName: "all_tracks_select_all"
            icon.source: Theme.icon("select_all")
            enabled: root.canSelectAll
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            ToolTip.text: L10n.text["mediaLibrary.selectAll"]
            Accessible.name: ToolTip.text
            onClicked: root.selectAllRequested()
        }

        // A Row, not the layout: the list is made anew when a flag changes, and
        // a Qt 6.4 layout can keep a dropped button.
        Row {
            Repeater {
                model: [
                    { key: "all_tracks_add_to_queue", icon: "queue_music", label: L10n.text["mediaLibrary.addToQueue"],
                      shown: true },
                    { key: "all_tracks_push_xiaoai", icon: "speaker", label: "推送到小爱音箱", shown: true },
                    { key: "all_tracks_add_to_playlist", icon: "playlist_add", label: L10n.text["mediaLibrary.addToPlaylist"],
                      shown: true },
                    { key: "selected_tracks_add_favorite", icon: "favorite_border", label: L10n.text["mediaLibrary.addFavorite"],
                      shown: true },
                    { key: "all_tracks_download", icon: "download", label: L10n.text["mediaLibrary.downloadSelectedTracks"],
                      shown: root.canDownload },
                    { key: "downloaded_tracks_delete", icon: "delete",
                      label: L10n.text["mediaLibrary.deleteDownloadedTrack"], shown: root.canDeleteDownloads }
                ]

                delegate: ToolButton {
                    required property var modelData
                    objectName: modelData.key
                    visible: modelData.shown
                    enabled: root.selectedCount > 0
                    icon.source: Theme.icon(modelData.icon)
                    ToolTip.visible: hovered
                    ToolTip.delay: Theme.toolTipDelay
                    ToolTip.text: modelData.label
                    Accessible.name: ToolTip.text
                    onClicked: root.run(modelData.key)
                }
            }
        }
    }
}
