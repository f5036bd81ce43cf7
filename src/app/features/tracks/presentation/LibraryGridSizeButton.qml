pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Velorune

// The tile-size button of the library grids with its three sizes.
ToolButton {
    id: root

    property real gridSize: 160

    signal sizeChosen(real size)

    readonly property var sizes: [
        { value: 100, label: "小图标" },
        { value: 140, label: "中等图标" },
        { value: 190, label: "大图标" }
    ]

    objectName: "library_grid_size"
    icon.source: Theme.icon("photo_size_select_large")
    ToolTip.visible: hovered
    ToolTip.delay: Theme.toolTipDelay
    ToolTip.text: "图标大小"
    Accessible.name: ToolTip.text
    onClicked: menu.popup(root, 0, root.height)

    ChoiceMenu {
        id: menu
        objectName: "library_grid_size_menu"

        PopupName { popup: menu; name: root.ToolTip.text }

        Repeater {
            model: root.sizes
            delegate: MenuChoice {
                required property var modelData
                objectName: "grid_size_" + modelData.value
                choiceMenu: menu
                current: root.gridSize === modelData.value
                text: modelData.label
                onChosen: root.sizeChosen(modelData.value)
            }
        }
    }
}
