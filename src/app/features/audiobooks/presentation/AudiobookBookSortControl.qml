pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velorune

// The sort button of the audiobook pages: the sort key and its direction,
// both chosen from one menu; either choice hands over both.
TextButton {
    id: root

    // "title", "author" or "chapters".
    property string sort: "title"
    // "ascending" or "descending".
    property string direction: "ascending"

    signal sortChosen(string sort, string direction)

    readonly property var sortLabels: ({ title: "书名", author: "作者", chapters: "章节数" })

    objectName: "audiobook-sort"
    icon.source: Theme.icon(root.direction === "descending" ? "arrow_downward" : "arrow_upward")
    text: "排序：" + (root.sortLabels[root.sort] || "书名")
    ToolTip.visible: hovered
    ToolTip.delay: Theme.toolTipDelay
    ToolTip.text: "排序书籍"
    onClicked: menu.popup(root, 0, root.height)

    // The outline.
    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: root.leftInset
        anchors.rightMargin: root.rightInset
        anchors.topMargin: root.topInset
        anchors.bottomMargin: root.bottomInset
        radius: height / 2
        color: "transparent"
        border.width: 1
        border.color: Theme.outline
        Accessible.ignored: true
    }

    Menu {
        id: menu
        objectName: "audiobook-sort-menu"

        PopupName { popup: menu; name: root.ToolTip.text }

        Repeater {
            model: [
                { value: "title", label: "按书名" },
                { value: "author", label: "按作者" },
                { value: "chapters", label: "按章节数" }
            ]
            delegate: MenuItem {
                required property var modelData
                objectName: "audiobook-sort-" + modelData.value
                text: modelData.label
                checkable: true
                checked: root.sort === modelData.value
                Accessible.name: modelData.label
                onTriggered: root.sortChosen(modelData.value, root.direction)
            }
        }

        MenuSeparator {}

        Repeater {
            model: [
                { value: "ascending", label: "升序" },
                { value: "descending", label: "降序" }
            ]
            delegate: MenuItem {
                required property var modelData
                objectName: "audiobook-sort-" + modelData.value
                text: modelData.label
                checkable: true
                checked: root.direction === modelData.value
                Accessible.name: modelData.label
                onTriggered: root.sortChosen(root.sort, modelData.value)
            }
        }
    }
}
