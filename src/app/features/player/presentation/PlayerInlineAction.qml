import QtQuick
import QtQuick.Controls
import Velorune

// A small icon action of the player's controls row: the accent colour while
// active, dimmed otherwise; disabled without an action.
ToolButton {
    id: root

    property string tip: ""
    property string iconName: ""
    property bool active: false
    property color activeColor: Theme.primary
    property bool actionEnabled: true

    implicitWidth: 40
    implicitHeight: 40
    padding: 0
    enabled: actionEnabled
    hoverEnabled: true
    Accessible.name: tip
    ToolTip.visible: hovered && tip.length > 0
    ToolTip.delay: Theme.toolTipDelay
    ToolTip.text: tip

    contentItem: Item {
        AppIcon {
            anchors.centerIn: parent
            name: root.iconName
            size: 20
            color: root.active ? root.activeColor : Theme.textSecondary
            opacity: root.enabled ? 1 : 0.35
        }
    }
}
