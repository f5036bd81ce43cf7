import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Qt5Compat.GraphicalEffects
import Velorune

// The round transport button (previous, play/pause, next). Without an action
// (`actionEnabled` false) or while loading it ignores presses; the primary
// style has its gradient and shadow only while it can be pressed.
Item {
    id: root

    property real size: 56
    property string tooltip: ""
    property string iconName: ""
    // Whether there is an action; false disables the button.
    property bool actionEnabled: true
    property bool isPrimary: false
    // 0 or below: the standard 27.
    property real iconSize: 0
    property bool isLoading: false

    readonly property real effectiveIconSize: iconSize > 0 ? iconSize : 27
    readonly property bool active: actionEnabled && !isLoading
    readonly property bool filled: isPrimary && active

    signal activated()

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size

    // The shadow's own shape: an effect over the face itself would hide the face.
    Rectangle {
        id: shadowShape
        anchors.fill: parent
        radius: width / 2
        color: Theme.primary
        visible: false
    }

    DropShadow {
        objectName: "transport-shadow"
        anchors.fill: face
        source: shadowShape
        visible: root.filled
        verticalOffset: 6
        radius: 16
        samples: 25
        color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.4)
        // Blurred once, not at every frame.
        cached: true
    }

    Rectangle {
        id: face
        objectName: "transport-face"
        anchors.fill: parent
        radius: width / 2
        // The primary style has no flat fill, only its gradient.
        color: root.isPrimary ? "transparent" : Theme.surfaceContainerHighest
        gradient: root.filled ? fill : null

        Gradient {
            id: fill
            orientation: Gradient.Vertical
            GradientStop { position: 0.0; color: Qt.lighter(Theme.primary, 1.12) }
            GradientStop { position: 1.0; color: Qt.darker(Theme.primary, 1.15) }
        }
    }

    AppBusyIndicator {
        objectName: "transport-progress"
        anchors.centerIn: parent
        visible: root.isLoading
        running: visible
        width: 0.62 * root.effectiveIconSize
        height: width
        padding: 0
        Material.accent: root.isPrimary ? Theme.textOnPrimary : Theme.primary
        Accessible.ignored: true
    }

    AbstractButton {
        id: button
        objectName: "transport-button"
        anchors.fill: parent
        visible: !root.isLoading
        enabled: root.active
        hoverEnabled: true
        Accessible.name: root.tooltip
        Accessible.role: Accessible.Button
        ToolTip.visible: hovered && root.tooltip.length > 0
        ToolTip.delay: Theme.toolTipDelay
        ToolTip.text: root.tooltip
        onClicked: root.activated()

        // Its own background shows no focus: a ring does, from the keyboard.
        FocusFrame {
            radius: width / 2
            visible: button.visualFocus
        }

        background: Rectangle {
            radius: width / 2
            color: root.isPrimary ? Theme.textOnPrimary : Theme.text
            opacity: button.pressed ? 0.16 : button.hovered ? 0.08 : 0
        }
        contentItem: Item {
            AppIcon {
                objectName: "transport-icon"
                anchors.centerIn: parent
                name: root.iconName
                size: root.effectiveIconSize
                color: !root.active ? Theme.text : root.isPrimary ? Theme.textOnPrimary : Theme.text
                opacity: root.active ? 1 : 0.26
            }
        }
    }
}
