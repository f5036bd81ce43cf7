import QtQuick
import QtQuick.Controls
import Velorune

// A compact icon button of the queue and sleep timer views; its tooltip is
// its accessible name.
ToolButton {
    id: root

    property string iconName: ""
    property string tooltip: ""
    property real iconSize: 20
    property color iconColor: Theme.text
    // What it acts on, read with its name where every row has one.
    property string subject: ""

    implicitWidth: 36
    implicitHeight: 36
    padding: 6
    hoverEnabled: true
    Accessible.name: subject.length > 0 ? L10n.text["common.inContext"].arg(tooltip).arg(subject) : tooltip
    ToolTip.visible: hovered && tooltip.length > 0
    ToolTip.delay: Theme.toolTipDelay
    ToolTip.text: tooltip

    contentItem: Item {
        AppIcon {
            anchors.centerIn: parent
            name: root.iconName
            size: root.iconSize
            color: root.iconColor
            opacity: root.enabled ? 1.0 : 0.38
        }
    }
}
