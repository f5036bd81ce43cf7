pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velorune

// One playlist: a header with its artwork, name, count and play button,
// then the tracks the server still has, each with the library's actions and
// a remove button. The app bar deletes the playlist after a confirmation.
PageFrame {
    id: page

    property var route: ({})
    readonly property string playlistId: route && route.pathParameters && route.pathParameters.playlistId
                                         ? String(route.pathParameters.playlistId) : ""
    readonly property bool found: detail.phase === "found"

    objectName: "playlist-detail-page"
    title: found ? detail.name : L10n.text["mediaLibrary.playlists"]
    fallbackLocation: "/collections"

    actions: [
        ToolButton {
            objectName: "playlist-delete"
            visible: page.found
            icon.source: Theme.icon("delete")
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            ToolTip.text: L10n.text["mediaLibrary.deletePlaylist"]
            Accessible.name: ToolTip.text
            onClicked: detail.deletePlaylist()
        }
    ]

    PlaylistDetailPageModel {
        id: detail
        playlistId: page.playlistId
    }

    AppBusyIndicator {
        objectName: "playlist-detail-loading"
        anchors.centerIn: parent
        visible: detail.phase === "loading"
        running: visible
        Accessible.name: L10n.text["common.loading"]
    }

    EmptyState {
        objectName: "playlist-detail-error"
        anchors.fill: parent
        visible: detail.phase === "error"
        icon: Theme.icon("error")
        title: L10n.text["mediaLibrary.playlists"]
        message: L10n.text["mediaLibrary.playlistUpdateFailed"]
    }

    EmptyState {
        objectName: "playlist-detail-missing"
        anchors.fill: parent
        visible: detail.phase === "missing"
        icon: Theme.icon("queue-music")
        title: L10n.text["mediaLibrary.playlists"]
        message: L10n.text["mediaLibrary.noPlaylists"]
    }

    AsyncValueView {
        id: tracksView
        anchors.fill: parent
        visible: page.found
        asyncValue: detail.tracksState
    }

    // A list view, so that a playlist of thousands of tracks makes rows only
    // for what is shown; the header sits in its top margin.
    ListView {
        id: list
        objectName: "playlist-detail-list"
        RowFocus.enabled: true
        anchors.fill: parent
        visible: page.found && tracksView.phase === "data"
        clip: true
        spacing: 10
        leftMargin: 16
        rightMargin: 16
        topMargin: 16 + top.height + spacing
        bottomMargin: 16
        boundsBehavior: Flickable.StopAtBounds
        model: detail.tracks
        reuseItems: true
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: top
            parent: list.contentItem
            y: list.originY - height - list.spacing
            width: list.width - list.leftMargin - list.rightMargin
            spacing: 10

            Rectangle {
                objectName: "playlist-detail-header"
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
                        objectName: "playlist-detail-artwork"
                        Layout.alignment: Qt.AlignHCenter
                        visible: detail.artworkTrackId.length > 0
                        trackId: detail.artworkTrackId
                        serverBaseUrl: detail.serverBaseUrl
                        size: 156
                        active: visible
                    }

                    Rectangle {
                        objectName: "playlist-detail-placeholder"
                        Layout.alignment: Qt.AlignHCenter
                        visible: detail.artworkTrackId.length === 0
                        implicitWidth: 156
                        implicitHeight: 156
                        radius: 37.44
                        color: Theme.secondaryContainer
                        Accessible.ignored: true

                        AppIcon {
                            anchors.centerIn: parent
                            name: "queue-music"
                            size: 65.52
                            color: Theme.textOnSecondaryContainer
                        }
                    }

                    HeadingText {
                        objectName: "playlist-detail-name"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: detail.name
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        color: Theme.text
                        font.pixelSize: Theme.titleLarge
                        font.weight: Font.Bold
                    }

                    Label {
                        objectName: "playlist-detail-count"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: detail.countText
                        textFormat: Text.PlainText
                        color: Theme.textSecondary
                        Accessible.name: text
                    }

                    FilledButton {
                        objectName: "playlist-detail-play"
                        Layout.fillWidth: true
                        // Out of the server's reach with no stored track, nothing
                        // could play: not offered above "no playable tracks".
                        enabled: detail.hasTrackIds && (detail.tracks.count > 0 || !detail.serverUnavailable)
                        icon.source: Theme.icon("play_arrow")
                        text: L10n.text["mediaLibrary.playPlaylist"]
                        onClicked: detail.playAll()
                    }
                }
            }

            Label {
                objectName: "playlist-detail-server-notice"
                width: parent.width
                visible: detail.serverUnavailable
                text: L10n.text["collections.tracksUnavailable"]
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.textSecondary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            EmptyState {
                objectName: "playlist-detail-empty"
                width: parent.width
                visible: detail.tracks.count === 0
                icon: Theme.icon("queue-music")
                title: detail.name
                message: L10n.text["mediaLibrary.noPlaylistTracks"]
            }
        }

        delegate: TrackListRow {
            id: row

            readonly property bool favorite: detail.actions.favoritesRevision >= 0
                                             && detail.actions.isFavorite(trackId)

            width: list.width - list.leftMargin - list.rightMargin
            serverBaseUrl: detail.serverBaseUrl
            onTapped: detail.play(row.index)

            ToolButton {
                objectName: "playlist-remove-" + row.trackId
                icon.source: Theme.icon("playlist-remove")
                ToolTip.visible: hovered
                ToolTip.delay: Theme.toolTipDelay
                ToolTip.text: L10n.text["mediaLibrary.removeFromPlaylist"]
                // Every row has one: the name says which track it removes.
                Accessible.name: L10n.text["common.inContext"].arg(ToolTip.text).arg(rowMenu.subject)
                onClicked: detail.removeTrack(row.index)
            }

            TrackActionMenu {
                id: rowMenu
                trackId: row.trackId
                title: row.title
                album: row.album
                artist: row.hasArtist ? row.artist : ""
                favorite: row.favorite
                showDownloadButton: true
                onTriggered: action => detail.runAction(row.index, action)
            }
        }
    }

    TrackWorkflowDialogs {
        objectName: "track_workflow_dialogs"
        anchors.fill: parent
        ui: detail.actions.ui
    }
}
