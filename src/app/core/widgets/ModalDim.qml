import QtQuick

// What a modal popup lays over the window (its `Overlay.modal`): a dim in
// both themes, where the style's own turns a dark page grey.
Rectangle {
    color: "#99000000"
    Behavior on opacity { NumberAnimation { duration: 150 } }
}
