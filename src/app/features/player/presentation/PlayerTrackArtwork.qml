pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Window
import Qt5Compat.GraphicalEffects
import Velorune

// The player's square artwork: the image from the artwork cache (or a local
// file the caller names itself), else a drawn fallback in the identity's
// colour with the title's initial. Rounded, optionally shadowed, and scaled
// a little down unless it follows playing playback.
Item {
    id: root

    property string artworkUrl: ""
    property string identity: ""
    property string title: ""
    property real radius: 16
    property bool showShadow: false
    property bool followsPlayback: false
    property bool isPlaying: false
    // Pixels asked of the server, and the most decoded; the view's own size
    // is the caller's.
    property int size: 128
    // Only callers that name a file themselves (a downloaded image) set this.
    property bool localFileAllowed: false
    // Clipped through a layer rather than drawn rounded: for a view whose
    // size follows the window (a rounded picture would be decoded again at
    // every size) and a round one (its initial reaches the edge).
    property bool clipByLayer: false

    readonly property real targetScale: followsPlayback && isPlaying ? 1.0 : 0.98
    readonly property bool showsImage: image.status === Image.Ready
    // In hundredths of the side: a resize seldom decodes the picture again.
    readonly property real cornerFraction: clipByLayer || width <= 0 ? 0 : Math.round(radius / width * 100) / 100
    // The fallback's tile at the pixels shown; one size for a view whose
    // size follows the window.
    readonly property int tileSide: clipByLayer ? 256 : Math.ceil(width * Screen.devicePixelRatio)
    // The picture is decoded no larger than shown: the next power of two of
    // the pixels shown (a resize seldom decodes it again), at most `size`.
    readonly property int decodeSide: Math.min(size, Math.pow(2, Math.ceil(Math.log(Math.max(1, width * Screen.devicePixelRatio)) / Math.LN2)))

    implicitWidth: 52
    implicitHeight: 52
    Accessible.ignored: true

    scale: 0.965
    Component.onCompleted: scale = Qt.binding(() => root.targetScale)
    Behavior on scale {
        NumberAnimation { duration: 380; easing.type: Easing.OutCubic }
    }

    PlayerArtworkSource {
        id: lookup
        artworkUrl: root.artworkUrl
        identity: root.identity
        title: root.title
        size: root.size
        localFileAllowed: root.localFileAllowed
    }

    // Made only where asked: its blur is a chain of layers.
    Repeater {
        model: root.showShadow ? 1 : 0
        delegate: Item {
            width: root.width
            height: root.height

            Rectangle {
                id: shadowShape
                anchors.fill: parent
                radius: root.radius
                color: lookup.accent
                visible: false
            }

            DropShadow {
                anchors.fill: parent
                source: shadowShape
                horizontalOffset: 0
                verticalOffset: 10
                radius: 24
                samples: 33
                color: Qt.rgba(lookup.accent.r, lookup.accent.g, lookup.accent.b, 0.35)
                // Blurred once into a texture: the shape is still, and a
                // blur drawn anew every frame is most of a software
                // renderer's frame.
                cached: true
            }
        }
    }

    Rectangle {
        id: mask
        anchors.fill: parent
        radius: root.radius
        visible: false
    }

    // The picture and the fallback's tile come with their corners rounded;
    // a view with `clipByLayer` clips them through its layer instead.
    Item {
        id: content
        anchors.fill: parent
        layer.enabled: root.clipByLayer
        layer.effect: OpacityMask {
            maskSource: mask
            // Masked once per picture, not at every frame.
            cached: true
        }

        // The drawn fallback: a tile with a diagonal gradient from the accent
        // colour and faint circles, an album glyph and the initial.
        Item {
            objectName: "player-artwork-fallback"
            anchors.fill: parent
            visible: !root.showsImage

            Image {
                anchors.fill: parent
                source: root.width > 0 ? Theme.roundedTile(lookup.accent, root.cornerFraction) : ""
                sourceSize.width: root.tileSide
                sourceSize.height: root.tileSide
            }
            AppIcon {
                anchors.centerIn: parent
                anchors.horizontalCenterOffset: parent.width * 0.1
                anchors.verticalCenterOffset: -parent.height * 0.1
                name: "album"
                size: Math.max(12, parent.width * 0.32)
                color: "white"
                opacity: 0.85
            }
            Text {
                objectName: "player-artwork-initial"
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                anchors.leftMargin: parent.width * 0.1
                anchors.bottomMargin: parent.height * 0.04
                text: lookup.initial
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: Math.max(9, parent.height * 0.28)
                font.weight: Font.Black
                visible: parent.width >= 36
            }
        }

        Image {
            id: image
            anchors.fill: parent
            source: root.width <= 0 ? "" : root.clipByLayer ? lookup.source : Theme.roundedCover(lookup.source, root.cornerFraction)
            sourceSize.width: root.decodeSide
            sourceSize.height: root.decodeSide
            fillMode: Image.PreserveAspectCrop
            // A small local file decoded at once: an image that arrived later
            // was left undrawn by the clipping layer.
            asynchronous: false
            visible: root.showsImage
        }
    }
}
