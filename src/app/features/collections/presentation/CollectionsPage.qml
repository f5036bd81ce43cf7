import QtQuick
import QtQuick.Controls
import Velorune

// The user's playlists: create one, play one or open its page. The list
// comes from the collections kept on this device and shows at once; while
// the server cannot give the cover tracks a notice stands above it.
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

    Label {
        id: notice
        objectName: "collections-server-notice"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 16
        visible: library.model.serverUnavailable
        height: visible ? implicitHeight : 0
        text: L10n.text["collections.tracksUnavailable"]
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.textSecondary
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    PlaylistLibraryView {
        id: library
        objectName: "collections-library"
        anchors.top: notice.visible ? notice.bottom : parent.top
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 16
    }
}
