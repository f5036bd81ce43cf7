import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// A card of the settings screens: its rows one under the other.
Pane {
    id: root

    default property alias content: body.data
    property alias rowSpacing: body.spacing

    padding: 12
    background: Rectangle {
        color: Theme.card
        radius: Theme.cardRadius
    }

    ColumnLayout {
        id: body
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 4
    }
}
