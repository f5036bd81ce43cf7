pragma ComponentBehavior: Bound
import QtQuick
import Qt5Compat.GraphicalEffects
import Velorune

// A book's cover in a long view of books (the shelf's cells): the same
// image and fallback as AudiobookCover, drawn without an effect while it
// shows the fallback (a rounded rectangle's own gradient), and clipped
// through a layer only once the image is there. Scrolling through thousands
// of books then makes no offscreen texture per cell.
Item {
    id: root

    property string bookId: ""
    property string coverSource: ""
    property string title: ""
    // Pixels asked of the server: 128, 256 or 1024.
    property int size: 128
    property real radius: 12
    // Off in a pooled delegate: no lookup for a book no longer shown.
    property bool active: true

    readonly property bool showsImage: image.status === Image.Ready

    objectName: "audiobook-cover-artwork"
    implicitWidth: 52
    implicitHeight: 52
    Accessible.ignored: true

    AudiobookCoverSource {
        id: cover
        bookId: root.active ? root.bookId : ""
    }

    PlayerArtworkSource {
        id: lookup
        artworkUrl: cover.url
        identity: "audiobook:" + root.bookId + ":" + root.coverSource
        title: root.title
        size: root.size
    }

    Rectangle {
        anchors.fill: parent
        visible: !root.showsImage
        radius: root.radius
        gradient: Gradient {
            GradientStop { position: 0.0; color: lookup.accent }
            GradientStop { position: 1.0; color: Qt.darker(lookup.accent, 1.9) }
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

    Rectangle {
        id: mask
        anchors.fill: parent
        radius: root.radius
        visible: false
    }

    Image {
        id: image
        anchors.fill: parent
        source: lookup.source
        sourceSize.width: root.size
        sourceSize.height: root.size
        fillMode: Image.PreserveAspectCrop
        asynchronous: false
        visible: root.showsImage
        layer.enabled: root.showsImage
        layer.effect: OpacityMask {
            maskSource: mask
        }
    }
}
