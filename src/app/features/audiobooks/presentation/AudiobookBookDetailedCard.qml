import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// A book as a row of the audiobook pages' detailed style: a 72-pixel cover,
// the title, the credit line, the chapters with the series, and a chevron.
Rectangle {
    id: root

    property string bookId: ""
    property string title: ""
    property string coverSource: ""
    property string credit: "未知作者"
    property string detailLine: ""
    property bool coverActive: true

    signal activated()

    implicitWidth: 400
    implicitHeight: 96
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
        anchors.leftMargin: 12
        anchors.rightMargin: 8
        spacing: 14

        AudiobookCoverTile {
            Layout.preferredWidth: 72
            Layout.preferredHeight: 72
            bookId: root.bookId
            coverSource: root.coverSource
            title: root.title
            size: 128
            radius: 14
            active: root.coverActive
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3

            Label {
                Layout.fillWidth: true
                text: root.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.bodyLarge
                font.weight: Font.DemiBold
                color: Theme.text
                Accessible.ignored: true
            }

            Label {
                Layout.fillWidth: true
                text: root.credit
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.textSecondary
                Accessible.ignored: true
            }

            Label {
                Layout.fillWidth: true
                text: root.detailLine
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.labelMedium
                color: Theme.textSecondary
                Accessible.ignored: true
            }
        }

        AppIcon {
            name: "chevron_right"
            size: 24
            color: Theme.textSecondary
        }
    }

    FocusFrame {
        radius: root.radius + 4
    }
}
