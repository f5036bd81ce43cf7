import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velorune

// A modal panel that rises from the bottom edge of its window. Children go
// into a column; open() and close() as with any popup.
Popup {
    id: root

    default property alias content: column.data
    property string title: ""
    // What a screen reader names it: its title, or the heading it shows
    // itself when it has no title line.
    property string accessibleName: title

    parent: Overlay.overlay
    modal: true
    // Escape closes a popup only while it holds the focus.
    focus: true
    width: parent ? parent.width : 0
    height: Math.min(column.implicitHeight + topPadding + bottomPadding, parent ? parent.height * 0.9 : 0)
    x: 0
    y: parent ? parent.height - height : 0
    padding: 16
    topPadding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Overlay.modal: ModalDim {}

    PopupName { popup: root; name: root.accessibleName }

    // The overlay is outside the views that carry the theme.
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.accent: Theme.primary
    Material.foreground: Theme.text

    background: Rectangle {
        color: Theme.card
        radius: 16
        // Square off the bottom corners.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: parent.radius
            color: parent.color
        }
    }

    enter: Transition {
        NumberAnimation { property: "y"; from: root.parent ? root.parent.height : 0; duration: Theme.animationDuration }
    }

    // Children of a popup land in its content item.
    Column {
        id: column
        width: root.availableWidth
        spacing: Theme.spacing

        Label {
            objectName: "bottom-sheet-title"
            width: parent.width
            visible: root.title.length > 0
            text: root.title
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: Theme.titleMedium
            font.weight: Font.Medium
            elide: Text.ElideRight
            Accessible.name: text
        }
    }
}
