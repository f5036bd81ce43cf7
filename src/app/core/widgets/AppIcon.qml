import QtQuick
import Velorune

// One of the application's icons, drawn in its colour.
Item {
    id: root

    property string name: ""
    property real size: 24
    property color color: Theme.text

    implicitWidth: size
    implicitHeight: size
    visible: name.length > 0
    Accessible.ignored: true

    Image {
        anchors.fill: parent
        source: root.name.length > 0 ? Theme.icon(root.name, root.color) : ""
        sourceSize.width: root.size * 2
        sourceSize.height: root.size * 2
        smooth: true
    }
}
