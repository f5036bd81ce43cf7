import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velorune

// The round glass mini player beside the bottom capsule: the artwork in a
// circle, a ring for the played fraction and a small play/pause button. A
// tap elsewhere on it opens the full player of the mode. It takes no space
// while nothing plays.
Item {
    id: root

    // The blurred picture behind the glass, from whoever places the disc.
    property Item backdrop: null
    // False keeps the disc away whatever plays.
    property bool active: true

    readonly property bool shown: active && player.discShown
    // The music player's track, or in audiobook mode the chapter.
    readonly property string title: player.discTitle
    readonly property string stateText: player.discPlaying ? L10n.text["common.pause"] : L10n.text["common.play"]

    objectName: "glass-mini-player"
    implicitWidth: shown ? 56 : 0
    implicitHeight: shown ? 56 : 0
    width: implicitWidth
    height: implicitHeight
    visible: shown

    MiniPlayerModel {
        id: player
    }

    // The open book's cover in audiobook mode.
    AudiobookCoverSource {
        id: bookCover
        bookId: player.audiobookMode && root.shown ? player.discBookId : ""
    }

    GlassSurface {
        anchors.fill: parent
        radius: width / 2
        backdrop: root.backdrop
    }

    // Everything but the button opens the player.
    AbstractButton {
        id: discArea
        objectName: "glass-mini-player-disc"
        anchors.fill: parent
        hoverEnabled: true
        Accessible.role: Accessible.Button
        Accessible.name: root.title + ", " + root.stateText
        ToolTip.visible: hovered && !toggle.hovered
        ToolTip.delay: Theme.toolTipDelay
        ToolTip.text: root.title
        onClicked: player.openDisc()
        background: null
        contentItem: null
    }

    CircularProgressRing {
        objectName: "glass-mini-player-ring"
        Accessible.ignored: true
        anchors.fill: parent
        // Still while the disc is hidden: a hidden ring that moved would make
        // the window draw a frame showing nothing new.
        progress: root.visible ? player.discProgress : 0
        trackColor: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, 0.45)
        progressColor: Theme.primary
    }

    PlayerTrackArtwork {
        anchors.centerIn: parent
        width: 44
        height: 44
        artworkUrl: player.audiobookMode ? bookCover.url : player.artworkUrl
        identity: player.audiobookMode ? "audiobook:" + player.discBookId + ":" + player.discCoverSource : player.trackId
        title: player.audiobookMode ? player.discTitle : player.title
        followsPlayback: !player.audiobookMode
        radius: 22
        size: 128
        clipByLayer: true
    }

    AbstractButton {
        id: toggle
        objectName: "glass-mini-player-toggle-btn"
        anchors.centerIn: parent
        width: 26
        height: 26
        hoverEnabled: true
        Accessible.role: Accessible.Button
        Accessible.name: root.stateText
        onClicked: player.toggleDisc()
        background: Rectangle {
            radius: width / 2
            color: Qt.rgba(0, 0, 0, toggle.pressed ? 0.72 : 0.58)
        }
        contentItem: Item {
            AppBusyIndicator {
                anchors.centerIn: parent
                width: 16
                height: 16
                padding: 0
                visible: player.discLoading
                running: visible
                Material.accent: "white"
                Accessible.ignored: true
            }
            AppIcon {
                anchors.centerIn: parent
                visible: !player.discLoading
                name: player.discPlaying ? "pause" : "play_arrow"
                size: 14
                color: "white"
            }
        }
    }
}
