import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// Hands what the music player has at hand to an output device.
OutputCardFrame {
    id: root

    property int queueLength: 0
    property bool busy: false
    property string buttonText: ""

    signal push()

    RowLayout {
        Layout.fillWidth: true
        spacing: 12

        AppIcon {
            name: "cast"
            size: 28
            color: Theme.primary
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Label {
                Layout.fillWidth: true
                text: "投送当前本地播放队列"
                wrapMode: Text.Wrap
                color: Theme.text
                font.pixelSize: Theme.bodyLarge
                font.weight: Font.Medium
                Accessible.name: text
            }

            Label {
                objectName: "output-queue-subtitle"
                Layout.fillWidth: true
                text: root.queueLength === 0 ? "本地播放列表为空" : "当前播放列表共有 " + root.queueLength + " 首歌曲"
                wrapMode: Text.Wrap
                color: Theme.textSecondary
                font.pixelSize: Theme.labelMedium
                Accessible.name: text
            }
        }

        AppBusyIndicator {
            visible: root.busy
            running: visible
            implicitWidth: 32
            implicitHeight: 32
            Accessible.name: "加载中..."
        }

        TextButton {
            objectName: "output-queue-push"
            visible: !root.busy
            enabled: root.queueLength > 0
            text: root.buttonText
            onClicked: root.push()
        }
    }
}
