pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// AirPlay receivers reached through the bridge behind the server: the
// receivers found and the chosen target, auto-push, what the active
// receiver plays, its transport and volume, and two ways to cast a track.
// Chinese only.
PageFrame {
    id: root

    objectName: "airplay-page"
    title: "AirPlay 音箱控制"
    fallbackLocation: "/plugins"

    property var route: ({})

    actions: [
        ToolButton {
            objectName: "airplay-settings"
            icon.source: Theme.icon("equalizer")
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            ToolTip.text: "选择设备与设置"
            Accessible.name: ToolTip.text
            onClicked: deviceDialog.openWithDevices()
        },
        ToolButton {
            objectName: "airplay-refresh"
            icon.source: Theme.icon("refresh")
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            ToolTip.text: "重新扫描音箱"
            Accessible.name: ToolTip.text
            onClicked: pageModel.discover()
        }
    ]

    AirPlayPageModel {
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

    // After the first frame: look for receivers again.
    Timer {
        interval: 0
        running: pageModel.attached
        onTriggered: pageModel.discover()
    }

    Flickable {
        id: flick
        objectName: "airplay-list"
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        onDragEnded: {
            if (contentY < -72)
                pageModel.discover()
        }

        AppBusyIndicator {
            objectName: "airplay-pull-indicator"
            anchors.horizontalCenter: parent.horizontalCenter
            y: 4
            z: 1
            visible: pageModel.discovering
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
                objectName: "airplay-status-card"
                Layout.fillWidth: true
                iconName: "speaker"
                highlighted: pageModel.deviceCount > 0
                title: "AirPlay / HomePod"
                badgeText: pageModel.badgeText
                badgePositive: pageModel.receiverPlaying

                Label {
                    objectName: "airplay-target-line"
                    Layout.fillWidth: true
                    text: pageModel.targetLine
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.textSecondary
                    font.pixelSize: Theme.bodyMedium
                    Accessible.name: text
                }

                TextButton {
                    objectName: "airplay-choose-device"
                    text: "选择设备"
                    onClicked: deviceDialog.openWithDevices()
                }
            }

            OutputAutoPushCard {
                objectName: "airplay-auto-push-card"
                Layout.fillWidth: true
                switchTitle: "播放时自动推流到 AirPlay 音箱"
                subtitle: "开启后无论播放哪首歌曲，均由选中的 AirPlay 音箱接管发声并保持进度同步"
                checked: pageModel.autoPushEnabled
                onToggled: on => pageModel.setAutoPushEnabled(on)

                RowLayout {
                    Layout.fillWidth: true
                    visible: pageModel.autoPushEnabled && pageModel.deviceCount > 0
                    spacing: 8

                    Label {
                        text: "自动推流目标："
                        color: Theme.text
                        font.pixelSize: Theme.bodyMedium
                        Accessible.ignored: true
                    }

                    AppComboBox {
                        id: targetBox
                        objectName: "airplay-auto-push-target"
                        Layout.fillWidth: true
                        model: pageModel.devices
                        textRole: "name"
                        currentIndex: pageModel.autoPushTargetIndex
                        Accessible.name: "自动推流目标：" + (currentIndex >= 0 ? displayText : "")
                        onActivated: index => pageModel.chooseAutoPushTarget(index)

                    }
                }
            }

            OutputNowPlayingLines {
                objectName: "airplay-now-playing"
                Layout.fillWidth: true
                heading: "AirPlay 当前播放"
                firstLine: pageModel.nowPlayingTitle
                secondLine: pageModel.nowPlayingSubtitle
            }

            OutputCardFrame {
                objectName: "airplay-control-card"
                Layout.fillWidth: true

                OutputTransportRow {
                    playing: pageModel.receiverPlaying
                    // The AirPlay path has no previous and next.
                    previousEnabled: false
                    nextEnabled: false
                    playEnabled: pageModel.transportEnabled
                    stopEnabled: pageModel.transportEnabled
                    onAction: word => pageModel.control(word)
                }

                MenuSeparator {
                    Layout.fillWidth: true
                    Accessible.ignored: true
                }

                OutputVolumeRow {
                    id: volumeRow
                    enabled: pageModel.volumeEnabled
                    volume: pageModel.volume
                    onReleased: value => pageModel.setVolume(value)
                }
            }

            OutputQueueCard {
                objectName: "airplay-queue-card"
                Layout.fillWidth: true
                queueLength: pageModel.queueLength
                busy: pageModel.pushing
                buttonText: "投送到 AirPlay"
                onPush: pageModel.pushQueue()
            }

            OutputQuickRequestCard {
                objectName: "airplay-quick-request"
                Layout.fillWidth: true
                busy: pageModel.searching
                onSubmit: text => pageModel.searchAndPlay(text)
            }
        }
    }

    AppDialog {
        id: deviceDialog
        objectName: "airplay-device-dialog"

        // The receivers of the moment it opened; it does not follow later
        // discoveries.
        function openWithDevices() {
            pageModel.prepareDeviceDialog()
            open()
        }

        title: "选择 AirPlay / HomePod 音箱"
        width: Math.min(root.width - 48, 460)
        standardButtons: Dialog.NoButton

        ColumnLayout {
            width: parent.width
            spacing: 8

            Label {
                objectName: "airplay-no-devices"
                Layout.fillWidth: true
                visible: pageModel.dialogDevices.count === 0
                text: "当前局域网未扫描到可用的 AirPlay 音箱。请确认音箱已开机并在同一局域网。"
                wrapMode: Text.Wrap
                color: Theme.text
                Accessible.name: text
            }

            // A Column, not the layout: the devices change during a scan, and a
            // Qt 6.4 layout can keep a dropped row.
            Column {
                Layout.fillWidth: true
                visible: deviceRepeater.count > 0
                Repeater {
                    id: deviceRepeater
                    model: pageModel.dialogDevices

                    RadioDelegate {
                        id: entry
                        required property string deviceId
                        required property string name
                        required property string subtitle
                        objectName: "airplay-device-" + deviceId
                        width: parent ? parent.width : 0
                        checked: pageModel.dialogSelection === deviceId
                        Accessible.name: name
                        Accessible.description: subtitle
                        onClicked: pageModel.dialogSelection = deviceId
                        contentItem: ColumnLayout {
                            spacing: 2
                            Label {
                                Layout.fillWidth: true
                                Layout.rightMargin: entry.indicator.width + 8
                                text: entry.name
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: Theme.text
                            }
                            Label {
                                Layout.fillWidth: true
                                Layout.rightMargin: entry.indicator.width + 8
                                text: entry.subtitle
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: Theme.textSecondary
                                font.pixelSize: Theme.labelMedium
                            }
                        }
                    }
                }
            }

            TextEdit {
                objectName: "airplay-repository"
                Layout.fillWidth: true
                visible: pageModel.dialogDevices.count > 0 && pageModel.repositoryUrl.length > 0
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.WrapAnywhere
                text: "开源仓库：" + pageModel.repositoryUrl
                color: Theme.textSecondary
                font.pixelSize: Theme.labelMedium
                Accessible.name: text
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 8

                Item { Layout.fillWidth: true }

                TextButton {
                    objectName: "airplay-dialog-rescan"
                    text: "重新扫描"
                    onClicked: {
                        pageModel.discover()
                        deviceDialog.close()
                    }
                }

                FilledButton {
                    objectName: "airplay-dialog-ok"
                    text: "确定"
                    onClicked: {
                        pageModel.confirmDeviceDialog()
                        deviceDialog.close()
                    }
                }
            }
        }
    }

    MessageBar {
        id: messages
        objectName: "airplay-messages"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
}
