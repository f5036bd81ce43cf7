import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// What an output device plays: a heading and two single lines beside a
// note icon (the lines may come from the device: plain text).
OutputCardFrame {
    id: root

    property string heading: ""
    property string firstLine: ""
    property string secondLine: ""

    HeadingText {
        Layout.fillWidth: true
        text: root.heading
        color: Theme.text
        font.pixelSize: Theme.bodyLarge
        font.weight: Font.DemiBold
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 12

        AppIcon {
            name: "music-note"
            size: 32
            color: Theme.primary
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Label {
                objectName: "output-now-playing-first"
                Layout.fillWidth: true
                text: root.firstLine
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.text
                font.pixelSize: Theme.bodyLarge
                Accessible.name: text
            }

            Label {
                objectName: "output-now-playing-second"
                Layout.fillWidth: true
                text: root.secondLine
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.textSecondary
                font.pixelSize: Theme.bodyMedium
                Accessible.name: text
            }
        }
    }
}
