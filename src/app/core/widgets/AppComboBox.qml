pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velorune

// A drop-down field in the application's colours, read by a screen reader
// as its name and its value. Its list (`AppComboList`) lies in the window's
// overlay, outside the views that carry the theme, and takes the theme
// itself (the style's list was white under near-white text in the dark
// theme); it opens with the focus on the entry chosen, and the entry the
// arrow keys move to takes it in turn, so a reader hears where it is.
// Texts from a server are shown as plain text, in the field and the list.
ComboBox {
    id: control

    // Each entry's objectName is this followed by its index, when given.
    property string entryName: ""

    delegate: MenuItem {
        id: entry
        required property int index
        required property var model
        objectName: control.entryName.length > 0 ? control.entryName + entry.index : ""
        width: entry.ListView.view ? entry.ListView.view.width : entry.implicitWidth
        text: control.textRole.length > 0 ? entry.model[control.textRole] : entry.model.modelData
        highlighted: control.highlightedIndex === entry.index
        Accessible.name: entry.text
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

    popup: AppComboList {
        control: control
        name: control.Accessible.name
    }
}
