pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Velorune

// The view menu of the audiobook pages: the current style's icon, and the
// three styles to choose from.
ToolButton {
    id: root

    // "detailed", "list" or "grid".
    property string view: "grid"

    signal viewChosen(string view)

    objectName: "audiobook-view-menu"
    icon.source: Theme.icon(root.view === "detailed" ? "view_agenda" : root.view === "list" ? "view_list" : "grid_view")
    ToolTip.visible: hovered
    ToolTip.delay: Theme.toolTipDelay
    ToolTip.text: "视图风格"
    Accessible.name: ToolTip.text
    onClicked: menu.popup(root, 0, root.height)

    Menu {
        id: menu
        objectName: "audiobook-view-choices"

        PopupName { popup: menu; name: root.ToolTip.text }

        Repeater {
            model: [
                { value: "detailed", label: "详细" },
                { value: "list", label: "列表" },
                { value: "grid", label: "图标" }
            ]
            delegate: MenuItem {
                required property var modelData
                objectName: "audiobook-view-" + modelData.value
                text: modelData.label
                checkable: true
                checked: root.view === modelData.value
                Accessible.name: modelData.label
                onTriggered: root.viewChosen(modelData.value)
            }
        }
    }
}
