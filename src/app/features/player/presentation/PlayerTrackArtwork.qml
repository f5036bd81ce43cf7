pragma ComponentBehavior: Bound

import QtQuick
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
    // Pixels asked of the server and decoded; the view's own size is the caller's.
    property int size: 128
    // Only callers that name a file themselves (a downloaded image) set this.
    property bool localFileAllowed: false

    readonly property real targetScale: followsPlayback && isPlaying ? 1.0 : 0.98
    readonly property bool showsImage: image.status === Image.Ready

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
        visible: root.showShadow
        horizontalOffset: 0
        verticalOffset: 10
        radius: 24
        samples: 33
        color: Qt.rgba(lookup.accent.r, lookup.accent.g, lookup.accent.b, 0.35)
    }

    Rectangle {
        id: mask
        anchors.fill: parent
        radius: root.radius
        visible: false
    }

    // Clipped to the rounded square through its layer.
    Item {
        id: content
        anchors.fill: parent
        layer.enabled: true
        layer.effect: OpacityMask {
            maskSource: mask
        }

        // The drawn fallback: a diagonal gradient from the accent colour,
        // faint circles, an album glyph and the initial.
        Item {
            objectName: "player-artwork-fallback"
            anchors.fill: parent
            visible: !root.showsImage

            LinearGradient {
                anchors.fill: parent
                start: Qt.point(0, 0)
                end: Qt.point(width, height)
                gradient: Gradient {
                    GradientStop { position: 0.0; color: lookup.accent }
                    GradientStop { position: 1.0; color: Qt.darker(lookup.accent, 1.9) }
                }
            }
            Rectangle {
                width: parent.width * 0.9
                height: width
                radius: width / 2
                x: parent.width * 0.45
                y: -parent.height * 0.35
                color: "white"
                opacity: 0.08
            }
            Rectangle {
                width: parent.width * 0.55
                height: width
                radius: width / 2
                x: -parent.width * 0.2
                y: parent.height * 0.6
                color: "white"
                opacity: 0.06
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
            source: lookup.source
            sourceSize.width: root.size
            sourceSize.height: root.size
            fillMode: Image.PreserveAspectCrop
            // A small local file decoded at once: an image that arrived later
            // was left undrawn by the clipping layer.
            asynchronous: false
            visible: root.showsImage
        }
    }
}
