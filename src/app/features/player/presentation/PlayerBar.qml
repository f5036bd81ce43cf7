pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Window
import Qt5Compat.GraphicalEffects
import Velorune

// The floating mini player at the bottom of the music pages: the playing
// track's artwork, title and artist, a thin progress line, play/pause and,
// on windows 620 wide or more, previous and next. A tap on the card opens
// the full player. It takes no space without a track, on the player and on
// its lyrics pages.
Item {
    id: root

    readonly property string location: App.router ? App.router.location : ""
    readonly property bool shown: player.hasTrack && !PlayerFormat.hidesPlayerBar(location)
    // By the window's width, as the whole window decides how much room there is.
    readonly property bool compact: (Window.window ? Window.width : width) < 620

    objectName: "player-bar"
    implicitHeight: shown ? card.height + 8 : 0
    visible: shown

    MiniPlayerModel {
        id: player
    }

    Rectangle {
        id: shadowShape
        anchors.fill: card
        radius: card.radius
        color: Theme.card
        visible: false
    }

    // Made only while the bar shows: its blur keeps offscreen layers (a
    // texture and a depth buffer each, the card's width) while it exists.
    // Cached: drawn again only when the card's size changes, not with every
    // frame the progress line causes.
    Repeater {
        model: root.shown ? 1 : 0
        delegate: DropShadow {
            x: card.x
            y: card.y
            width: card.width
            height: card.height
            source: shadowShape
            verticalOffset: 4
            radius: 18
            samples: 25
            color: Qt.rgba(0, 0, 0, Theme.dark ? 0.45 : 0.18)
            cached: true
        }
    }

    Rectangle {
        id: card
        objectName: "player-bar-card"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: root.compact ? 8 : 14
        anchors.rightMargin: root.compact ? 8 : 14
        height: content.implicitHeight
        radius: 20
        color: Theme.card
        border.width: 1
        border.color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, Theme.dark ? 0.35 : 0.5)

        // The whole card opens the player; the buttons above it take their own presses.
        ItemDelegate {
            id: openArea
            objectName: "player-bar-open"
            anchors.fill: parent
            padding: 0
            hoverEnabled: true
            // The keyboard's way to the full player: a Tab stop.
            focusPolicy: Qt.StrongFocus
            Accessible.name: player.title
            Accessible.description: player.artist
            onClicked: player.openPlayer()

            // Outside the card: the progress line on its top edge hid a
            // ring on the edge there.
            FocusFrame {
                radius: card.radius + 4
                visible: openArea.visualFocus
            }
            background: Rectangle {
                radius: card.radius
                color: Theme.text
                opacity: openArea.pressed ? 0.08 : openArea.hovered ? 0.04 : 0
                Behavior on opacity { NumberAnimation { duration: 200 } }
            }
        }

        ColumnLayout {
            id: content
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 0

            // Progress: the only part that moves with the position.
            Item {
                Layout.fillWidth: true
                Layout.leftMargin: card.radius
                Layout.rightMargin: card.radius
                Layout.topMargin: 1
                implicitHeight: 3

                ProgressBar {
                    objectName: "player-bar-progress"
                    anchors.fill: parent
                    indeterminate: player.isLoading
                    from: 0
                    to: 1
                    // Still while the bar is hidden: a hidden line that moved
                    // would make the window draw a frame showing nothing new.
                    value: player.isLoading || !root.visible ? 0 : player.progress
                    Material.accent: Theme.primary
                    Accessible.ignored: true
                    background: Rectangle {
                        implicitHeight: 3
                        radius: 1.5
                        color: Theme.surfaceContainerHighest
                    }
                }
            }

            // The row is a layout of its own, not one inside the column:
            // Qt 6.4 arranges an inner layout whose width changes with the
            // items and sizes it had read, and reading them again at that
            // width arranges nothing. A bar shown at a new width after
            // Play replaced the spinner out of sight (a track restored
            // while a primary page showed, as signing in again does) kept
            // Play where the bar was first made, over the title. An outer
            // layout arranges itself again after every reading.
            Item {
                Layout.fillWidth: true
                Layout.leftMargin: root.compact ? 10 : 12
                Layout.topMargin: root.compact ? 8 : 9
                Layout.rightMargin: root.compact ? 6 : 10
                Layout.bottomMargin: root.compact ? 8 : 9
                implicitHeight: controls.implicitHeight

                RowLayout {
                    id: controls
                    anchors.fill: parent
                    spacing: 0

                    PlayerTrackArtwork {
                        objectName: "player-bar-artwork"
                        Layout.preferredWidth: root.compact ? 48 : 52
                        Layout.preferredHeight: root.compact ? 48 : 52
                        artworkUrl: player.artworkUrl
                        identity: player.trackId
                        title: player.title
                        radius: root.compact ? 14 : 16
                        size: 128
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.leftMargin: 11
                        Layout.rightMargin: 8
                        spacing: 2

                        Label {
                            objectName: "player-bar-title"
                            Layout.fillWidth: true
                            text: player.title
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: Theme.text
                            font.pixelSize: Theme.bodyMedium
                            font.weight: Font.ExtraBold
                        }
                        Label {
                            objectName: "player-bar-artist"
                            Layout.fillWidth: true
                            text: player.artist
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: Theme.textSecondary
                            font.pixelSize: Theme.labelMedium
                        }
                    }

                    BarIconButton {
                        objectName: "player-bar-previous"
                        visible: !root.compact
                        iconName: "skip-previous"
                        tip: "Previous"
                        enabled: player.canSkipPrevious && !player.isLoading
                        onClicked: player.previous()
                    }

                    AppBusyIndicator {
                        objectName: "player-bar-loading"
                        visible: player.isLoading
                        running: visible
                        Layout.preferredWidth: 19
                        Layout.preferredHeight: 19
                        Layout.leftMargin: 15
                        Layout.rightMargin: 15
                        padding: 0
                        Material.accent: Theme.primary
                        Accessible.ignored: true
                    }

                    // The accent circle with play or pause.
                    RoundButton {
                        id: playButton
                        objectName: "player-bar-play"
                        visible: !player.isLoading
                        Layout.preferredWidth: 42
                        Layout.preferredHeight: 42
                        Layout.leftMargin: 4
                        Layout.rightMargin: 4
                        padding: 0
                        flat: true
                        readonly property string tip: player.isPlaying ? L10n.text["common.pause"] : L10n.text["common.play"]
                        Accessible.name: tip
                        ToolTip.visible: hovered
                        ToolTip.delay: Theme.toolTipDelay
                        ToolTip.text: tip
                        onClicked: player.togglePlayback()
                        background: Rectangle {
                            radius: width / 2
                            color: Theme.primary
                            Rectangle {
                                anchors.fill: parent
                                radius: width / 2
                                color: Theme.textOnPrimary
                                opacity: playButton.pressed ? 0.16 : playButton.hovered ? 0.08 : 0
                            }
                        }
                        contentItem: Item {
                            AppIcon {
                                anchors.centerIn: parent
                                name: player.isPlaying ? "pause" : "play_arrow"
                                size: 22
                                color: Theme.textOnPrimary
                            }
                        }
                    }

                    BarIconButton {
                        objectName: "player-bar-next"
                        visible: !root.compact
                        iconName: "skip-next"
                        tip: "Next"
                        enabled: player.canSkipNext && !player.isLoading
                        onClicked: player.next()
                    }
                }
            }
        }
    }

    component BarIconButton: ToolButton {
        id: button
        property string iconName: ""
        property string tip: ""
        Layout.preferredWidth: 40
        Layout.preferredHeight: 40
        padding: 0
        Accessible.name: tip
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelay
        ToolTip.text: tip
        contentItem: Item {
            AppIcon {
                anchors.centerIn: parent
                name: button.iconName
                size: 24
                color: Theme.text
                opacity: button.enabled ? 1 : 0.3
            }
        }
    }
}
