import QtQuick
import QtQuick.Controls
import Velorune

// A folder as a tile of the folder grid: the cover of the book that stands
// for it (square, not rounded) or the placeholder, and its name centred on
// up to two lines.
Rectangle {
    id: root

    property string label: ""
    property string coverBookId: ""
    property string coverSource: ""
    property string coverTitle: ""
    property bool coverActive: true

    signal activated()

    radius: 12
    color: Theme.card
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: root.label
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
        visible: root.coverBookId !== ""
        bookId: root.coverBookId
        coverSource: root.coverSource
        title: root.coverTitle
        size: 256
        radius: 0
        active: root.coverActive && visible
    }

    AudiobookFolderPlaceholder {
        width: root.width
        height: root.width
        visible: root.coverBookId === ""
    }

    Label {
        anchors.top: cover.bottom
        anchors.topMargin: 8
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 8
        text: root.label
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        color: Theme.text
        font.weight: Font.Medium
        Accessible.ignored: true
    }

    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        color: "transparent"
        border.width: root.activeFocus ? 2 : 0
        border.color: Theme.primary
    }
}
