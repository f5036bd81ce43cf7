pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The user's playlists as cards (a list, a compact list or a grid), each
// opening its playlist's page; list cards also play it. Creating and
// playing go through the track workflow: the embedding page's `workflowUi`
// when it gives one, else this view's own with its dialogs.
Item {
    id: root

    property bool header: false
    property bool compact: false
    property bool grid: false
    property real gridTileExtent: 160
    property TrackWorkflowUi workflowUi: null
    // The preview tracks' load, for a page that waits for it.
    readonly property AsyncValueState previewState: libraryModel.previewState
    readonly property alias model: libraryModel

    function createPlaylist() {
        libraryModel.createPlaylist();
    }

    PlaylistLibraryModel {
        id: libraryModel
        externalUi: root.workflowUi
    }

    component PlaylistArtwork: Item {
        id: artwork
        property string previewTrackId: ""
        property real size: 58

        implicitWidth: size
        implicitHeight: size
        Accessible.ignored: true

        TrackArtwork {
            visible: artwork.previewTrackId.length > 0
            trackId: artwork.previewTrackId
            serverBaseUrl: libraryModel.serverBaseUrl
            size: artwork.size
            active: visible
        }

        Rectangle {
            objectName: "playlist-artwork-placeholder"
            visible: artwork.previewTrackId.length === 0
            width: artwork.size
            height: artwork.size
            radius: 14
            color: Theme.secondaryContainer

            AppIcon {
                anchors.centerIn: parent
                name: "queue-music"
                size: artwork.size * 0.42
                color: Theme.textOnSecondaryContainer
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        RowLayout {
            objectName: "playlist-library-header"
            Layout.fillWidth: true
            Layout.topMargin: 8
            visible: root.header

            HeadingText {
                Layout.fillWidth: true
                text: L10n.text["mediaLibrary.playlists"]
                font.pixelSize: Theme.titleLarge
                font.weight: Font.Medium
                color: Theme.text
            }

            TextButton {
                objectName: "playlists_new"
                text: L10n.text["mediaLibrary.newPlaylist"]
                icon.source: Theme.icon("add-circle")
                Accessible.name: text
                onClicked: libraryModel.createPlaylist()
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            AppBusyIndicator {
                objectName: "playlist-library-loading"
                anchors.centerIn: parent
                visible: libraryModel.phase === "loading"
                running: visible
                Accessible.name: L10n.text["common.loading"]
            }

            EmptyState {
                objectName: "playlist-library-error"
                anchors.fill: parent
                visible: libraryModel.phase === "error"
                icon: Theme.icon("error")
                title: L10n.text["mediaLibrary.playlists"]
                message: L10n.text["mediaLibrary.playlistUpdateFailed"]
            }

            EmptyState {
                objectName: "playlist-library-empty"
                anchors.fill: parent
                visible: libraryModel.phase === "data" && libraryModel.playlists.count === 0
                icon: Theme.icon("queue-music")
                title: L10n.text["mediaLibrary.playlists"]
                message: L10n.text["mediaLibrary.noPlaylists"]
            }

            ListView {
                id: list
                objectName: "playlist-library-list"
                RowFocus.enabled: true
                anchors.fill: parent
                visible: libraryModel.phase === "data" && !root.grid && count > 0
                model: root.grid ? null : libraryModel.playlists
                clip: true
                spacing: root.compact ? 6 : 10
                topMargin: 8
                bottomMargin: 24
                reuseItems: true
                keyNavigationEnabled: true
                ScrollBar.vertical: ScrollBar {}

                delegate: Rectangle {
                    id: card
                    required property int index
                    required property string playlistId
                    required property string name
                    required property string countText
                    required property string previewTrackId
                    required property bool hasTracks

                    objectName: "playlist-card-" + playlistId
                    // A pooled card keeps its last playlist: out of sight and
                    // out of the screen reader's tree (its artwork off with it).
                    ListView.onPooled: visible = false
                    ListView.onReused: visible = true
                    width: list.width
                    implicitHeight: cardRow.implicitHeight + (root.compact ? 10 : 20)
                    radius: Theme.cardRadius
                    color: Theme.card
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    Accessible.name: name
                    Accessible.description: countText
                    Accessible.onPressAction: libraryModel.open(index)
                    Keys.onReturnPressed: libraryModel.open(index)
                    Keys.onEnterPressed: libraryModel.open(index)
                    Keys.onSpacePressed: libraryModel.open(index)

                    // On the card's own edge: the list cuts off its sides.
                    KeyboardRow {}

                    TapHandler {
                        onTapped: libraryModel.open(card.index)
                    }

                    RowLayout {
                        id: cardRow
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        anchors.topMargin: root.compact ? 5 : 10
                        anchors.bottomMargin: root.compact ? 5 : 10
                        spacing: 12

                        PlaylistArtwork {
                            size: root.compact ? 44 : 58
                            previewTrackId: card.previewTrackId
                        }

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2

                            Label {
                                objectName: "playlist-card-name"
                                Layout.fillWidth: true
                                text: card.name
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                color: Theme.text
                                font.weight: Font.Medium
                                Accessible.ignored: true
                            }

                            Label {
                                objectName: "playlist-card-count"
                                Layout.fillWidth: true
                                text: card.countText
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                color: Theme.textSecondary
                                font.pixelSize: Theme.bodyMedium
                                Accessible.ignored: true
                            }
                        }

                        ToolButton {
                            objectName: "playlist-play-" + card.playlistId
                            enabled: card.hasTracks
                            icon.source: Theme.icon("play-circle")
                            icon.color: Theme.primary
                            ToolTip.visible: hovered
                            ToolTip.delay: Theme.toolTipDelay
                            ToolTip.text: L10n.text["mediaLibrary.playPlaylist"]
                            Accessible.name: L10n.text["common.inContext"].arg(ToolTip.text).arg(card.name)
                            onClicked: libraryModel.play(card.index)
                        }

                        AppIcon {
                            name: "chevron-right"
                            size: 20
                            color: Theme.textSecondary
                        }
                    }
                }
            }

            GridView {
                id: gridView
                objectName: "playlist-library-grid"
                RowFocus.enabled: true
                anchors.fill: parent
                visible: libraryModel.phase === "data" && root.grid && count > 0
                model: root.grid ? libraryModel.playlists : null
                clip: true
                topMargin: 8
                bottomMargin: 24
                reuseItems: true
                keyNavigationEnabled: true
                readonly property int columns: Math.max(1, Math.ceil(width / root.gridTileExtent))
                cellWidth: width / columns
                cellHeight: root.gridTileExtent + 40
                ScrollBar.vertical: ScrollBar {}

                delegate: Item {
                    id: tile
                    required property int index
                    required property string playlistId
                    required property string name
                    required property string countText
                    required property string previewTrackId

                    objectName: "playlist-tile-" + playlistId
                    GridView.onPooled: visible = false
                    GridView.onReused: visible = true
                    width: gridView.cellWidth
                    height: gridView.cellHeight
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    Accessible.name: name
                    Accessible.description: countText
                    Accessible.onPressAction: libraryModel.open(index)
                    Keys.onReturnPressed: libraryModel.open(index)
                    Keys.onEnterPressed: libraryModel.open(index)
                    Keys.onSpacePressed: libraryModel.open(index)

                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: 4
                        radius: Theme.cardRadius
                        color: Theme.card

                        FocusFrame {
                            visible: tile.activeFocus
                        }

                        TapHandler {
                            onTapped: libraryModel.open(tile.index)
                        }

                        ColumnLayout {
                            anchors.fill: parent
                            anchors.margins: 6
                            spacing: 2

                            Item {
                                id: tileArt
                                Layout.fillWidth: true
                                Layout.fillHeight: true

                                PlaylistArtwork {
                                    anchors.centerIn: parent
                                    size: Math.max(0, Math.min(tileArt.width, tileArt.height))
                                    previewTrackId: tile.previewTrackId
                                }
                            }

                            Label {
                                Layout.fillWidth: true
                                text: tile.name
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                color: Theme.text
                                font.weight: Font.Medium
                                Accessible.ignored: true
                            }

                            Label {
                                Layout.fillWidth: true
                                text: tile.countText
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

    TrackWorkflowDialogs {
        objectName: "playlist_library_dialogs"
        anchors.fill: parent
        visible: root.workflowUi === null
        ui: root.workflowUi === null ? libraryModel.ownUi : null
    }
}
