import QtQuick
import QtQuick.Controls
import Velorune

// Placeholder of an empty list: icon, title and message, centred.
Item {
    id: root

    property string title: ""
    property string message: ""
    // An icon name of the icon font, or an image URL.
    property string icon: "music_note"

    implicitWidth: 320
    implicitHeight: column.implicitHeight + 48
    Accessible.role: Accessible.StaticText
    Accessible.name: message.length > 0 ? title + ". " + message : title

    Column {
        id: column
        anchors.centerIn: parent
        width: Math.max(0, root.width - 48)
        spacing: 8

        StateIcon {
            id: iconItem
            anchors.horizontalCenter: parent.horizontalCenter
            source: root.icon
            size: 56
        }

        Label {
            id: titleLabel
            objectName: "empty-state-title"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.title
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: Theme.titleMedium
            font.weight: Font.Medium
            Accessible.name: text
        }

        Label {
            id: messageLabel
            objectName: "empty-state-message"
            width: parent.width
            visible: text.length > 0
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.message
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font.pixelSize: Theme.bodyMedium
            Accessible.name: text
        }
    }
}
