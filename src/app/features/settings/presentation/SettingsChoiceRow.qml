pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velorune

// A segmented choice: one button per option ({value, label} or {value,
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

        delegate: Button {
            id: segment

            required property var modelData

            objectName: root.objectName.length > 0 ? root.objectName + "-" + segment.modelData.value : ""
            width: root.segmentWidth > 0 ? root.segmentWidth : implicitWidth
            checkable: true
            checked: root.current === segment.modelData.value
            flat: !checked
            // The project's buttons keep their labels as written.
            font.capitalization: Font.MixedCase
            // The theme's container pair: readable in both themes.
            Material.background: checked ? Theme.primaryContainer : "transparent"
            Material.foreground: checked ? Theme.textOnPrimaryContainer : Theme.text
            icon.color: checked ? Theme.textOnPrimaryContainer : Theme.text
            text: segment.modelData.label !== undefined ? segment.modelData.label : ""
            display: text.length > 0 ? AbstractButton.TextOnly : AbstractButton.IconOnly
            icon.source: segment.modelData.icon !== undefined ? Theme.icon(segment.modelData.icon) : ""
            ToolTip.text: segment.modelData.tip !== undefined ? segment.modelData.tip : ""
            ToolTip.visible: hovered && ToolTip.text.length > 0
            ToolTip.delay: Theme.toolTipDelay
            readonly property string ownName: text.length > 0 ? text : ToolTip.text
            Accessible.name: root.groupName.length > 0
                             ? L10n.text["common.inContext"].arg(root.groupName).arg(ownName) : ownName
            Accessible.checkable: true
            Accessible.checked: checked
            onClicked: {
                checked = Qt.binding(() => root.current === segment.modelData.value)
                root.chosen(segment.modelData.value)
            }
        }
    }
}
