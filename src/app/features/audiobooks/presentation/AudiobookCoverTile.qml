import QtQuick
import Velorune

// A book's cover in a long view of books (the shelf's and the folders'
// cells): the same image, identity and fallback as AudiobookCover. The
// image comes rounded from the image provider, decoded off the GUI thread;
// the fallback (a rounded rectangle's own gradient) is drawn only while
// there is no image. No layer or effect: scrolling through thousands of
// books makes no offscreen texture per cell.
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
    // Made while its view stands still: the first book's cover is asked at once.
    property bool askAtOnce: false

    readonly property bool showsImage: image.status === Image.Ready

    objectName: "audiobook-cover-artwork"
    implicitWidth: 52
    implicitHeight: 52
    Accessible.ignored: true

    AudiobookCoverTileSource {
        id: cover
        bookId: root.bookId
        coverSource: root.coverSource
        title: root.title
        size: root.size
        active: root.active
        askAtOnce: root.askAtOnce
    }

    Rectangle {
        anchors.fill: parent
        visible: !root.showsImage
        radius: root.radius
        gradient: Gradient {
            GradientStop { position: 0.0; color: cover.accent }
            GradientStop { position: 1.0; color: Qt.darker(cover.accent, 1.9) }
        }

        // The icon image itself (AppIcon's item around it is one more
        // object per cell).
        Image {
            readonly property real side: Math.max(12, parent.width * 0.32)
            anchors.centerIn: parent
            anchors.horizontalCenterOffset: parent.width * 0.1
            anchors.verticalCenterOffset: -parent.height * 0.1
            width: side
            height: side
            source: Theme.icon("album", "white")
            sourceSize.width: side * 2
            sourceSize.height: side * 2
            opacity: 0.85
        }

        Text {
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            anchors.leftMargin: parent.width * 0.1
            anchors.bottomMargin: parent.height * 0.04
            text: cover.initial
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
        // The corner as a fraction of the side in hundredths: a resize of a
        // grid cell seldom decodes the picture again.
        source: root.width > 0 ? Theme.roundedCover(cover.source, Math.round(root.radius / root.width * 100) / 100) : ""
        sourceSize.width: root.size
        sourceSize.height: root.size
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        visible: root.showsImage
    }
}
