pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Velorune

// The playback rate: a speed icon and "1.0x"; a menu of the offered rates,
// the current one checked.
ToolButton {
    id: root

    property real rate: 1.0
    // The rate as written ("1.0", "0.75").
    property string rateText: "1.0"
    property var rates: []
    // The menu's labels, one per rate ("0.75x").
    property var rateLabels: []

    signal rateChosen(real rate)

    objectName: "audiobook-rate-button"
    implicitHeight: 40
    leftPadding: 8
    rightPadding: 10
    hoverEnabled: true
    Accessible.name: "播放速度 " + rateText + " 倍"
    ToolTip.visible: hovered
    ToolTip.delay: Theme.toolTipDelay
    ToolTip.text: "调整播放速度"
    onClicked: menu.popup(root, 0, root.height)

    contentItem: Row {
        spacing: 4

        AppIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "speed"
            size: 20
            color: Theme.textSecondary
        }
        Label {
            objectName: "audiobook-rate-label"
            anchors.verticalCenter: parent.verticalCenter
            // The rate and a small "x".
            text: root.rateText + "<small>x</small>"
            textFormat: Text.StyledText
            // The button reads the rate in words; the label's own name
            // would be its markup.
            Accessible.ignored: true
            color: Theme.text
            font.pixelSize: Theme.bodyMedium
            font.weight: Font.DemiBold
        }
    }

    FocusFrame {
        visible: root.visualFocus
    }

    ChoiceMenu {
        id: menu
        objectName: "audiobook-rate-menu"

        PopupName { popup: menu; name: root.ToolTip.text }

        Repeater {
            model: root.rates
            delegate: MenuChoice {
                required property real modelData
                required property int index
                readonly property string label: root.rateLabels[index] ?? ""
                objectName: "audiobook-rate-" + label
                choiceMenu: menu
                // The player says which rate plays.
                current: Math.abs(modelData - root.rate) < 1e-9
                text: label
                onChosen: root.rateChosen(modelData)
            }
        }
    }
}
