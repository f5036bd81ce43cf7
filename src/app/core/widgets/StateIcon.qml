import QtQuick
import Velorune

// An icon given as an icon name of the icon font or as an image URL.
Item {
    id: root

    property string source: ""
    property real size: 48
    property color color: Theme.textSecondary

    readonly property bool isImage: source.indexOf(":") > 0 || source.indexOf("/") >= 0
    // The icon font's name, also of an icon given as its image URL.
    readonly property string iconName: source.startsWith("image://icons/") ? source.substring(14).split("?")[0]
                                                                             : isImage ? "" : source

    implicitWidth: size
    implicitHeight: size
    visible: source.length > 0
    Accessible.ignored: true

    // The application's icons are single-coloured shapes: drawn in the colour.
    Image {
        anchors.fill: parent
        source: root.iconName.length > 0 ? Theme.icon(root.iconName, root.color) : root.source
        sourceSize.width: root.size * 2
        sourceSize.height: root.size * 2
        fillMode: Image.PreserveAspectFit
    }
}
