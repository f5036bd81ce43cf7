import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Velorune

// The full player's stage: the book's cover, the chapter's title and the
// chapter counter, centred in the height it is given.
Item {
    id: root

    // The page's area the cover's edge is measured against.
    property real areaWidth: width
    property real areaHeight: height
    property string bookId: ""
    property string coverSource: ""
    property string bookTitle: ""
    property string chapterTitle: ""
    property string chapterCounter: ""

    // Wide means the window, not the page, is 700 or more.
    readonly property bool wide: (Window.window ? Window.window.width : areaWidth) >= 700
    readonly property real preferredEdge: Math.max(wide ? 180 : 180,
        Math.min(wide ? 520 : 390, Math.min(areaHeight * (wide ? 0.66 : 0.68), areaWidth * (wide ? 0.58 : 0.74))))
    // Never taller than the stage leaves beside its lines, so the cover does
    // not run under the controls of a low window.
    readonly property real coverEdge: Math.max(0, Math.min(preferredEdge, height - texts.implicitHeight - 18))

    objectName: "audiobook-player-stage"
    implicitHeight: 180 + 18 + texts.implicitHeight
    clip: true

    Column {
        anchors.centerIn: parent
        width: parent.width
        spacing: 18

        AudiobookCover {
            objectName: "audiobook-player-cover"
            anchors.horizontalCenter: parent.horizontalCenter
            width: root.coverEdge
            height: root.coverEdge
            bookId: root.bookId
            coverSource: root.coverSource
            title: root.bookTitle
            radius: root.wide ? 28 : 24
            size: 1024
        }

        Column {
            id: texts
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(620, parent.width - 24)
            spacing: 6

            Label {
                objectName: "audiobook-player-chapter-title"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: root.chapterTitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: Theme.text
                font.pixelSize: Theme.titleMedium
                font.weight: Font.Bold
            }
            Label {
                objectName: "audiobook-player-chapter-counter"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: root.chapterCounter
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.textSecondary
                font.pixelSize: Theme.bodyMedium
            }
        }
    }
}
