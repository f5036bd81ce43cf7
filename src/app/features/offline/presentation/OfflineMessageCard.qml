import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// A card with an icon and a text beside it.
Rectangle {
    id: root

    property string iconName: "info"
    property string text: ""

    implicitHeight: row.implicitHeight + 32
    radius: Theme.cardRadius
    color: Theme.card
    Accessible.role: Accessible.StaticText
    Accessible.name: root.text

    RowLayout {
        id: row
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 12

        AppIcon {
            name: root.iconName
            size: 24
            color: Theme.textSecondary
        }

        Label {
            Layout.fillWidth: true
            text: root.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.text
        }
    }
}
