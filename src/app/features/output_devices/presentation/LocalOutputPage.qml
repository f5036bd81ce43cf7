import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The server host's sound card, played by the local output service behind
// the server: its status, a test sound, auto-push, transport and volume, and
// two ways to start a track there. Chinese only.
PageFrame {
    id: root

    objectName: "local-output-page"
    title: "本机音频直出控制"
    fallbackLocation: "/plugins"

    property var route: ({})

    actions: [
        ToolButton {
            objectName: "local-output-settings"
            icon.source: Theme.icon("equalizer")
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            ToolTip.text: "直出设置与信息"
            Accessible.name: ToolTip.text
            onClicked: settingsDialog.openWithStatus()
        },
        ToolButton {
            objectName: "local-output-refresh"
            icon.source: Theme.icon("refresh")
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            ToolTip.text: "手动刷新状态"
            Accessible.name: ToolTip.text
            onClicked: pageModel.refresh()
        }
    ]

    LocalOutputPageModel {
        id: pageModel
    }

    Connections {
        target: pageModel

        function onMessageRequested(text, milliseconds, error) {
            messages.show(text, milliseconds)
        }

        function onVolumeRefused() {
            volumeRow.showVolume()
        }
    }

    Flickable {
        id: flick
        objectName: "local-output-list"
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        // Pulling the list down refreshes as the app bar's button does.
        onDragEnded: {
            if (contentY < -72)
                pageModel.refresh()
        }

        AppBusyIndicator {
            objectName: "local-output-pull-indicator"
            anchors.horizontalCenter: parent.horizontalCenter
            y: 4
            z: 1
            visible: pageModel.refreshing
            running: visible
            Accessible.name: "加载中..."
        }

        ColumnLayout {
            id: column
            width: Math.min(flick.width - 32, 720)
            x: (flick.width - width) / 2
            y: 16
            spacing: 12

            OutputCardFrame {
                objectName: "local-output-status-card"
                Layout.fillWidth: true
                iconName: "headphones"
                highlighted: pageModel.online
                title: "3.5mm 本机直出"
                badgeText: pageModel.badgeText
                badgePositive: pageModel.playing

                Label {
                    objectName: "local-output-card-line"
                    Layout.fillWidth: true
                    text: pageModel.cardLine
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.textSecondary
                    font.pixelSize: Theme.bodyMedium
                    Accessible.name: text
                }

                TextButton {
                    objectName: "local-output-test-sound"
                    visible: pageModel.online
                    enabled: !pageModel.testing
                    busy: pageModel.testing
                    text: "测试发声"
                    onClicked: pageModel.testSound()
                }
            }

            OutputAutoPushCard {
                objectName: "local-output-auto-push-card"
                Layout.fillWidth: true
                switchTitle: "播放时自动推流到本机直出"
                subtitle: "开启后无论播放哪首歌曲，均由服务器本机 3.5mm 声卡接管发声并保持进度同步"
                checked: pageModel.autoPushEnabled
                onToggled: on => pageModel.setAutoPushEnabled(on)
            }

            OutputNowPlayingLines {
                objectName: "local-output-now-playing"
                Layout.fillWidth: true
                heading: "本机直出当前播放"
                firstLine: pageModel.nowPlayingTitle
                secondLine: pageModel.nowPlayingSubtitle
            }

            OutputCardFrame {
                objectName: "local-output-control-card"
                Layout.fillWidth: true

                OutputTransportRow {
                    playing: pageModel.playing
                    onAction: word => pageModel.control(word)
                }

                MenuSeparator {
                    Layout.fillWidth: true
                    Accessible.ignored: true
                }

                OutputVolumeRow {
                    id: volumeRow
                    enabled: pageModel.online
                    volume: pageModel.volume
                    onReleased: value => pageModel.setVolume(value)
                }
            }

            OutputQueueCard {
                objectName: "local-output-queue-card"
                Layout.fillWidth: true
                queueLength: pageModel.queueLength
                busy: pageModel.pushing
                buttonText: "投送到本机直出"
                onPush: pageModel.pushQueue()
            }

            OutputQuickRequestCard {
                objectName: "local-output-quick-request"
                Layout.fillWidth: true
                busy: pageModel.searching
                onSubmit: text => pageModel.searchAndPlay(text)
            }
        }
    }

    AppDialog {
        id: settingsDialog
        objectName: "local-output-settings-dialog"

        // The status of the moment it opened; it does not follow later ones.
        property string deviceLine: ""
        property string serviceLine: ""
        property string playStateLine: ""

        function openWithStatus() {
            deviceLine = pageModel.deviceLine
            serviceLine = pageModel.serviceLine
            playStateLine = pageModel.playStateLine
            open()
        }

        title: "本机直出设置与信息"
        width: Math.min(root.width - 48, 440)
        standardButtons: Dialog.NoButton

        ColumnLayout {
            width: parent.width
            spacing: 10

            Label {
                objectName: "local-output-settings-device"
                Layout.fillWidth: true
                text: settingsDialog.deviceLine
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.text
                Accessible.name: text
            }

            Label {
                objectName: "local-output-settings-service"
                Layout.fillWidth: true
                text: settingsDialog.serviceLine
                textFormat: Text.PlainText
                color: Theme.text
                Accessible.name: text
            }

            Label {
                objectName: "local-output-settings-state"
                Layout.fillWidth: true
                visible: settingsDialog.playStateLine.length > 0
                text: settingsDialog.playStateLine
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.text
                Accessible.name: text
            }

            Button {
                objectName: "local-output-settings-test"
                Layout.fillWidth: true
                enabled: !pageModel.testing
                text: "播放测试提示音 (长音节)"
                icon.source: Theme.icon("speaker")
                Accessible.name: text
                onClicked: {
                    settingsDialog.close()
                    pageModel.testSound()
                }
            }

            TextEdit {
                objectName: "local-output-settings-repository"
                Layout.fillWidth: true
                visible: pageModel.repositoryUrl.length > 0
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.WrapAnywhere
                text: "开源仓库：" + pageModel.repositoryUrl
                color: Theme.textSecondary
                font.pixelSize: Theme.labelMedium
                Accessible.name: text
            }

            FilledButton {
                objectName: "local-output-settings-ok"
                Layout.alignment: Qt.AlignRight
                text: "确定"
                onClicked: settingsDialog.close()
            }
        }
    }

    MessageBar {
        id: messages
        objectName: "local-output-messages"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
}
