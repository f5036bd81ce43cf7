import QtQuick
import Qt5Compat.GraphicalEffects
import Velorune

// An icon given as an icon name of the icon font or as an image URL.
Item {
    id: root

    property string source: ""
    property real size: 48
    property color color: Theme.textSecondary

    readonly property bool isImage: source.indexOf(":") > 0 || source.indexOf("/") >= 0

    implicitWidth: size
    implicitHeight: size
    visible: source.length > 0
    Accessible.ignored: true

    // The application's icons are single-coloured shapes: tinted here.
    Image {
        id: image
        anchors.fill: parent
        visible: false
        source: root.source.length === 0 ? "" : root.isImage ? root.source : Theme.icon(root.source)
        sourceSize.width: root.size * 2
        sourceSize.height: root.size * 2
        fillMode: Image.PreserveAspectFit
    }

    ColorOverlay {
        anchors.fill: image
        source: image
        color: root.color
    }
}
