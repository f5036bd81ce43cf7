import QtQuick
import Velorune

// The ring around a focused item that acts on a press without being a
// control of its own (an artwork, a box of lyrics), 4 px out: its inner line
// then lies wholly outside the item.
FocusRing {
    anchors.fill: parent
    anchors.margins: -4
    visible: parent ? parent.activeFocus : false
}
