import QtQuick
import Qt5Compat.GraphicalEffects
import Velorune

// The full player's background: the playing track's artwork enlarged,
// heavily blurred and faint, under a diagonal wash and two soft glows.
// Nothing here takes input.
Item {
    id: root

    property string artworkUrl: ""
    property string identity: ""

    objectName: "player-backdrop"
    clip: true

    PlayerArtworkSource {
        id: lookup
        artworkUrl: root.artworkUrl
        identity: root.identity
        size: 1024
    }

    // Blurred once when decoded and small (the blur leaves no detail a
    // larger picture would keep), then enlarged: no blur layers the size of
    // the window. The blur's radius is 64 pixels of the view, in steps, so
    // a resize seldom decodes it again.
    Image {
        id: artwork
        objectName: "player-backdrop-artwork"
        readonly property real blur: width > 0 ? Math.round(64 / width * 200) / 200 : 0
        anchors.centerIn: parent
        width: Math.max(parent.width, parent.height) * 1.25
        height: width
        source: root.artworkUrl.length > 0 && blur > 0 ? Theme.blurredCover(lookup.source, blur) : ""
        sourceSize.width: 256
        sourceSize.height: 256
        asynchronous: true
        opacity: Theme.dark ? 0.42 : 0.3
        visible: status === Image.Ready
    }

    LinearGradient {
        anchors.fill: parent
        start: Qt.point(0, 0)
        end: Qt.point(width, height)
        gradient: Gradient {
            GradientStop { position: 0.0; color: Qt.rgba(Theme.scaffold.r, Theme.scaffold.g, Theme.scaffold.b, 0.5) }
            GradientStop { position: 1.0; color: Qt.rgba(Theme.scaffold.r, Theme.scaffold.g, Theme.scaffold.b, 0.88) }
        }
    }

    Rectangle {
        width: Math.max(root.width, root.height) * 0.55
        height: width
        radius: width / 2
        x: root.width - width * 0.6
        y: -height * 0.4
        color: Theme.primary
        opacity: Theme.dark ? 0.1 : 0.08
    }

    Rectangle {
        width: Math.max(root.width, root.height) * 0.45
        height: width
        radius: width / 2
        x: -width * 0.4
        y: root.height - height * 0.6
        color: Theme.primaryContainer
        opacity: Theme.dark ? 0.14 : 0.18
    }
}
