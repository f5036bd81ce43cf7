import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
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
