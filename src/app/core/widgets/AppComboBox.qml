import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Templates as T
import Velorune

// A drop-down field in the application's colours, read by a screen reader
// as its name and its value. Its list lies in the window's overlay, outside
// the views that carry the theme: it takes the theme here (the style's list
// was white under near-white text in the dark theme). The list takes the
// focus as it opens, on the entry chosen, and the entry the arrow keys move
// to takes it in turn, so a reader hears where it is; Escape closes it.
// Texts from a server are shown as plain text, in the field and the list.
ComboBox {
    id: control

    // Each entry's objectName is this followed by its index, when given.
    property string entryName: ""

    // The entry at `index` takes the focus, in sight (the list makes its
    // entries as they show).
    function focusEntry(index, reason) {
        if (index < 0 || !entries.visible)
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
            control.decrementCurrentIndex()
        else
            control.incrementCurrentIndex()
        list.movingByKey = false
        control.focusEntry(control.highlightedIndex, Qt.TabFocusReason)
    }

    onHighlightedIndexChanged: {
        if (list.opened && !list.movingByKey)
            control.focusEntry(control.highlightedIndex, Qt.OtherFocusReason)
    }

    delegate: MenuItem {
        id: entry
        required property int index
        required property var model
        objectName: control.entryName.length > 0 ? control.entryName + index : ""
        width: ListView.view ? ListView.view.width : implicitWidth
        text: control.textRole.length > 0 ? entry.model[control.textRole] : entry.model.modelData
        highlighted: control.highlightedIndex === index
        Accessible.name: text
        contentItem: Label {
            text: entry.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            color: Theme.text
        }
    }

    // A plain label: the style's text field would be a second, unnamed
    // control for a screen reader.
    contentItem: Label {
        leftPadding: 12
        text: control.displayText
        textFormat: Text.PlainText
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        color: control.enabled ? Theme.text : Theme.textSecondary
        Accessible.ignored: true
    }

    popup: T.Popup {
        id: list

        property bool movingByKey: false

        y: 0
        width: control.width
        height: Math.min(entries.implicitHeight + topPadding + bottomPadding,
                         control.Window.height - topMargin - bottomMargin)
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

        PopupName { popup: list; name: control.Accessible.name }

        onOpened: control.focusEntry(control.highlightedIndex >= 0 ? control.highlightedIndex : 0,
                                     control.visualFocus ? Qt.TabFocusReason : Qt.OtherFocusReason)

        enter: Transition {
            NumberAnimation { property: "scale"; from: 0.9; easing.type: Easing.OutQuint; duration: 220 }
            NumberAnimation { property: "opacity"; from: 0.0; easing.type: Easing.OutCubic; duration: 150 }
        }

        exit: Transition {
            NumberAnimation { property: "scale"; to: 0.9; easing.type: Easing.OutQuint; duration: 220 }
            NumberAnimation { property: "opacity"; to: 0.0; easing.type: Easing.OutCubic; duration: 150 }
        }

        contentItem: ListView {
            id: entries
            clip: true
            implicitHeight: contentHeight
            model: control.delegateModel
            currentIndex: control.highlightedIndex
            highlightMoveDuration: 0
            keyNavigationEnabled: false

            // The focused entry passes the keys it leaves on to here.
            Keys.onUpPressed: control.moveBy(-1)
            Keys.onDownPressed: control.moveBy(1)
            Keys.onReturnPressed: entries.choose()
            Keys.onEnterPressed: entries.choose()

            function choose() {
                const entry = entries.itemAtIndex(control.highlightedIndex)
                if (entry)
                    entry.clicked()
            }

            T.ScrollIndicator.vertical: ScrollIndicator {}
        }

        background: Rectangle {
            radius: 4
            color: Theme.card
            border.width: 1
            border.color: Theme.outline
        }
    }
}
