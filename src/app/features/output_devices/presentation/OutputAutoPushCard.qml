import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The auto-push switch of an output device's page; its own rows (a choice
// of target) go below it.
OutputCardFrame {
    id: root

    property string switchTitle: ""
    property string subtitle: ""
    property bool checked: false
    default property alias extra: rows.data

    signal toggled(bool on)

    RowLayout {
        Layout.fillWidth: true
        spacing: 12

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            Label {
                Layout.fillWidth: true
                text: root.switchTitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.text
                font.pixelSize: Theme.bodyLarge
                font.weight: Font.Medium
                Accessible.ignored: true
            }

            Label {
                Layout.fillWidth: true
                text: root.subtitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.textSecondary
                font.pixelSize: Theme.labelMedium
                Accessible.ignored: true
            }
        }

        Switch {
            objectName: "output-auto-push-switch"
            checked: root.checked
            Accessible.name: root.switchTitle
            Accessible.description: root.subtitle
            onToggled: root.toggled(checked)
        }
    }

    ColumnLayout {
        id: rows
        Layout.fillWidth: true
        spacing: 8
    }
}
