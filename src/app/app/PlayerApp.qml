import QtQuick
import QtQuick.Controls

// Placeholder root view: the application frame replaces it.
Rectangle {
    id: root
    color: "#090B13"

    Label {
        anchors.centerIn: parent
        text: "Velorune"
        color: "#E8E6F3"
        font.pixelSize: 32
        Accessible.name: text
    }
}
