import QtQuick
import Qt5Compat.GraphicalEffects
import Velorune

// One of the application's icons, tinted.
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
        id: image
        anchors.fill: parent
        source: root.name.length > 0 ? Theme.icon(root.name) : ""
        sourceSize.width: root.size * 2
        sourceSize.height: root.size * 2
        smooth: true
        visible: false
    }

    ColorOverlay {
        anchors.fill: image
        source: image
        color: root.color
    }
}
