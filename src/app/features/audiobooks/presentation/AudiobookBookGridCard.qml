import QtQuick
import Velorune

// A book as a tile of the audiobook grids: the square cover, the title on
// two lines, the credit line and the chapter count. Its height is its width
// and 86 pixels. As a folder's tile (`folder`) it shows the cover of the
// book that stands for the folder, square, or the folder placeholder when
// there is none (`bookId` empty), and the name centred on up to two lines:
// one card for both, so a cell of the folder grid that turns from a folder
// into a book keeps its card.
Rectangle {
    id: root

    property bool folder: false
    property string bookId: ""
    property string title: ""
    // The title of the book whose cover shows (a folder's is another's).
    property string coverTitle: title
    property string coverSource: ""
    property string credit: " "
    property string chapterText: ""
    property bool coverActive: true
    // Made while its view stands still: the cover is asked at once.
    property bool coverAtOnce: false

    readonly property real titleLineHeight: Theme.lineHeight(13, Font.Bold)

    signal activated()

    implicitWidth: 160
    implicitHeight: width + 86
    radius: 12
    color: Theme.card
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: root.title
    Accessible.onPressAction: root.activated()
    Keys.onReturnPressed: root.activated()
    Keys.onEnterPressed: root.activated()
    Keys.onSpacePressed: root.activated()

    TapHandler {
        onTapped: root.activated()
    }

    AudiobookCoverTile {
        id: cover
        width: root.width
        height: root.width
        visible: !root.folder || root.bookId !== ""
        bookId: root.bookId
        coverSource: root.coverSource
        title: root.coverTitle
        size: 256
        radius: root.folder ? 0 : 12
        active: root.coverActive && visible
        askAtOnce: root.coverAtOnce
    }

    Loader {
        width: root.width
        height: root.width
        active: root.folder && root.bookId === ""
        sourceComponent: AudiobookFolderPlaceholder {}
    }

    // Plain texts placed by hand: a grid jumping through thousands of books
    // makes its cells anew, and a layout, a positioner and metrics per cell
    // are much of a frame's work then. The title's line height is fixed (a
    // fallback font's taller line would move the lines below).
    Text {
        id: titleText
        x: 8
        y: root.width + (root.folder ? 8 : 6)
        width: root.width - 16
        height: root.titleLineHeight * 2
        text: root.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        horizontalAlignment: root.folder ? Text.AlignHCenter : Text.AlignLeft
        verticalAlignment: Text.AlignTop
        font.pixelSize: 13
        font.weight: root.folder ? Font.Medium : Font.Bold
        lineHeightMode: Text.FixedHeight
        lineHeight: root.titleLineHeight
        color: Theme.text
        Accessible.ignored: true
    }

    Text {
        id: creditText
        x: 8
        y: titleText.y + titleText.height + 2
        width: root.width - 16
        visible: !root.folder
        text: root.credit
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pixelSize: 12
        color: Theme.textSecondary
        Accessible.ignored: true
    }

    Text {
        x: 8
        y: creditText.y + creditText.height + 2
        width: root.width - 16
        visible: !root.folder
        text: root.chapterText
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.pixelSize: 12
        color: Theme.primary
        Accessible.ignored: true
    }

    FocusFrame {
        radius: root.radius + 4
    }
}
