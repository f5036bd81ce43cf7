import QtQuick
import Velorune

// A book's cover from the server (through the artwork cache), else a
// coloured square with the title's initial. A changed cover source is a new
// image.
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

    implicitWidth: 52
    implicitHeight: 52
    Accessible.ignored: true

    AudiobookCoverSource {
        id: cover
        bookId: root.active ? root.bookId : ""
    }

    PlayerTrackArtwork {
        anchors.fill: parent
        artworkUrl: cover.url
        identity: "audiobook:" + root.bookId + ":" + root.coverSource
        title: root.title
        radius: root.radius
        size: root.size
        showShadow: false
        followsPlayback: false
    }
}
