import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Velorune

// A secondary action: flat, in the primary colour.
Button {
    id: control

    property bool busy: false

    flat: true
    Material.foreground: Theme.primary
    font.capitalization: Font.MixedCase
    icon.width: 18
    icon.height: 18
    icon.color: enabled ? Theme.primary : Theme.textSecondary
    Accessible.name: text

    // The style's state layer is a grey that takes the primary text below
    // 4.5:1 on a card; a light tint of the text's own colour keeps it
    // readable while focused, hovered or pressed.
    background: Rectangle {
        implicitWidth: 64
        implicitHeight: control.Material.buttonHeight
        radius: 2
        color: "transparent"

        Ripple {
            clipRadius: 2
            width: parent.width
            height: parent.height
            pressed: control.pressed
            anchor: control
            active: control.enabled && (control.down || control.visualFocus || control.hovered)
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.08)
        }
    }

    AppBusyIndicator {
        visible: control.busy
        running: visible
        width: 20
        height: 20
        anchors.left: parent.left
        anchors.leftMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        Accessible.ignored: true
    }
}
