pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Velorune

// The sort button of the track lists ("Sort：Song title") with its menu of
// the four fields and the two directions. A choice reports the resulting
// field and direction; the page holds them.
Button {
    id: root

    property string field: "title"
    property string direction: "ascending"

    signal sortChosen(string field, string direction)

    readonly property var fields: [
        { value: "title", zh: "歌曲名", en: "Song title" },
        { value: "artist", zh: "艺术家", en: "Artist" },
        { value: "album", zh: "专辑", en: "Album" },
        { value: "created", zh: "创建时间", en: "Date added" }
    ]
    readonly property var directions: [
        { value: "ascending", zh: "升序", en: "Ascending" },
        { value: "descending", zh: "降序", en: "Descending" }
    ]

    function labelOf(list, value) {
        for (let i = 0; i < list.length; ++i) {
            if (list[i].value === value)
                return L10n.isChinese ? list[i].zh : list[i].en;
        }
        return "";
    }

    objectName: "all_tracks_sort"
    flat: true
    font.capitalization: Font.MixedCase
    text: (direction === "descending" ? "\u2193 " : "\u2191 ") + (L10n.isChinese ? "排序" : "Sort") + "\uFF1A"
          + labelOf(fields, field)
    ToolTip.visible: hovered
    ToolTip.delay: Theme.toolTipDelay
    ToolTip.text: L10n.isChinese ? "排序" : "Sort"
    Accessible.name: text
    Accessible.description: ToolTip.text
    onClicked: menu.popup(root, 0, root.height)

    Menu {
        id: menu
        objectName: "all_tracks_sort_menu"

        Repeater {
            model: root.fields
            delegate: MenuItem {
                required property var modelData
                objectName: "sort_field_" + modelData.value
                height: 48
                text: (L10n.isChinese ? modelData.zh : modelData.en) + (root.field === modelData.value ? "   \u2713" : "")
                Accessible.name: L10n.isChinese ? modelData.zh : modelData.en
                onTriggered: root.sortChosen(modelData.value, root.direction)
            }
        }

        MenuSeparator {
            height: 16
        }

        Repeater {
            model: root.directions
            delegate: MenuItem {
                required property var modelData
                objectName: "sort_direction_" + modelData.value
                height: 48
                text: (L10n.isChinese ? modelData.zh : modelData.en)
                      + (root.direction === modelData.value ? "   \u2713" : "")
                Accessible.name: L10n.isChinese ? modelData.zh : modelData.en
                onTriggered: root.sortChosen(root.field, modelData.value)
            }
        }
    }
}
