import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// One of the server's download jobs: its title, status line, and cancel
// while it runs or remove once it ended. Objects are named
// "<prefix>-job-<n>", "<prefix>-job-status-<n>" and "<prefix>-cancel-<n>"
// or "<prefix>-remove-<n>".
Rectangle {
    id: job

    property int row: -1
    property string title: ""
    property string statusLine: ""
    // Still running: it can be cancelled; else removed.
    property bool active: false
    property string namePrefix: ""

    signal cancelRequested()
    signal removeRequested()

    objectName: namePrefix + "-job-" + row
    width: parent ? parent.width : 0
    implicitHeight: jobRow.implicitHeight + 24
    radius: Theme.cardRadius
    color: Theme.card

    RowLayout {
        id: jobRow
        x: 12
        y: 12
        width: parent.width - 24
        spacing: 12

        Column {
            Layout.fillWidth: true
            spacing: 2

            Label {
                width: parent.width
                text: job.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.text
                font.weight: Font.Medium
                Accessible.name: text
            }

            Label {
                objectName: job.namePrefix + "-job-status-" + job.row
                width: parent.width
                text: job.statusLine
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.textSecondary
                Accessible.name: text
            }
        }

        ToolButton {
            objectName: job.namePrefix + (job.active ? "-cancel-" : "-remove-") + job.row
            icon.source: Theme.icon(job.active ? "cancel" : "delete")
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            ToolTip.text: job.active ? "取消下载" : "移除下载记录"
            Accessible.name: ToolTip.text
            onClicked: job.active ? job.cancelRequested() : job.removeRequested()
        }
    }
}
