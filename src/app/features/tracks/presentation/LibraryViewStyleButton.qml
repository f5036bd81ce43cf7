pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Velorune

// The view-style button of the library lists with its menu: detailed rows,
// a compact list or a grid of tiles. The page holds the style.
ToolButton {
    id: root

    property string viewStyle: "detailed"

    signal styleChosen(string style)

    readonly property var styles: [
        { value: "detailed", label: "详细", icon: "view_agenda" },
        { value: "list", label: "列表", icon: "view_list" },
        { value: "grid", label: "图标", icon: "grid_view" }
    ]

    function iconOf(style) {
        for (let i = 0; i < styles.length; ++i) {
            if (styles[i].value === style)
                return styles[i].icon;
        }
        return styles[0].icon;
    }

    objectName: "library_view_style"
    icon.source: Theme.icon(iconOf(viewStyle))
    ToolTip.visible: hovered
    ToolTip.delay: Theme.toolTipDelay
    ToolTip.text: "视图风格"
    Accessible.name: ToolTip.text
    onClicked: menu.popup(root, 0, root.height)

    ChoiceMenu {
        id: menu
        objectName: "library_view_style_menu"

        PopupName { popup: menu; name: root.ToolTip.text }

        Repeater {
            model: root.styles
            delegate: MenuChoice {
                required property var modelData
                objectName: "view_style_" + modelData.value
                choiceMenu: menu
                current: root.viewStyle === modelData.value
                text: modelData.label
                onChosen: root.styleChosen(modelData.value)
            }
        }
    }
}
