import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// A book as a dense row of the audiobook pages' list style: a 48-pixel
// cover, the title over the credit line, the chapter count at the end.
Rectangle {
    id: root

    property string bookId: ""
    property string title: ""
    property string coverSource: ""
    property string credit: ""
    property string chapterText: ""
    property bool coverActive: true

    signal activated()

    implicitWidth: 400
    implicitHeight: 64
    radius: Theme.cardRadius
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

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 14
        spacing: 12

        AudiobookCoverTile {
            Layout.preferredWidth: 48
            Layout.preferredHeight: 48
            bookId: root.bookId
            coverSource: root.coverSource
            title: root.title
            size: 128
            radius: 10
            active: root.coverActive
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1

            Label {
                Layout.fillWidth: true
                text: root.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.text
                Accessible.ignored: true
            }

            Label {
                Layout.fillWidth: true
                text: root.credit
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.labelMedium
                color: Theme.textSecondary
                Accessible.ignored: true
            }
        }

        Label {
            text: root.chapterText
            textFormat: Text.PlainText
            font.pixelSize: Theme.labelMedium
            color: Theme.textSecondary
            Accessible.ignored: true
        }
    }

    FocusFrame {
        radius: root.radius + 4
    }
}
