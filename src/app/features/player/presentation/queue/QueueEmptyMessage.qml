import QtQuick
import QtQuick.Controls
import Velorune

// What the queue and its add sheet show without an entry to list.
Item {
    objectName: "queue-empty"
    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    Column {
        id: column
        anchors.centerIn: parent
        width: Math.min(parent.width, 320)
        spacing: 12

        AppIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "queue-music"
            size: 52
            color: Theme.textSecondary
        }
        Label {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: L10n.text["mediaLibrary.emptyQueueMessage"]
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font.pixelSize: Theme.bodyLarge
            Accessible.name: text
        }
    }
}
