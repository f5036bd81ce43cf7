import QtQuick
import Velorune

// The full player's background: the playing track's artwork enlarged,
// heavily blurred and faint, under a diagonal wash and two soft glows.
// Nothing here takes input.
Item {
    id: root

    property string artworkUrl: ""
    property string identity: ""
    readonly property bool showsImage: artwork.status === Image.Ready

    objectName: "player-backdrop"
    clip: true
    // Drawn once into one texture: the picture, the wash and the glows are
    // still, and blending them anew at every frame of the playing page cost a
    // software renderer several passes over the whole view. The layer is made
    // while shown, and anew once the picture is there: one made before the
    // picture came kept the page without it (the first player page the
    // screen tour showed).
    layer.enabled: visible && artwork.status !== Image.Loading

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

    // The diagonal wash from the top left to the bottom right: a vertical
    // gradient turned along the diagonal, as long as the diagonal and wide
    // enough to cover the view. Drawn as plain geometry: no offscreen layer
    // the size of the view. A margin past each end keeps the end colours.
    Rectangle {
        id: wash
        readonly property real diagonal: Math.sqrt(root.width * root.width + root.height * root.height)
        readonly property real margin: 2
        readonly property color startColour: Qt.rgba(Theme.scaffold.r, Theme.scaffold.g, Theme.scaffold.b, 0.5)
        readonly property color endColour: Qt.rgba(Theme.scaffold.r, Theme.scaffold.g, Theme.scaffold.b, 0.88)
        anchors.centerIn: parent
        width: diagonal > 0 ? 2 * root.width * root.height / diagonal + 2 * margin : 0
        height: diagonal + 2 * margin
        rotation: -Math.atan2(root.width, root.height) * 180 / Math.PI
        visible: diagonal > 0
        gradient: Gradient {
            GradientStop { position: 0.0; color: wash.startColour }
            GradientStop { position: wash.margin / wash.height; color: wash.startColour }
            GradientStop { position: 1 - wash.margin / wash.height; color: wash.endColour }
            GradientStop { position: 1.0; color: wash.endColour }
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
