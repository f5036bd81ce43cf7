import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// One hit of a download search through the server's plug-ins: its cover
// (an outside address, through the "outside" image provider: bare, and
// within the answer-size limit),
// title, detail line and the button that starts its download. Objects are
// named "<prefix>-hit-<n>", "<prefix>-cover-<n>" and "<prefix>-get-<n>".
Rectangle {
    id: hit

    property int row: -1
    property string title: ""
    property string detail: ""
    property string coverSource: ""
    property string namePrefix: ""
    property string placeholderIcon: "music_note"
    property string downloadLabel: ""

    signal downloadRequested()

    objectName: namePrefix + "-hit-" + row
    width: parent ? parent.width : 0
    implicitHeight: hitRow.implicitHeight + 24
    radius: Theme.cardRadius
    color: Theme.card

    RowLayout {
        id: hitRow
        x: 12
        y: 12
        width: parent.width - 24
        spacing: 12

        Rectangle {
            Layout.preferredWidth: 48
            Layout.preferredHeight: 48
            radius: 8
            clip: true
            color: Theme.surfaceContainerHighest
            Accessible.ignored: true

            AppIcon {
                anchors.centerIn: parent
                visible: cover.status !== Image.Ready
                name: hit.placeholderIcon
                size: 24
                color: Theme.textSecondary
            }

            Image {
                id: cover
                objectName: hit.namePrefix + "-cover-" + hit.row
                anchors.fill: parent
                source: hit.coverSource
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                sourceSize.width: 96
                sourceSize.height: 96
                visible: status === Image.Ready
                Accessible.ignored: true
            }
        }

        Column {
            Layout.fillWidth: true
            spacing: 2

            Label {
                width: parent.width
                text: hit.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.text
                font.weight: Font.Medium
                Accessible.name: text
            }

            Label {
                width: parent.width
                text: hit.detail
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: 2
                color: Theme.textSecondary
                Accessible.name: text
            }
        }

        ToolButton {
            objectName: hit.namePrefix + "-get-" + hit.row
            icon.source: Theme.icon("download")
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            ToolTip.text: hit.downloadLabel
            Accessible.name: ToolTip.text
            onClicked: hit.downloadRequested()
        }
    }
}
