import QtQuick
import QtQuick.Controls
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

    Image {
        anchors.fill: parent
        visible: root.isImage
        source: root.isImage ? root.source : ""
        fillMode: Image.PreserveAspectFit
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
