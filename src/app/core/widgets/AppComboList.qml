pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Templates as T
import Velorune

// The list of an `AppComboBox`, in the application's colours (it lies in
// the window's overlay, outside the views that carry the theme) and named
// as its box. It takes the focus as it opens, on the entry chosen; the arrow
// keys move the focus from entry to entry, Return chooses, Escape closes.
T.Popup {
    id: list

    // The box it belongs to, and the name it reads by.
    property ComboBox control: null
    property string name: ""
    property bool movingByKey: false

    // The entry at `index` takes the focus, in sight (the list makes its
    // entries as they show).
    function focusEntry(index, reason) {
        if (index < 0 || !list.visible)
            return
        entries.positionViewAtIndex(index, ListView.Contain)
        entries.forceLayout()
        const entry = entries.itemAtIndex(index)
        if (entry && !entry.activeFocus)
            entry.forceActiveFocus(reason)
    }

    function moveBy(delta) {
        list.movingByKey = true
        if (delta < 0)
            list.control.decrementCurrentIndex()
        else
            list.control.incrementCurrentIndex()
        list.movingByKey = false
        list.focusEntry(list.control.highlightedIndex, Qt.TabFocusReason)
    }

    // The box's entries, read untyped: their type is not one the tools know.
    function entriesOf(box) {
        return box ? box.delegateModel : null
    }

    // As a click on it: the box takes the entry and closes the list.
    function choose() {
        const entry = entries.itemAtIndex(list.control.highlightedIndex) as T.AbstractButton
        if (entry)
            entry.clicked()
    }

    y: 0
    width: list.control ? list.control.width : 0
    height: Math.min(entries.implicitHeight + topPadding + bottomPadding,
                     (list.control ? list.control.Window.height : 0) - topMargin - bottomMargin)
    transformOrigin: Item.Top
    topMargin: 12
    bottomMargin: 12
    topPadding: 4
    bottomPadding: 4
    // Escape closes a popup only while it holds the focus.
    focus: true

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.accent: Theme.primary
    Material.foreground: Theme.text
    Material.background: Theme.card

    PopupName { popup: list; name: list.name }

    Connections {
        target: list.control
        // The pointer moves the focus too, without a ring.
        function onHighlightedIndexChanged() {
            if (list.opened && !list.movingByKey)
                list.focusEntry(list.control.highlightedIndex, Qt.OtherFocusReason)
        }
    }

    onOpened: list.focusEntry(Math.max(0, list.control.highlightedIndex),
                              list.control.visualFocus ? Qt.TabFocusReason : Qt.OtherFocusReason)

    enter: Transition {
        NumberAnimation { property: "scale"; from: 0.9; easing.type: Easing.OutQuint; duration: 220 }
        NumberAnimation { property: "opacity"; from: 0.0; easing.type: Easing.OutCubic; duration: 150 }
    }

    exit: Transition {
        NumberAnimation { property: "scale"; to: 0.9; easing.type: Easing.OutQuint; duration: 220 }
        NumberAnimation { property: "opacity"; to: 0.0; easing.type: Easing.OutCubic; duration: 150 }
    }

    background: Rectangle {
        radius: 4
        color: Theme.card
        border.width: 1
        border.color: Theme.outline
    }

    ListView {
        id: entries
        width: list.availableWidth
        height: list.availableHeight
        clip: true
        implicitHeight: contentHeight
        model: list.entriesOf(list.control)
        currentIndex: list.control ? list.control.highlightedIndex : -1
        highlightMoveDuration: 0
        keyNavigationEnabled: false

        // The focused entry passes the keys it leaves on to here.
        Keys.onUpPressed: list.moveBy(-1)
        Keys.onDownPressed: list.moveBy(1)
        Keys.onReturnPressed: list.choose()
        Keys.onEnterPressed: list.choose()

        T.ScrollIndicator.vertical: ScrollIndicator {}
    }
}
