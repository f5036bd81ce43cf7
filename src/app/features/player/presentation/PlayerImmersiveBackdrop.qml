import QtQuick
import Velorune

// The full player's background: the playing track's artwork enlarged,
// heavily blurred and faint, under a diagonal wash and two soft glows.
// Nothing here takes input.
Item {
    id: root

    property string artworkUrl: ""
    property string identity: ""
    readonly property bool showsImage: surface.showsImage

    objectName: "player-backdrop"
    clip: true

    PlayerArtworkSource {
        id: lookup
        artworkUrl: root.artworkUrl
        identity: root.identity
        size: 1024
    }

    // The page colour, the picture (blurred once, small, enlarged and
    // faint) and the diagonal wash from the top left to the bottom right,
    // mixed into one opaque surface: a software renderer fills it as it
    // fills a plain colour.
    PlayerBackdropSurface {
        id: surface
        objectName: "player-backdrop-surface"
        anchors.fill: parent
        source: root.artworkUrl.length > 0 ? lookup.source : ""
        baseColor: Theme.scaffold
        pictureOpacity: Theme.dark ? 0.42 : 0.3
        washStartOpacity: 0.5
        washEndOpacity: 0.88
    }

    // The two soft glows.
    Rectangle {
        objectName: "player-backdrop-glow"
        width: Math.max(root.width, root.height) * 0.55
        height: width
        radius: width / 2
        x: root.width - width * 0.6
        y: -height * 0.4
        color: Theme.primary
        opacity: Theme.dark ? 0.1 : 0.08
    }

    Rectangle {
        objectName: "player-backdrop-glow"
        width: Math.max(root.width, root.height) * 0.45
        height: width
        radius: width / 2
        x: -width * 0.4
        y: root.height - height * 0.6
        color: Theme.primaryContainer
        opacity: Theme.dark ? 0.14 : 0.18
    }
}
