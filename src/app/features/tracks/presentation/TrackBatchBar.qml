import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The bar over a track list in selection mode: leave the mode, the count,
// and select all.
Rectangle {
    id: root

    property int selectedCount: 0
    property bool canSelectAll: false

    signal exitRequested()
    signal selectAllRequested()

    objectName: "track_batch_bar"
    implicitHeight: row.implicitHeight + 8
    radius: 20
    color: Theme.secondaryContainer

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 4
        spacing: 4

        ToolButton {
            objectName: "all_tracks_exit_selection"
            text: "\u2715"
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            ToolTip.text: L10n.isChinese ? "退出选择" : "Exit selection"
            Accessible.name: ToolTip.text
            onClicked: root.exitRequested()
        }

        Label {
            objectName: "all_tracks_selected_count"
            Layout.fillWidth: true
            text: L10n.isChinese ? "已选 " + root.selectedCount + " 首" : root.selectedCount + " selected"
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.textOnSecondaryContainer
        }

        ToolButton {
            objectName: "all_tracks_select_all"
            text: "\u2611"
            enabled: root.canSelectAll
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            ToolTip.text: L10n.isChinese ? "全选" : "Select all"
            Accessible.name: ToolTip.text
            onClicked: root.selectAllRequested()
        }
    }
}
