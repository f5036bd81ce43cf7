pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Velorune

// A track's artwork from the artwork cache in a square with rounded corners;
// a coloured initial while there is none, on failure and for a file that
// cannot be decoded.
Item {
    id: root

    property string trackId: ""
    property string serverBaseUrl: ""
    property real size: 58
    // From the row: the album or title, its initial, and its colour pair.
    property string placeholderText: ""
    property string placeholderInitial: "\u266A"
    property int placeholderTone: 0
    // Off while a list keeps the row in its pool: no lookup meanwhile.
    property bool active: true

    readonly property bool showsImage: image.status === Image.Ready
    readonly property color background: placeholderTone === 0 ? Theme.primaryContainer
                                        : placeholderTone === 1 ? Theme.secondaryContainer
                                        : Qt.tint(Theme.primaryContainer, Qt.rgba(0.55, 0.25, 0.45, 0.4))
    readonly property color foreground: placeholderTone === 0 ? Theme.textOnPrimaryContainer
                                        : placeholderTone === 1 ? Theme.textOnSecondaryContainer
                                        : Theme.textOnPrimaryContainer

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    Accessible.ignored: true

    TrackArtworkSource {
        id: artwork
        trackId: root.trackId
        serverBaseUrl: root.serverBaseUrl
        size: root.size
        devicePixelRatio: Screen.devicePixelRatio
        active: root.active
    }

    // The placeholder and the cover are each rounded by themselves (the cover
    // when it is decoded): no layer per view.
    RoundedPlaceholder {
        objectName: "track-artwork-placeholder"
        anchors.fill: parent
        visible: !root.showsImage
        color: root.background
        radius: 0.24 * root.size
        glyph: "\u25CE"
        glyphColor: Qt.rgba(root.foreground.r, root.foreground.g, root.foreground.b, 0.24 * root.foreground.a)
        glyphFont: Qt.font({ family: initial.font.family, pixelSize: 52 })
        glyphOverhang: Qt.point(8, 10)

        Label {
            id: initial
            objectName: "track-artwork-initial"
            anchors.centerIn: parent
            text: root.placeholderInitial
            textFormat: Text.PlainText
            font.pixelSize: Math.max(10, Math.min(Theme.titleLarge, root.size * 0.4))
            font.weight: Font.Bold
            color: root.foreground
            Accessible.ignored: true
        }
    }

    Image {
        id: image
        anchors.fill: parent
        source: Theme.roundedCover(artwork.source, 0.24)
        sourceSize.width: artwork.bucket
        sourceSize.height: artwork.bucket
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        visible: root.showsImage
    }
}
