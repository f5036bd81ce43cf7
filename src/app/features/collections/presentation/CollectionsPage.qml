import QtQuick
import QtQuick.Controls
import Velorune

// The user's playlists: create one, play one or open its page. The list
// waits for the cover tracks; when they fail it shows their error.
PageFrame {
    id: page

    property var route: ({})

    objectName: "collections-page"
    title: L10n.text["mediaLibrary.playlists"]
    fallbackLocation: "/tracks"

    actions: [
        ToolButton {
            objectName: "collections-new-playlist"
            icon.source: Theme.icon("add-circle")
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            ToolTip.text: L10n.text["mediaLibrary.newPlaylist"]
            Accessible.name: ToolTip.text
            onClicked: library.createPlaylist()
        }
    ]

    AsyncValueView {
        id: previews
        anchors.fill: parent
        asyncValue: library.previewState
    }

    PlaylistLibraryView {
        id: library
        objectName: "collections-library"
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        // Hidden, not unloaded, while the covers load: the view owns the
        // workflow's dialogs, which must outlive a reload.
        visible: previews.phase === "data"
    }
}
