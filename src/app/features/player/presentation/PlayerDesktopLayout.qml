import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The full player on wide views: a top bar, the artwork beside the lyrics
// card, the controls, and the queue column that slides in and out.
Item {
    id: root

    // The page: it keeps whether the queue column shows and knows whether
    // the rail is collapsed (its floating expand button then sits over the
    // top bar).
    property var host: null
    readonly property bool showQueue: host ? host.showQueue : true
    readonly property bool railCollapsed: host ? host.railCollapsed : false

    function toggleQueue() {
        if (root.host)
            root.host.showQueue = !root.host.showQueue
    }

    objectName: "desktop-player-layout"

    PlayerPageModel {
        id: player
        onMessageRequested: text => App.showMessage(text)
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.topMargin: 18
            Layout.bottomMargin: 22
            spacing: 16

            // The top bar.
            Item {
                objectName: "desktop-player-top-bar"
                Layout.fillWidth: true
                implicitHeight: 44

                HeadingText {
                    objectName: "desktop-player-title"
                    anchors.left: parent.left
                    // Room for the collapsed rail's floating expand button.
                    anchors.leftMargin: root.railCollapsed ? 52 : 0
                    anchors.right: topActions.left
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    text: player.hasTrack ? player.title : L10n.text["player.title"]
                    color: Theme.text
                    font.pixelSize: Theme.titleLarge
                    font.weight: Font.ExtraBold
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }

                Row {
                    id: topActions
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 10

                    PlayerRoundAction {
                        objectName: "desktop-push-xiaoai"
                        visible: player.hasTrack
                        tip: "音频投送 / 遥控 (小爱音箱 / DLNA)"
                        iconName: "speaker"
                        onClicked: player.pushToSpeaker()
                    }

                    PlayerRoundAction {
                        objectName: "desktop-topbar-lyrics-toggle"
                        tip: L10n.text["player.desktopLyrics"]
                        iconName: "subtitles"
                        active: player.desktopLyricsEnabled
                        onClicked: player.toggleDesktopLyrics()
                    }

                    PlayerRoundAction {
                        objectName: "desktop-queue-toggle"
                        tip: root.showQueue ? L10n.text["player.hideQueue"]
                                            : L10n.text["player.showQueue"]
                        iconName: root.showQueue ? "queue_music" : "queue"
                        active: root.showQueue
                        onClicked: root.toggleQueue()
                    }
                }
            }

            // The stage: artwork and identity beside the lyrics card.
            RowLayout {
                objectName: "desktop-player-stage"
                Layout.fillWidth: true
                Layout.fillHeight: true
                visible: player.hasTrack
                spacing: 24

                // Still while a track plays: drawn once into a texture instead
                // of again at every tick of the progress, which a software
                // renderer pays for in full. The texture reaches past the
                // column as far as the artwork's shadow does.
                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.preferredWidth: 10

                    Item {
                        id: shadowReach
                        readonly property real reach: 36
                        anchors.fill: parent
                        anchors.margins: -reach
                        layer.enabled: true

                        ColumnLayout {
                            anchors.fill: parent
                            anchors.margins: shadowReach.reach
                            spacing: 16

                            Item {
                                id: artworkArea
                                Layout.fillWidth: true
                                Layout.fillHeight: true

                                PlayerTrackArtwork {
                                    objectName: "desktop-track-artwork"
                                    anchors.centerIn: parent
                                    readonly property real side: PlayerFormat.stageArtworkSide(artworkArea.width, artworkArea.height)
                                    width: side
                                    height: side
                                    artworkUrl: player.artworkUrl
                                    identity: player.trackId
                                    title: player.title
                                    radius: 38
                                    showShadow: true
                                    clipByLayer: true
                                    followsPlayback: true
                                    isPlaying: player.isPlaying
                                    size: 1024
                                }
                            }

                            PlayerTrackIdentity {
                                Layout.fillWidth: true
                                title: player.title
                                subtitle: player.subtitle
                                favorite: player.isFavorite
                                textAlignment: Qt.AlignHCenter
                                onFavoriteToggled: player.toggleFavorite()
                            }
                        }
                    }
                }

                PlayerLyricsCard {
                    objectName: "desktop-lyrics-card"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.preferredWidth: 12
                    trackId: player.trackId
                    lyricsColor: player.lyricsColor
                    textAlignment: player.lyricsAlignment
                    onOpenRequested: player.openLyricsPage()
                }
            }

            EmptyState {
                objectName: "player-empty-stage"
                Layout.fillWidth: true
                Layout.fillHeight: true
                visible: !player.hasTrack
                icon: Theme.icon("play_circle")
                title: L10n.text["player.nothingPlaying"]
                message: L10n.text["player.nothingPlayingMessage"]
            }

            PlayerPlaybackControls {
                Layout.fillWidth: true
                visible: player.hasTrack
                compact: false
                trackId: player.trackId
                favorite: player.isFavorite
                onFavoriteToggled: player.toggleFavorite()
                onLyricsRequested: player.openLyricsPage()
                onQueueRequested: root.toggleQueue()
            }
        }

        // The queue column, sliding in and out.
        Item {
            objectName: "desktop-queue-column"
            Layout.fillHeight: true
            Layout.preferredWidth: root.showQueue ? 328 : 0
            clip: true
            Behavior on Layout.preferredWidth {
                NumberAnimation { duration: 220; easing.type: Easing.OutCubic }
            }

            Item {
                objectName: "desktop-queue-panel"
                width: 328
                height: parent.height
                // Seen while the column slides.
                visible: parent.width > 1
                // Still while a track plays, as the artwork column.
                layer.enabled: true

                QueuePanel {
                    anchors.fill: parent
                    anchors.topMargin: 18
                    anchors.bottomMargin: 22
                    anchors.rightMargin: 18
                    inSheet: false
                    onCloseRequested: root.toggleQueue()
                    onCastDevicesRequested: index => player.castFromQueue(index)
                }
            }
        }
    }
}
