pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Velorune

// The sort button of the track lists ("Sort: Song title") with its menu of
// the four fields and the two directions. A choice reports the resulting
// field and direction; the page holds them.
Button {
    id: root

    property string field: "title"
    property string direction: "ascending"

    signal sortChosen(string field, string direction)

    readonly property var fields: [
        { value: "title", textKey: "mediaLibrary.sortByTitle" },
        { value: "artist", textKey: "mediaLibrary.sortByArtist" },
        { value: "album", textKey: "mediaLibrary.sortByAlbum" },
        { value: "created", textKey: "mediaLibrary.sortByCreated" }
    ]
    readonly property var directions: [
        { value: "ascending", textKey: "mediaLibrary.sortAscending" },
        { value: "descending", textKey: "mediaLibrary.sortDescending" }
    ]

    function labelOf(list, value) {
        for (let i = 0; i < list.length; ++i) {
            if (list[i].value === value)
                return L10n.text[list[i].textKey];
        }
        return "";
    }

    objectName: "all_tracks_sort"
    flat: true
    font.capitalization: Font.MixedCase
    text: (direction === "descending" ? "\u2193 " : "\u2191 ")
          + L10n.text["mediaLibrary.sortButton"].arg(labelOf(fields, field))
    ToolTip.visible: hovered
    ToolTip.delay: Theme.toolTipDelay
    ToolTip.text: L10n.text["mediaLibrary.sortTracks"]
    Accessible.name: text
    Accessible.description: ToolTip.text
    onClicked: menu.popup(root, 0, root.height)

    ChoiceMenu {
        id: menu
        objectName: "all_tracks_sort_menu"

        PopupName { popup: menu; name: root.ToolTip.text }

        Repeater {
            model: root.fields
            delegate: MenuChoice {
                required property var modelData
                objectName: "sort_field_" + modelData.value
                choiceMenu: menu
                current: root.field === modelData.value
                text: L10n.text[modelData.textKey]
                onChosen: root.sortChosen(modelData.value, root.direction)
            }
        }

        MenuSeparator {
            height: 16
        }

        Repeater {
            model: root.directions
            delegate: MenuChoice {
                required property var modelData
                objectName: "sort_direction_" + modelData.value
                choiceMenu: menu
                current: root.direction === modelData.value
                text: L10n.text[modelData.textKey]
                onChosen: root.sortChosen(root.field, modelData.value)
            }
        }
    }
}
