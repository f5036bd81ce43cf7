import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Velorune

// An icon given as an image URL or as a glyph.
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
        source: root.isImage ? root.source : ""
        sourceSize.width: root.size * 2
        sourceSize.height: root.size * 2
        fillMode: Image.PreserveAspectFit
    }

    ColorOverlay {
        anchors.fill: image
        visible: root.isImage
        source: image
        color: root.color
    }

    Label {
        anchors.centerIn: parent
        visible: !root.isImage
        text: root.isImage ? "" : root.source
        textFormat: Text.PlainText
        color: root.color
        font.pixelSize: root.size * 0.8
    }
}
