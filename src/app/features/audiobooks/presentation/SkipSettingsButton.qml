import QtQuick
import QtQuick.Controls
import Velorune

// The skip settings: "跳 30s/15s" in the primary colour while a skip is
// set, else "跳过"; a tap opens the skip settings sheet.
ToolButton {
    id: root

    property bool active: false
    // Without the trailing small "s" an active label ends in.
    property string label: "跳过"
    property string name: label

    objectName: "audiobook-skip-settings-button"
    implicitHeight: 40
    leftPadding: 8
    rightPadding: 10
    hoverEnabled: true
    // A set skip reads the same as it shows ("跳 30s/15s").
    Accessible.name: name

    contentItem: Row {
        spacing: 4

        AppIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "fast_forward"
            size: 20
            color: root.active ? Theme.primary : Theme.textSecondary
        }
        Label {
            objectName: "audiobook-skip-settings-label"
            anchors.verticalCenter: parent.verticalCenter
            // Active, with a small "s" after it.
            text: root.active ? root.label + "<small>s</small>" : root.label
            textFormat: Text.StyledText
            // The button carries the name; the label's own would be its markup.
            Accessible.ignored: true
            color: root.active ? Theme.primary : Theme.text
            font.pixelSize: Theme.bodyMedium
            font.weight: root.active ? Font.DemiBold : Font.Normal
        }
    }

    FocusFrame {
        visible: root.visualFocus
    }
}
