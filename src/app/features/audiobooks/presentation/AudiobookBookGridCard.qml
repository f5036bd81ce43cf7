import QtQuick
import Velorune

// A book as a tile of the audiobook grids: the square cover, the title on
// two lines, the credit line and the chapter count. Its height is its width
// and 86 pixels.
Rectangle {
    id: root

    property string bookId: ""
    property string title: ""
    property string coverSource: ""
    property string credit: " "
    property string chapterText: ""
    property bool coverActive: true
    // Made while its view stands still: the cover is asked at once.
    property bool coverAtOnce: false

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
        bookId: root.bookId
        coverSource: root.coverSource
        title: root.title
        size: 256
        radius: 12
        active: root.coverActive
        askAtOnce: root.coverAtOnce
    }

    // Plain texts in a column: a grid jumping through thousands of books
    // makes its cells anew, and a layout and three controls per cell are
    // most of a frame's work then.
    Column {
        anchors.top: cover.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.topMargin: 6
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 2

        Text {
            width: parent.width
            height: titleMetrics.height * 2
            text: root.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            verticalAlignment: Text.AlignTop
            font.pixelSize: 13
            font.weight: Font.Bold
            lineHeightMode: Text.FixedHeight
            lineHeight: titleMetrics.height
            color: Theme.text
            Accessible.ignored: true

            FontMetrics {
                id: titleMetrics
                font.pixelSize: 13
                font.weight: Font.Bold
            }
        }

        Text {
            width: parent.width
            text: root.credit
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 12
            color: Theme.textSecondary
            Accessible.ignored: true
        }

        Text {
            width: parent.width
            text: root.chapterText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 12
            color: Theme.primary
            Accessible.ignored: true
        }
    }

    FocusFrame {
        radius: root.radius + 3
    }
}
