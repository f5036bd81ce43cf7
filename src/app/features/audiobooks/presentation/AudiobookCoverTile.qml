import QtQuick
import Velorune

// A book's cover in a long view of books (the shelf's and the folders'
// cells): the same image, identity and fallback as AudiobookCover. The
// image comes rounded from the image provider, decoded off the GUI thread;
// the fallback (a drawn tile from the same provider) shows only while there
// is no image. No layer or effect: scrolling through thousands of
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
    // The corner as a fraction of the side in hundredths: a resize of a
    // grid cell seldom decodes the picture again.
    readonly property real corner: width > 0 ? Math.round(radius / width * 100) / 100 : 0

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

    // The fallback as one picture drawn off the GUI thread (the gradient,
    // the glyph and the initial were five items per cell, made anew as a
    // grid scrolls); the engine's pixel cache keeps the recent ones. Let go
    // once the cover shows and while the cell is pooled: cells out of sight
    // keep no pictures.
    Image {
        anchors.fill: parent
        visible: !root.showsImage
        source: root.active && root.width > 0 && !root.showsImage
                ? Theme.initialTile(cover.accent, root.width >= 36 ? cover.initial : "", root.corner) : ""
        sourceSize.width: Math.ceil(root.width)
        sourceSize.height: Math.ceil(root.width)
        asynchronous: true
    }

    Image {
        id: image
        anchors.fill: parent
        source: root.width > 0 ? Theme.cellCover(cover.source, root.corner) : ""
        // Decoded at the size shown (the server's picture is larger): the
        // pixel cache and the textures hold no more than the cell shows.
        sourceSize.width: Math.ceil(root.width)
        sourceSize.height: Math.ceil(root.width)
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        visible: root.showsImage
    }
}
