import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velorune

// The main action of a form: the primary colour, its own text colour on it.
Button {
    id: control

    // A progress indicator in place of the icon while the action runs.
    property bool busy: false

    Material.background: enabled ? Theme.primary : Theme.surfaceContainerHighest
    Material.foreground: enabled ? Theme.textOnPrimary : Theme.textSecondary
    Material.elevation: 0
    font.capitalization: Font.MixedCase
    font.weight: Font.DemiBold
    icon.width: 18
    icon.height: 18
    icon.color: Material.foreground
    Accessible.name: text

    // At elevation 0 the style draws no shadow, yet still paints the
    // background through an offscreen layer for one: a texture and a
    // renderer per button for nothing.
    Binding {
        target: control.background
        property: "layer.enabled"
        value: false
    }

    // Keyboard focus shows as a ring around the fill: the style only shifts
    // the fill a little. A ring around the whole button stood 10 px off the
    // fill above and below.
    FocusFrame {
        objectName: "focus-ring"
        anchors.leftMargin: control.leftInset - 4
        anchors.rightMargin: control.rightInset - 4
        anchors.topMargin: control.topInset - 4
        anchors.bottomMargin: control.bottomInset - 4
        radius: 8
        visible: control.visualFocus
    }

    AppBusyIndicator {
        visible: control.busy
        running: visible
        width: 22
        height: 22
        anchors.left: parent.left
        anchors.leftMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        Material.accent: Theme.textOnPrimary
        Accessible.ignored: true
    }
}
