pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velorune

// The tracks of one album or artist under a header with the group's artwork,
// name, summary and play button. A row plays the group from that track.
Item {
    id: root

    // "album" or "artist".
    property string type: "album"
    // As the route gave it.
    property string name: ""

    readonly property bool albums: type !== "artist"

    LibraryGroupPageModel {
        id: groupModel
        type: root.type
        name: root.name
    }

    AsyncValueView {
        id: asyncView
        anchors.fill: parent
        asyncValue: groupModel.state
        showRetry: true
        onRetryRequested: groupModel.retry()
    }

    EmptyState {
        objectName: "track-group-empty"
        anchors.fill: parent
        visible: asyncView.phase === "data" && groupModel.tracks.count === 0
        icon: root.albums ? "album" : "person"
        title: root.name
        message: root.albums ? L10n.text["mediaLibrary.noTracksInAlbum"] : L10n.text["mediaLibrary.noTracksByArtist"]
    }

    Flickable {
        id: flick
        objectName: "track-group-list"
        anchors.fill: parent
        visible: asyncView.phase === "data" && groupModel.tracks.count > 0
        clip: true
        contentWidth: width
        contentHeight: column.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            x: 16
            y: 16
            width: flick.width - 32
            spacing: 10

            Rectangle {
                objectName: "track-group-header"
                width: parent.width
                implicitHeight: header.implicitHeight + 32
                radius: Theme.cardRadius
                color: Theme.card

                ColumnLayout {
                    id: header
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 8

                    TrackArtwork {
                        Layout.alignment: Qt.AlignHCenter
                        trackId: groupModel.artworkTrackId
                        serverBaseUrl: groupModel.serverBaseUrl
                        size: 156
                        placeholderText: groupModel.placeholderText
                        placeholderInitial: groupModel.placeholderInitial
                        placeholderTone: groupModel.placeholderTone
                    }

                    HeadingText {
                        objectName: "track-group-title"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: root.name
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        color: Theme.text
                        font.pixelSize: Theme.titleLarge
                        font.weight: Font.Bold
                    }

                    Label {
                        objectName: "track-group-subtitle"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: groupModel.subtitle
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        color: Theme.textSecondary
                        Accessible.name: text
                    }

                    FilledButton {
                        objectName: "track-group-play"
                        Layout.fillWidth: true
                        text: (root.albums ? L10n.text["mediaLibrary.playAlbum"] : L10n.text["mediaLibrary.playArtist"])
                        onClicked: groupModel.playAll()
                    }
                }
            }

            Repeater {
                model: groupModel.tracks

                delegate: TrackListRow {
                    id: row

                    readonly property bool favorite: groupModel.actions.favoritesRevision >= 0
                                                     && groupModel.actions.isFavorite(trackId)

                    width: column.width
                    showAlbum: !root.albums
                    serverBaseUrl: groupModel.serverBaseUrl
                    onTapped: groupModel.play(row.index)

                    ToolButton {
                        objectName: "track-favorite-" + row.trackId
                        icon.source: Theme.icon(row.favorite ? "favorite" : "favorite_border")
                        icon.color: row.favorite ? Theme.primary : Theme.textSecondary
                        ToolTip.visible: hovered
                        ToolTip.delay: Theme.toolTipDelay
                        // Named by what a press does.
                        ToolTip.text: row.favorite ? L10n.text["mediaLibrary.removeFavorite"]
                                                   : L10n.text["mediaLibrary.addFavorite"]
                        Accessible.name: L10n.text["common.inContext"].arg(ToolTip.text).arg(rowMenu.subject)
                        onClicked: groupModel.runAction(row.index, "toggleFavorite")
                    }

                    TrackActionMenu {
                        id: rowMenu
                        trackId: row.trackId
                        title: row.title
                        album: row.album
                        artist: row.hasArtist ? row.artist : ""
                        favorite: row.favorite
                        showDownloadButton: true
                        onTriggered: action => groupModel.runAction(row.index, action)
                    }
                }
            }
        }
    }

    TrackWorkflowDialogs {
        objectName: "track_workflow_dialogs"
        anchors.fill: parent
        ui: groupModel.actions.ui
    }
}
