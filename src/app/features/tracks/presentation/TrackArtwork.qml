pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Qt5Compat.GraphicalEffects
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

    Rectangle {
        id: mask
        anchors.fill: parent
        radius: 0.24 * root.size
        visible: false
    }

    // Drawn through a layer with the mask as its effect. Not as a hidden
    // item that an OpacityMask reads: in Qt 6.4 a child turning visible
    // inside such an item (the picture once it arrives) blanked the mask
    // for good, which left every cover loaded after the view showed empty.
    Item {
        id: content
        anchors.fill: parent
        layer.enabled: true
        layer.effect: OpacityMask {
            maskSource: mask
        }

        Rectangle {
            objectName: "track-artwork-placeholder"
            anchors.fill: parent
            color: root.background
            visible: !root.showsImage

            Label {
                x: parent.width - width + 8
                y: parent.height - height + 10
                text: "\u25CE"
                font.pixelSize: 52
                color: root.foreground
                opacity: 0.24
                Accessible.ignored: true
            }

            Label {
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
            source: artwork.source
            sourceSize.width: artwork.bucket
            sourceSize.height: artwork.bucket
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            visible: root.showsImage
        }
    }
}
