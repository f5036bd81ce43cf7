pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The XiaoAi speakers, reached through the speaker bridge: where the bridge
// is and whether a speaker answers, auto-push and its target speaker, what
// the speaker plays, transport and volume, the queue push and a request the
// bridge searches for. The status is polled while the page is shown.
// Chinese only.
PageFrame {
    id: root

    objectName: "xiaoai-page"
    title: "小爱音箱控制"
    fallbackLocation: "/plugins"

    property var route: ({})

    actions: [
        ToolButton {
            objectName: "xiaoai-settings"
            icon.source: Theme.icon("tune")
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            ToolTip.text: "桥接器设置"
            Accessible.name: ToolTip.text
            onClicked: settingsDialog.openWithConfig()
        },
        ToolButton {
            objectName: "xiaoai-refresh"
            icon.source: Theme.icon("refresh")
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            ToolTip.text: "手动刷新状态"
            Accessible.name: ToolTip.text
            onClicked: pageModel.refresh()
        }
    ]

    XiaoAiPageModel {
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
        objectName: "xiaoai-list"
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
            objectName: "xiaoai-pull-indicator"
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
                objectName: "xiaoai-status-card"
                Layout.fillWidth: true
                iconName: "speaker"
                highlighted: pageModel.statusKnown
                title: pageModel.deviceTitle
                badgeText: pageModel.statusKnown ? "在线" : "离线/未连接"
                badgePositive: pageModel.statusKnown

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8

                    Label {
                        objectName: "xiaoai-address-line"
                        Layout.fillWidth: true
                        text: pageModel.addressLine
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: Theme.textSecondary
                        font.pixelSize: Theme.bodyMedium
                        Accessible.name: text
                    }

                    ToolButton {
                        objectName: "xiaoai-configure"
                        icon.source: Theme.icon("tune")
                        ToolTip.visible: hovered
                        ToolTip.delay: Theme.toolTipDelay
                        ToolTip.text: "配置桥接服务"
                        Accessible.name: ToolTip.text
                        onClicked: settingsDialog.openWithConfig()
                    }
                }
            }

            OutputAutoPushCard {
                objectName: "xiaoai-auto-push-card"
                Layout.fillWidth: true
                switchTitle: "播放时自动推流到小爱音响"
                subtitle: "开启后无论播放哪首歌曲，均由小爱接管发声并保持歌词进度同步"
                checked: pageModel.autoPushEnabled
                onToggled: on => pageModel.setAutoPushEnabled(on)

                MenuSeparator {
                    visible: pageModel.autoPushEnabled
                    Layout.fillWidth: true
                    Accessible.ignored: true
                }

                RowLayout {
                    visible: pageModel.autoPushEnabled
                    Layout.fillWidth: true
                    spacing: 8

                    Label {
                        text: "推流目标音箱："
                        color: Theme.text
                        font.pixelSize: Theme.bodyMedium
                        Accessible.ignored: true
                    }

                    Label {
                        objectName: "xiaoai-target-fallback"
                        Layout.fillWidth: true
                        visible: pageModel.devices.count === 0
                        text: pageModel.targetFallback
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: Theme.textSecondary
                        Accessible.name: "推流目标音箱：" + text
                    }

                    AppComboBox {
                        id: targetBox
                        objectName: "xiaoai-target"
                        Layout.fillWidth: true
                        visible: pageModel.devices.count > 0
                        model: pageModel.devices
                        textRole: "name"
                        currentIndex: pageModel.targetIndex
                        Accessible.name: "推流目标音箱：" + (currentIndex >= 0 ? displayText : "")
                        onActivated: index => pageModel.chooseTarget(index)

                    }
                }
            }

            OutputCardFrame {
                objectName: "xiaoai-now-playing"
                Layout.fillWidth: true

                RowLayout {
                    Layout.fillWidth: true

                    HeadingText {
                        Layout.fillWidth: true
                        text: "小爱音箱当前播放"
                        color: Theme.text
                        font.pixelSize: Theme.bodyLarge
                        font.weight: Font.DemiBold
                    }

                    Label {
                        objectName: "xiaoai-queue-counter"
                        visible: text.length > 0
                        text: pageModel.queueCounter
                        color: Theme.textSecondary
                        font.pixelSize: Theme.labelMedium
                        Accessible.name: text
                    }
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
                            objectName: "xiaoai-now-playing-title"
                            Layout.fillWidth: true
                            text: pageModel.nowPlayingTitle
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: Theme.text
                            font.pixelSize: Theme.bodyLarge
                            Accessible.name: text
                        }

                        Label {
                            objectName: "xiaoai-now-playing-subtitle"
                            Layout.fillWidth: true
                            text: pageModel.nowPlayingSubtitle
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: Theme.textSecondary
                            font.pixelSize: Theme.bodyMedium
                            Accessible.name: text
                        }

                        Label {
                            objectName: "xiaoai-queue-line"
                            Layout.fillWidth: true
                            visible: text.length > 0
                            text: pageModel.queueLine
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: Theme.textSecondary
                            font.pixelSize: Theme.labelMedium
                            Accessible.name: text
                        }
                    }
                }
            }

            OutputCardFrame {
                objectName: "xiaoai-control-card"
                Layout.fillWidth: true

                OutputTransportRow {
                    showShuffle: true
                    resumeWord: "play"
                    playing: pageModel.active
                    onAction: word => pageModel.control(word)
                }

                MenuSeparator {
                    Layout.fillWidth: true
                    Accessible.ignored: true
                }

                OutputVolumeRow {
                    id: volumeRow
                    stepButtons: true
                    enabled: pageModel.statusKnown
                    volume: pageModel.volume
                    onReleased: value => pageModel.setVolume(value)
                }
            }

            OutputQueueCard {
                objectName: "xiaoai-queue-card"
                Layout.fillWidth: true
                queueLength: pageModel.queueLength
                busy: pageModel.syncing
                buttonText: "投送到小爱"
                onPush: pageModel.pushQueue()
            }

            OutputQuickRequestCard {
                objectName: "xiaoai-quick-request"
                Layout.fillWidth: true
                note: "输入歌曲名或歌手，小爱桥接器将自动在曲库中检索并起播首选曲目："
                busy: pageModel.searching
                onSubmit: text => pageModel.searchAndPlay(text)
            }
        }
    }

    AppDialog {
        id: settingsDialog
        objectName: "xiaoai-settings-dialog"

        // The working values; the dialog does not follow later changes.
        property bool proxy: true
        property bool autoPush: false
        property string selectedId: ""
        property string testMessage: ""
        // "", "ok" or "failed".
        property string testOutcome: ""
        // A test started in this opening and not answered yet. Its answer may
        // come while the dialog is still opening; one that comes after it
        // closed is dropped.
        property bool testAwaited: false

        function openWithConfig() {
            const start = pageModel.prepareSettings()
            proxy = start.proxy
            autoPush = start.autoPush
            selectedId = start.selectedId
            addressField.text = start.baseUrl
            tokenField.text = start.token
            testMessage = ""
            testOutcome = ""
            testAwaited = false
            open()
        }

        function dialogTargetIndex() {
            for (let row = 0; row < pageModel.dialogDevices.count; ++row) {
                if (pageModel.dialogDevices.get(row).deviceId === selectedId)
                    return row
            }
            return pageModel.dialogDevices.count > 0 ? 0 : -1
        }

        title: "小爱桥接器设置"
        width: Math.min(root.width - 48, 460)
        standardButtons: Dialog.NoButton
        onClosed: testAwaited = false

        Connections {
            target: pageModel

            function onTestFinished(healthy) {
                if (!settingsDialog.testAwaited)
                    return
                settingsDialog.testAwaited = false
                settingsDialog.testOutcome = healthy ? "ok" : "failed"
                settingsDialog.testMessage = healthy ? "连接成功！桥接服务正常。" : "连接失败，请检查地址或网络。"
            }

            function onSettingsSaved() {
                settingsDialog.close()
            }
        }

        ColumnLayout {
            width: parent.width
            spacing: 10

            Label {
                Layout.fillWidth: true
                text: "选择小爱音箱连接与调度方式："
                wrapMode: Text.Wrap
                color: Theme.text
                Accessible.name: text
            }

            Switch {
                objectName: "xiaoai-settings-proxy"
                Layout.fillWidth: true
                text: "通过服务端代理"
                checked: settingsDialog.proxy
                Accessible.name: text
                Accessible.description: proxyNote.text
                onToggled: {
                    settingsDialog.proxy = checked
                    if (!checked && addressField.text.trim().length === 0)
                        addressField.text = pageModel.defaultBaseUrl()
                }
            }

            Label {
                id: proxyNote
                objectName: "xiaoai-settings-proxy-note"
                Layout.fillWidth: true
                text: pageModel.proxyNote(settingsDialog.proxy)
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.textSecondary
                font.pixelSize: Theme.labelMedium
                Accessible.ignored: true
            }

            TextField {
                id: addressField
                objectName: "xiaoai-settings-address"
                placeholderTextColor: Theme.placeholderText
                Layout.fillWidth: true
                visible: !settingsDialog.proxy
                placeholderText: pageModel.defaultBaseUrl()
                selectByMouse: true
                Accessible.name: "桥接器独立地址"
            }

            ColumnLayout {
                objectName: "xiaoai-settings-token-group"
                Layout.fillWidth: true
                spacing: 4
                // A password field's own name is blanked for screen readers.
                Accessible.role: Accessible.Grouping
                Accessible.name: "访问口令 (X-Bridge-Token，可选)"

                Label {
                    text: "访问口令 (X-Bridge-Token，可选)"
                    color: Theme.textSecondary
                    font.pixelSize: Theme.labelMedium
                    Accessible.ignored: true
                }

                TextField {
                    id: tokenField
                    objectName: "xiaoai-settings-token"
                    placeholderTextColor: Theme.placeholderText
                    Layout.fillWidth: true
                    echoMode: TextInput.Password
                    placeholderText: "服务端插件已配置口令时可留空"
                    selectByMouse: true
                    Accessible.name: "访问口令 (X-Bridge-Token，可选)"
                }
            }

            MenuSeparator {
                Layout.fillWidth: true
                Accessible.ignored: true
            }

            Switch {
                objectName: "xiaoai-settings-auto-push"
                Layout.fillWidth: true
                text: "播放时自动推流到小爱音响"
                checked: settingsDialog.autoPush
                Accessible.name: text
                Accessible.description: "开启后无论播放哪首歌，均自动推流到小爱发声，客户端保留播控与歌词同步"
                onToggled: settingsDialog.autoPush = checked
            }

            Label {
                Layout.fillWidth: true
                text: "开启后无论播放哪首歌，均自动推流到小爱发声，客户端保留播控与歌词同步"
                wrapMode: Text.Wrap
                color: Theme.textSecondary
                font.pixelSize: Theme.labelMedium
                Accessible.ignored: true
            }

            AppComboBox {
                id: dialogTarget
                objectName: "xiaoai-settings-target"
                Layout.fillWidth: true
                visible: settingsDialog.autoPush && pageModel.dialogDevices.count > 0
                model: pageModel.dialogDevices
                textRole: "name"
                currentIndex: settingsDialog.opened ? settingsDialog.dialogTargetIndex() : -1
                Accessible.name: "推流目标音箱：" + (currentIndex >= 0 ? displayText : "")
                onActivated: index => settingsDialog.selectedId = pageModel.dialogDevices.get(index).deviceId

            }

            RowLayout {
                objectName: "xiaoai-settings-test-line"
                Layout.fillWidth: true
                visible: settingsDialog.testMessage.length > 0
                spacing: 6

                AppIcon {
                    visible: settingsDialog.testOutcome.length > 0
                    name: settingsDialog.testOutcome === "ok" ? "check" : "error"
                    size: 18
                    color: settingsDialog.testOutcome === "ok" ? Theme.primary : Theme.error
                }

                Label {
                    objectName: "xiaoai-settings-test-message"
                    Layout.fillWidth: true
                    text: settingsDialog.testMessage
                    wrapMode: Text.Wrap
                    color: settingsDialog.testOutcome === "ok" ? Theme.primary
                         : settingsDialog.testOutcome === "failed" ? Theme.error : Theme.text
                    Accessible.name: text
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                TextButton {
                    objectName: "xiaoai-settings-test"
                    enabled: !pageModel.testing
                    busy: pageModel.testing
                    text: "测试连接"
                    onClicked: {
                        settingsDialog.testOutcome = ""
                        settingsDialog.testMessage = "正在测试连接..."
                        settingsDialog.testAwaited = true
                        pageModel.testConnection(addressField.text, tokenField.text, settingsDialog.proxy)
                    }
                }

                Item { Layout.fillWidth: true }

                TextButton {
                    objectName: "xiaoai-settings-cancel"
                    text: "取消"
                    onClicked: settingsDialog.close()
                }

                FilledButton {
                    objectName: "xiaoai-settings-save"
                    text: "保存"
                    onClicked: pageModel.saveSettings(settingsDialog.proxy, addressField.text, tokenField.text,
                                                      settingsDialog.autoPush, settingsDialog.selectedId)
                }
            }
        }
    }

    MessageBar {
        id: messages
        objectName: "xiaoai-messages"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
}
