pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Controls.impl
import Velorune

// A segmented choice: one segment per option ({value, label} or {value,
// icon, tip}); the current one is checked, a press reports its value.
Flow {
    id: root

    property var options: []
    property string current: ""
    property int segmentWidth: 0
    // What the choice is about, read before each segment's own name where
    // another choice on the page offers the same ones ("" for none).
    property string groupName: ""

    signal chosen(string value)

    spacing: 4

    Repeater {
        model: root.options

        // A choice of one: a radio button, so a screen reader hears it as a
        // choice and which one is made (Qt 6.4 reads a checkable button as a
        // check box, whatever role it is given). Drawn as a segment.
        delegate: RadioButton {
            id: segment

            required property var modelData
            readonly property bool current: root.current === segment.modelData.value
            readonly property string ownName: text.length > 0 ? text : ToolTip.text
            // The theme's container pair: readable in both themes.
            readonly property color foreground: !segment.enabled ? Theme.textSecondary
                                                : segment.checked ? Theme.textOnPrimaryContainer : Theme.text

            objectName: root.objectName.length > 0 ? root.objectName + "-" + segment.modelData.value : ""
            width: root.segmentWidth > 0 ? root.segmentWidth : implicitWidth
            // The preference says which one is chosen.
            autoExclusive: false
            checked: segment.current
            indicator: null
            topInset: 6
            bottomInset: 6
            leftPadding: 16
            rightPadding: 16
            topPadding: 14
            bottomPadding: 14
            text: segment.modelData.label !== undefined ? segment.modelData.label : ""
            display: text.length > 0 ? AbstractButton.TextOnly : AbstractButton.IconOnly
            icon.source: segment.modelData.icon !== undefined ? Theme.icon(segment.modelData.icon) : ""
            icon.width: 24
            icon.height: 24
            icon.color: segment.foreground
            // The project's buttons keep their labels as written.
            font.capitalization: Font.MixedCase
            font.weight: Font.Medium
            ToolTip.text: segment.modelData.tip !== undefined ? segment.modelData.tip : ""
            ToolTip.visible: hovered && ToolTip.text.length > 0
            ToolTip.delay: Theme.toolTipDelay
            Accessible.name: root.groupName.length > 0
                             ? L10n.text["common.inContext"].arg(root.groupName).arg(ownName) : ownName
            onClicked: {
                segment.checked = Qt.binding(() => segment.current)
                root.chosen(segment.modelData.value)
            }

            contentItem: IconLabel {
                spacing: segment.spacing
                display: segment.display
                icon: segment.icon
                text: segment.text
                font: segment.font
                color: segment.foreground
            }

            background: Rectangle {
                implicitWidth: 64
                implicitHeight: 36
                radius: 4
                color: segment.checked ? Theme.primaryContainer : "transparent"

                Ripple {
                    clipRadius: 4
                    width: parent.width
                    height: parent.height
                    pressed: segment.pressed
                    anchor: segment
                    active: segment.enabled && (segment.down || segment.visualFocus || segment.hovered)
                    color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.08)
                }
            }
        }
    }
}
