import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// A library search whose first hit plays on an output device. Enter in the
// field submits too, also while a search runs.
OutputCardFrame {
    id: root

    property bool busy: false
    property string note: "输入歌曲名或歌手，将在曲库中检索并起播首选曲目："

    signal submit(string text)

    HeadingText {
        Layout.fillWidth: true
        text: "快捷点播"
        color: Theme.text
        font.pixelSize: Theme.bodyLarge
        font.weight: Font.Bold
    }

    Label {
        Layout.fillWidth: true
        text: root.note
        wrapMode: Text.Wrap
        color: Theme.textSecondary
        font.pixelSize: Theme.labelMedium
        Accessible.name: text
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        TextField {
            id: field
            objectName: "output-quick-request-field"
            placeholderTextColor: Theme.placeholderText
            Layout.fillWidth: true
            placeholderText: "输入歌曲名或歌手 (如: 顾星澜)"
            selectByMouse: true
            Accessible.name: placeholderText
            onAccepted: root.submit(text)
        }

        FilledButton {
            objectName: "output-quick-request-button"
            enabled: !root.busy
            busy: root.busy
            text: "点播"
            icon.source: root.busy ? "" : Theme.icon("play_arrow")
            onClicked: root.submit(field.text)
        }
    }
}
