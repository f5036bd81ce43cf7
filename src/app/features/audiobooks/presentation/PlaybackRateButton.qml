pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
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

    Menu {
        id: menu
        objectName: "audiobook-rate-menu"
        Material.theme: Theme.dark ? Material.Dark : Material.Light
        Material.accent: Theme.primary

        PopupName { popup: menu; name: root.ToolTip.text }

        // The rates are radio buttons (a screen reader hears which one is
        // chosen; Qt 6.4 reads a menu entry as one that ticks), which the
        // menu's own keys do not focus: the entry it moves to takes the focus.
        onCurrentIndexChanged: {
            const entry = menu.itemAt(menu.currentIndex)
            if (entry && !entry.activeFocus)
                entry.forceActiveFocus(Qt.TabFocusReason)
        }
        onClosed: menu.currentIndex = -1

        Repeater {
            model: root.rates
            delegate: RadioDelegate {
                id: item
                required property real modelData
                required property int index
                readonly property string label: root.rateLabels[index] ?? ""
                readonly property bool current: Math.abs(modelData - root.rate) < 1e-9
                objectName: "audiobook-rate-" + label
                width: menu.availableWidth
                focusPolicy: Qt.StrongFocus
                // The player says which rate plays.
                autoExclusive: false
                checked: item.current
                text: label
                Accessible.name: label
                Keys.onUpPressed: menu.currentIndex = Math.max(0, item.index - 1)
                Keys.onDownPressed: menu.currentIndex = Math.min(menu.count - 1, item.index + 1)
                onClicked: {
                    item.checked = Qt.binding(() => item.current)
                    root.rateChosen(item.modelData)
                    menu.close()
                }
                contentItem: Label {
                    rightPadding: item.indicator ? item.indicator.width + item.spacing : 0
                    text: item.text
                    textFormat: Text.PlainText
                    color: Theme.text
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }
    }
}
