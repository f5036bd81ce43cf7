import QtQuick
import QtQuick.Controls
import Velorune

// A round icon action of the player's top bars: tinted, with its icon in the
// accent colour, while active; disabled without an action.
ToolButton {
    id: root

    property string tip: ""
    property string iconName: ""
    property bool active: false
    property color accent: Theme.primary
    property bool actionEnabled: true

    implicitWidth: 44
    implicitHeight: 44
    padding: 0
    enabled: actionEnabled
    hoverEnabled: true
    Accessible.name: tip
    ToolTip.visible: hovered && tip.length > 0
    ToolTip.delay: Theme.toolTipDelay
    ToolTip.text: tip

    // Its own background shows no focus: a ring does, from the keyboard.
    FocusFrame {
        radius: width / 2
        visible: root.visualFocus
    }

    background: Rectangle {
        radius: width / 2
        color: root.active ? Qt.rgba(root.accent.r, root.accent.g, root.accent.b, 0.18)
                           : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b,
                                     root.pressed ? 0.12 : root.hovered ? 0.08 : 0.04)
        border.width: 1
        border.color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, root.active ? 0 : 0.3)
        Behavior on color { ColorAnimation { duration: 200 } }
    }

    contentItem: Item {
        AppIcon {
            anchors.centerIn: parent
            name: root.iconName
            size: 22
            color: root.active ? root.accent : Theme.text
            opacity: root.enabled ? 1 : 0.35
        }
    }
}
