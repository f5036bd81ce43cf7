import QtQuick
import Velorune

// The ring around a focused item that acts on a press without being a
// control of its own (an artwork, a box of lyrics).
Rectangle {
    anchors.fill: parent
    anchors.margins: -3
    visible: parent ? parent.activeFocus : false
    color: "transparent"
    border.width: 2
    border.color: Theme.primary
    Accessible.ignored: true
}
