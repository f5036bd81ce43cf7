pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The output device sheet's content: the active remote, the server's local
// output, the XiaoAi speakers, the AirPlay receivers, the way to the
// plug-in centre, the DLNA renderers found and a renderer added by its
// address. Chinese only.
FocusScope {
    id: root

    objectName: "cast-sheet-content"
    signal closeRequested()
    signal messageRequested(string text)
    // An address is being typed: a press beside the sheet must not close it
    // and drop the text.
    readonly property bool holdsDraft: manual.expanded && manualField.text.length > 0

    implicitWidth: 480
    implicitHeight: 600
    focus: true
    // Opened from the keyboard (its host sets it as it loads the content):
    // the focus it takes shows at once.
    property bool keyboardOpened: false

    CastDeviceContentModel {
        id: sheet
        onCloseRequested: root.closeRequested()
        onMessageRequested: text => root.messageRequested(text)
        onManualAdded: {
            manualField.text = ""
            manual.expanded = false
        }
        // A cast started from a row shows its card, which appears at the top.
        onCastingChanged: {
            if (casting && root.revealRemote)
                showRemoteLater.restart()
        }
    }

    // Once the list has laid out what changed.
    Timer { id: showRemoteLater; interval: 0; onTriggered: root.showRemoteCard() }
    Timer { id: showManualLater; interval: 0; onTriggered: root.showManualBox() }
    Timer { id: showManualErrorLater; interval: 0; onTriggered: root.showManualError() }

    // Set by a row's cast button until its card is in view.
    property bool revealRemote: false
    // Set when the manual field opens, until the list has laid it out and
    // shows it.
    property bool revealManual: false
    // Set when a failure text appears under the field, until the list has
    // laid it out (its height is known only then) and shows it.
    property bool revealManualError: false

    function showManualBox() {
        // Laid out once it stands below its toggle.
        if (!root.revealManual || !manualBox.visible || manualBox.height <= 0 || manualBox.y <= manual.y)
            return
        if (flick.reveal(manualBox))
            root.revealManual = false
    }

    function showManualError() {
        // Laid out: wrapped at the box's width, the box around it, the list
        // grown to hold it.
        if (!root.revealManualError || !manualError.visible || manualError.height <= 0
                || Math.abs(manualError.width - manualBox.width) > 0.5
                || Math.abs(manualError.height - manualError.implicitHeight) > 0.5
                || manualError.y + manualError.height > manualBox.height + 0.5
                || flick.contentHeight < column.implicitHeight + 24)
            return
        // The field with its text, or the text alone when both do not fit.
        if (flick.reveal(manualBox.height + 24 <= flick.height ? manualBox : manualError))
            root.revealManualError = false
    }

    function showRemoteCard() {
        root.revealRemote = false
        if (remoteCard.visible)
            flick.reveal(remoteCard)
    }

    function castFromRow(compositeId, queue) {
        root.revealRemote = true
        if (queue)
            sheet.castQueue(compositeId)
        else
            sheet.castTrack(compositeId)
    }

    // The refreshes start once the first frame is drawn.
    Timer {
        interval: 0
        running: true
        onTriggered: sheet.startRefreshes()
    }

    // Once the host has said how it was opened (and the popup has taken
    // the focus as it opens): the close button takes it, shown when the
    // keyboard opened the sheet.
    Component.onCompleted: takeFocusLater.start()
    Timer {
        id: takeFocusLater
        interval: 0
        onTriggered: closeButton.forceActiveFocus(root.keyboardOpened ? Qt.TabFocusReason : Qt.OtherFocusReason)
    }
    Component.onDestruction: sheet.closed()

    // The sheet starts to close: results still on their way show nothing,
    // though the content lives on while the sheet slides away.
    function closing() {
        sheet.closed()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 8

            AppIcon {
                name: "cast"
                size: 24
                color: Theme.primary
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                HeadingText {
                    Layout.fillWidth: true
                    text: "音频投送 / 遥控"
                    font.bold: true
                    font.pixelSize: Theme.bodyLarge
                    color: Theme.text
                }

                Label {
                    objectName: "cast-sheet-subtitle"
                    Layout.fillWidth: true
                    text: sheet.subtitle
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.textSecondary
                    font.pixelSize: Theme.labelMedium
                    Accessible.name: text
                }
            }

            ToolButton {
                objectName: "cast-sheet-rescan"
                enabled: !sheet.discovering
                icon.source: sheet.discovering ? "" : Theme.icon("refresh")
                ToolTip.visible: hovered
                ToolTip.delay: Theme.toolTipDelay
                ToolTip.text: "重新扫描设备"
                Accessible.name: ToolTip.text
                onClicked: sheet.rescan()

                AppBusyIndicator {
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    visible: sheet.discovering
                    running: visible
                    Accessible.ignored: true
                }
            }

            ToolButton {
                id: closeButton
                objectName: "cast-sheet-close"
                icon.source: Theme.icon("close")
                ToolTip.visible: hovered
                ToolTip.delay: Theme.toolTipDelay
                ToolTip.text: "关闭"
                Accessible.name: ToolTip.text
                onClicked: root.closeRequested()
            }
        }

        MenuSeparator {
            Layout.fillWidth: true
            Accessible.ignored: true
        }

        Flickable {
            id: flick
            objectName: "cast-sheet-list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: column.implicitHeight + 24
            clip: true
            onContentHeightChanged: {
                root.showManualBox()
                root.showManualError()
            }

            // Scrolls just far enough that `item` (inside the list) shows
            // whole; whether it does now (the list may not be laid out yet).
            function reveal(item) {
                const top = item.mapToItem(column, 0, 0).y + column.y - 12
                const bottom = top + item.height + 24
                const most = Math.max(0, contentHeight - height)
                if (top < contentY)
                    contentY = Math.max(0, top)
                else if (bottom > contentY + height)
                    contentY = Math.min(most, bottom - height)
                return top >= contentY - 0.5 && bottom <= contentY + height + 0.5
            }

            ColumnLayout {
                id: column
                x: 12
                y: 12
                width: flick.width - 24
                spacing: 12

                // The active remote.
                OutputCardFrame {
                    id: remoteCard
                    objectName: "cast-remote-card"
                    Layout.fillWidth: true
                    visible: sheet.showRemote
                    iconName: sheet.remoteIsAirPlay ? "speaker" : "tv"
                    title: sheet.remoteName
                    badgeText: sheet.remoteBadge
                    badgePositive: sheet.remotePlaying
                    trailing: TextButton {
                        objectName: "cast-remote-disconnect"
                        text: "断开"
                        onClicked: sheet.disconnectRemote()
                    }

                    Label {
                        objectName: "cast-remote-error"
                        Layout.fillWidth: true
                        visible: text.length > 0
                        text: sheet.remoteError
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        color: Theme.error
                        Accessible.name: text
                    }

                    CastSheetSlider {
                        id: progress
                        objectName: "cast-remote-progress"
                        Layout.fillWidth: true
                        visible: sheet.showRemote && sheet.remoteProgressShown
                        enabled: sheet.remoteIsAirPlay
                        from: 0
                        to: 1
                        // For the keys only: a drag moves freely.
                        stepSize: 0.01
                        value: pressed ? value : sheet.remoteProgress
                        Accessible.name: "播放进度"
                        onMoved: sheet.seekRemote(value)
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        visible: progress.visible

                        Label {
                            objectName: "cast-remote-position"
                            text: sheet.remotePosition
                            color: Theme.textSecondary
                            Accessible.name: text
                        }
                        Item { Layout.fillWidth: true }
                        Label {
                            objectName: "cast-remote-duration"
                            text: sheet.remoteDuration
                            color: Theme.textSecondary
                            Accessible.name: text
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 4

                        ToolButton {
                            objectName: "cast-remote-stop"
                            icon.source: Theme.icon("stop")
                            ToolTip.visible: hovered
                            ToolTip.text: "停止"
                            Accessible.name: ToolTip.text
                            onClicked: sheet.stopRemote()
                        }
                        ToolButton {
                            objectName: "cast-remote-play-pause"
                            icon.source: Theme.icon(sheet.remotePlaying ? "pause" : "play_arrow")
                            ToolTip.visible: hovered
                            ToolTip.text: sheet.remotePlaying ? "暂停" : "继续播放"
                            Accessible.name: ToolTip.text
                            onClicked: sheet.playPauseRemote()
                        }
                        AppIcon {
                            name: "volume_up"
                            size: 18
                            color: Theme.textSecondary
                        }
                        CastSheetSlider {
                            id: remoteVolume
                            objectName: "cast-remote-volume"
                            Layout.fillWidth: true
                            from: 0
                            to: 100
                            stepSize: 1
                            value: pressed ? value : sheet.remoteVolume
                            Accessible.name: "远程音量"
                            onMoved: sheet.setRemoteVolume(Math.round(value))
                        }
                        Label {
                            text: Math.round(remoteVolume.value) + "%"
                            color: Theme.text
                            Accessible.name: text
                        }
                    }
                }

                // The server's local output.
                OutputCardFrame {
                    objectName: "cast-local-section"
                    Layout.fillWidth: true
                    visible: sheet.showLocalOutput
                    iconName: "headphones"
                    title: "本机 3.5mm 音频直出"
                    badgeText: sheet.localOnline ? (sheet.localPlaying ? "播放中" : "就绪") : "服务离线"
                    badgePositive: sheet.localPlaying

                    RowLayout {
                        Layout.fillWidth: true
                        Label {
                            Layout.fillWidth: true
                            text: "服务器 3.5mm 耳机孔直连输出 (ALSA / MPD)"
                            wrapMode: Text.Wrap
                            color: Theme.textSecondary
                            font.pixelSize: Theme.labelMedium
                            Accessible.name: text
                        }
                        ToolButton {
                            objectName: "cast-local-refresh"
                            icon.source: Theme.icon("refresh")
                            ToolTip.visible: hovered
                            ToolTip.text: "刷新直出状态"
                            Accessible.name: ToolTip.text
                            onClicked: sheet.refreshLocal()
                        }
                        ToolButton {
                            objectName: "cast-local-settings"
                            icon.source: Theme.icon("settings")
                            ToolTip.visible: hovered
                            ToolTip.text: "直出管理与设置"
                            Accessible.name: ToolTip.text
                            onClicked: sheet.navigate("/plugins/local-output")
                        }
                    }

                    Switch {
                        objectName: "cast-local-auto-push"
                        Layout.fillWidth: true
                        text: "播放时自动推流到本机直出"
                        checked: sheet.localAutoPush
                        Accessible.name: text
                        Accessible.description: "开启后无论播放哪首歌曲，均由服务器 3.5mm 声卡接管发声"
                        onToggled: sheet.setLocalAutoPush(checked)
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        visible: sheet.localOnline
                        spacing: 6

                        RowLayout {
                            Layout.fillWidth: true
                            ColumnLayout {
                                Layout.fillWidth: true
                                Label {
                                    objectName: "cast-local-card"
                                    Layout.fillWidth: true
                                    text: sheet.localCard
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    font.bold: true
                                    color: Theme.text
                                    Accessible.name: text
                                }
                                Label {
                                    objectName: "cast-local-line"
                                    Layout.fillWidth: true
                                    text: sheet.localLine
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    color: sheet.localPlaying ? Theme.primary : Theme.textSecondary
                                    Accessible.name: text
                                }
                            }
                            ToolButton {
                                objectName: "cast-local-play-pause"
                                icon.source: Theme.icon(sheet.localPlaying ? "pause" : "play_arrow")
                                ToolTip.visible: hovered
                                ToolTip.text: sheet.localPlaying ? "暂停" : "播放"
                                Accessible.name: ToolTip.text
                                onClicked: sheet.localControl(sheet.localPlaying ? "pause" : "resume")
                            }
                            ToolButton {
                                objectName: "cast-local-stop"
                                icon.source: Theme.icon("stop")
                                ToolTip.visible: hovered
                                ToolTip.text: "停止"
                                Accessible.name: ToolTip.text
                                onClicked: sheet.localControl("stop")
                            }
                        }

                        RowLayout {
                            Layout.fillWidth: true
                            AppIcon {
                                name: "volume_up"
                                size: 18
                                color: Theme.textSecondary
                            }
                            CastSheetSlider {
                                id: localVolume
                                objectName: "cast-local-volume"
                                Layout.fillWidth: true
                                from: 0
                                to: 100
                                stepSize: 1
                                value: pressed ? value : sheet.localVolume
                                Accessible.name: "直出音量"
                                ToolTip.visible: pressed
                                ToolTip.text: Math.round(value) + "%"
                                onMoved: sheet.setLocalVolume(Math.floor(value))
                            }
                            Label {
                                text: Math.round(localVolume.value) + "%"
                                color: Theme.text
                                Accessible.name: text
                            }
                        }

                        RowLayout {
                            Layout.alignment: Qt.AlignRight
                            TextButton {
                                objectName: "cast-local-play-track"
                                enabled: sheet.hasTrack
                                text: sheet.bookContext ? "投送本章" : "投送单曲"
                                onClicked: sheet.playLocalTrack()
                            }
                            FilledButton {
                                objectName: "cast-local-play-queue"
                                visible: sheet.hasQueue
                                text: "投送队列 (" + sheet.queueCount + ")"
                                onClicked: sheet.playLocalQueueItem()
                            }
                        }
                    }

                    ColumnLayout {
                        objectName: "cast-local-offline"
                        Layout.fillWidth: true
                        visible: !sheet.localOnline

                        Label {
                            Layout.fillWidth: true
                            text: "未检测到本机音频直出服务"
                            horizontalAlignment: Text.AlignHCenter
                            color: Theme.text
                            Accessible.name: text
                        }
                        Label {
                            Layout.fillWidth: true
                            text: "如服务器带有板载 3.5mm 或 USB 声卡，请启动本机直出服务，或在插件中心开启「Local Output」插件。"
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignHCenter
                            color: Theme.textSecondary
                            font.pixelSize: Theme.labelMedium
                            Accessible.name: text
                        }
                    }
                }

                // The XiaoAi speakers.
                OutputCardFrame {
                    objectName: "cast-xiaoai-section"
                    Layout.fillWidth: true
                    visible: sheet.showXiaoAi
                    iconName: "speaker"
                    title: "小爱音箱"
                    badgeText: sheet.xiaoAiLoading ? "" : sheet.xiaoAiBadge
                    badgePositive: sheet.xiaoAiBadgePositive

                    RowLayout {
                        Layout.fillWidth: true
                        AppBusyIndicator {
                            objectName: "cast-xiaoai-loading"
                            visible: sheet.xiaoAiLoading
                            running: visible
                            implicitWidth: 20
                            implicitHeight: 20
                            Accessible.name: "加载中..."
                        }
                        Item { Layout.fillWidth: true }
                        ToolButton {
                            objectName: "cast-xiaoai-refresh"
                            icon.source: Theme.icon("refresh")
                            ToolTip.visible: hovered
                            ToolTip.text: "刷新音箱列表"
                            Accessible.name: ToolTip.text
                            onClicked: sheet.refreshXiaoAi()
                        }
                        ToolButton {
                            objectName: "cast-xiaoai-settings"
                            icon.source: Theme.icon("settings")
                            ToolTip.visible: hovered
                            ToolTip.text: "音箱与账号管理"
                            Accessible.name: ToolTip.text
                            onClicked: sheet.navigate("/plugins/xiaoai")
                        }
                    }

                    Switch {
                        objectName: "cast-xiaoai-auto-push"
                        Layout.fillWidth: true
                        text: "播放时自动推流到小爱音响"
                        checked: sheet.xiaoAiAutoPush
                        Accessible.name: text
                        Accessible.description: "开启后无论播放哪首歌曲，均由小爱接管发声并同步歌词"
                        onToggled: sheet.setXiaoAiAutoPush(checked)
                    }

                    Repeater {
                        model: sheet.speakers

                        delegate: Rectangle {
                            id: card
                            required property string deviceId
                            required property string name
                            required property string hardware
                            required property bool userDevice
                            required property bool chosen
                            required property bool target
                            required property bool isDefault
                            required property bool playing
                            required property string stateLine
                            required property string owner

                            objectName: "cast-speaker-" + deviceId
                            Layout.fillWidth: true
                            implicitHeight: cardColumn.implicitHeight + 16
                            radius: 12
                            color: "transparent"
                            border.color: card.chosen || card.target ? Theme.primary : Theme.outline
                            Accessible.role: Accessible.Grouping
                            Accessible.name: card.name

                            ColumnLayout {
                                id: cardColumn
                                x: 8
                                y: 8
                                width: parent.width - 16
                                spacing: 4

                                Flow {
                                    Layout.fillWidth: true
                                    spacing: 6
                                    Label {
                                        text: card.name
                                        textFormat: Text.PlainText
                                        font.bold: true
                                        color: Theme.text
                                        Accessible.name: text
                                    }
                                    Label {
                                        visible: card.hardware.length > 0
                                        text: card.hardware
                                        textFormat: Text.PlainText
                                        color: Theme.textSecondary
                                        font.pixelSize: Theme.labelMedium
                                        Accessible.name: text
                                    }
                                    Label {
                                        visible: card.userDevice
                                        text: "我的音箱"
                                        color: Theme.primary
                                        font.pixelSize: Theme.labelMedium
                                        Accessible.name: text
                                    }
                                    Label {
                                        visible: card.target || card.chosen || card.isDefault
                                        text: card.target ? "自动推流目标" : card.chosen ? "已选中" : "默认"
                                        color: Theme.primary
                                        font.pixelSize: Theme.labelMedium
                                        Accessible.name: text
                                    }
                                    TextButton {
                                        objectName: "cast-speaker-choose"
                                        visible: !card.target && !card.chosen
                                        text: sheet.xiaoAiAutoPush ? "设为推流目标" : "设为首选"
                                        Accessible.name: text + "（" + card.name + "）"
                                        onClicked: sheet.chooseSpeaker(card.deviceId)
                                    }
                                }

                                Label {
                                    Layout.fillWidth: true
                                    text: card.stateLine + (card.owner.length > 0 ? " " + card.owner : "")
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    color: card.playing ? Theme.primary : Theme.textSecondary
                                    font.pixelSize: Theme.labelMedium
                                    Accessible.name: text
                                }

                                RowLayout {
                                    Layout.fillWidth: true
                                    ToolButton {
                                        icon.source: Theme.icon("skip_previous")
                                        ToolTip.visible: hovered
                                        ToolTip.text: "上一曲"
                                        Accessible.name: ToolTip.text + "（" + card.name + "）"
                                        onClicked: sheet.speakerControl(card.deviceId, "previous")
                                    }
                                    ToolButton {
                                        icon.source: Theme.icon(card.playing ? "pause" : "play_arrow")
                                        ToolTip.visible: hovered
                                        ToolTip.text: card.playing ? "暂停" : "播放"
                                        Accessible.name: ToolTip.text + "（" + card.name + "）"
                                        onClicked: sheet.speakerControl(card.deviceId, card.playing ? "pause" : "play")
                                    }
                                    ToolButton {
                                        icon.source: Theme.icon("skip_next")
                                        ToolTip.visible: hovered
                                        ToolTip.text: "下一曲"
                                        Accessible.name: ToolTip.text + "（" + card.name + "）"
                                        onClicked: sheet.speakerControl(card.deviceId, "next")
                                    }
                                    Item { Layout.fillWidth: true }
                                    TextButton {
                                        objectName: "cast-speaker-push-song"
                                        enabled: sheet.hasTrack
                                        text: sheet.bookContext ? "投送本章" : "投送歌曲"
                                        // Every speaker has one: each says whose it is.
                                        Accessible.name: text + "（" + card.name + "）"
                                        onClicked: sheet.pushSongToSpeaker(card.deviceId)
                                    }
                                    FilledButton {
                                        objectName: "cast-speaker-push-queue"
                                        text: sheet.bookContext ? "投送整书" : "投送队列"
                                        Accessible.name: text + "（" + card.name + "）"
                                        onClicked: sheet.pushQueueToSpeaker(card.deviceId)
                                    }
                                }
                            }
                        }
                    }

                    ColumnLayout {
                        objectName: "cast-xiaoai-empty"
                        Layout.fillWidth: true
                        visible: sheet.speakers.count === 0

                        Label {
                            Layout.fillWidth: true
                            text: "未发现已启用的小爱音箱"
                            horizontalAlignment: Text.AlignHCenter
                            color: Theme.textSecondary
                            Accessible.name: text
                        }
                        RowLayout {
                            Layout.alignment: Qt.AlignHCenter
                            TextButton {
                                objectName: "cast-xiaoai-push-default"
                                visible: sheet.hasTrack
                                text: "尝试投送默认音箱"
                                onClicked: sheet.pushToDefaultSpeaker()
                            }
                            TextButton {
                                objectName: "cast-xiaoai-configure"
                                text: "去配置小爱桥接器"
                                onClicked: sheet.navigate("/plugins/xiaoai")
                            }
                        }
                    }
                }

                // AirPlay.
                OutputCardFrame {
                    objectName: "cast-airplay-section"
                    Layout.fillWidth: true
                    visible: sheet.showAirPlay
                    iconName: "speaker"
                    title: "AirPlay / HomePod 音箱"
                    badgeText: sheet.airPlayRows.count > 0 ? String(sheet.airPlayRows.count) : ""

                    RowLayout {
                        Layout.fillWidth: true
                        Label {
                            Layout.fillWidth: true
                            text: "接收器由 AirPlay 桥接服务通过 mDNS 发现，音频由桥接服务直接推送到音箱。"
                            wrapMode: Text.Wrap
                            color: Theme.textSecondary
                            font.pixelSize: Theme.labelMedium
                            Accessible.name: text
                        }
                        ToolButton {
                            objectName: "cast-airplay-refresh"
                            icon.source: Theme.icon("refresh")
                            ToolTip.visible: hovered
                            ToolTip.text: "刷新 AirPlay 设备"
                            Accessible.name: ToolTip.text
                            onClicked: sheet.rescan()
                        }
                        ToolButton {
                            objectName: "cast-airplay-settings"
                            icon.source: Theme.icon("settings")
                            ToolTip.visible: hovered
                            ToolTip.text: "AirPlay 管理与设置"
                            Accessible.name: ToolTip.text
                            onClicked: sheet.navigate("/plugins/airplay")
                        }
                    }

                    Switch {
                        objectName: "cast-airplay-auto-push"
                        Layout.fillWidth: true
                        text: "播放时自动推流到 AirPlay 音箱"
                        checked: sheet.airPlayAutoPush
                        Accessible.name: text
                        Accessible.description: "开启后无论播放哪首歌曲，均由 AirPlay 音箱接管发声"
                        onToggled: sheet.setAirPlayAutoPush(checked)
                    }

                    Label {
                        Layout.fillWidth: true
                        visible: sheet.airPlayRows.count === 0
                        text: sheet.discovering ? "正在扫描 AirPlay 设备…" : "未发现 AirPlay / HomePod 设备"
                        horizontalAlignment: Text.AlignHCenter
                        color: Theme.textSecondary
                        Accessible.name: text
                    }

                    // In a column: rows come and go during a search, and Qt 6.4's
                    // layouts could keep a freed one.
                    Column {
                        Layout.fillWidth: true
                        spacing: 8
                        Repeater {
                            model: sheet.airPlayRows
                            delegate: deviceRow
                        }
                    }
                }

                // The way to the plug-in centre.
                OutputCardFrame {
                    objectName: "cast-no-plugins"
                    Layout.fillWidth: true
                    visible: sheet.showNoPlugins
                    iconName: "extension"
                    title: "暂未启用投送插件"

                    Label {
                        Layout.fillWidth: true
                        text: "可在插件中心开启「本机 3.5mm 直出」、「小爱音箱」或「AirPlay 音箱」以使用更多外放设备。"
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        color: Theme.textSecondary
                        Accessible.name: text
                    }
                    TextButton {
                        objectName: "cast-no-plugins-go"
                        Layout.alignment: Qt.AlignHCenter
                        text: "前往插件中心"
                        onClicked: sheet.navigate("/plugins")
                    }
                }

                ItemDelegate {
                    id: pluginLink
                    objectName: "cast-plugin-link"
                    Layout.fillWidth: true
                    visible: sheet.showPluginLink
                    // A row that opens something is a Tab stop.
                    focusPolicy: Qt.StrongFocus
                    text: "插件中心 (配置直出、小爱或 AirPlay 音箱)"
                    icon.source: Theme.icon("extension")
                    Accessible.name: text
                    onClicked: sheet.navigate("/plugins")

                    FocusFrame { anchors.margins: 0; visible: pluginLink.visualFocus }
                }

                // DLNA.
                HeadingText {
                    Layout.fillWidth: true
                    text: "DLNA 投屏设备 (电视 / 音响)"
                    font.bold: true
                    color: Theme.text
                }

                ColumnLayout {
                    objectName: "cast-dlna-empty"
                    Layout.fillWidth: true
                    visible: sheet.dlnaRows.count === 0
                    Label {
                        Layout.fillWidth: true
                        text: sheet.discovering ? "正在扫描局域网设备…" : "未发现局域网 DLNA 设备"
                        horizontalAlignment: Text.AlignHCenter
                        color: Theme.text
                        Accessible.name: text
                    }
                    Label {
                        Layout.fillWidth: true
                        text: "请确保电视或音响已开启 DLNA 服务，且与本机在同一 WiFi。"
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        color: Theme.textSecondary
                        font.pixelSize: Theme.labelMedium
                        Accessible.name: text
                    }
                }

                // In a column, as the AirPlay rows.
                Column {
                    Layout.fillWidth: true
                    spacing: column.spacing
                    Repeater {
                        model: sheet.dlnaRows
                        delegate: deviceRow
                    }
                }

                // A renderer by its address.
                ItemDelegate {
                    id: manual
                    objectName: "cast-manual-toggle"
                    property bool expanded: false
                    Layout.fillWidth: true
                    focusPolicy: Qt.StrongFocus
                    text: expanded ? "收起手动输入" : "手动输入设备 IP / XML 地址"
                    icon.source: Theme.icon(expanded ? "remove_circle_outline" : "add_circle_outline")
                    Accessible.name: text
                    onClicked: {
                        expanded = !expanded
                        // The field opens below the list's edge: bring it in
                        // and give it the keys.
                        if (expanded) {
                            root.revealManual = true
                            manualField.forceActiveFocus()
                            showManualLater.restart()
                        }
                    }

                    FocusFrame { anchors.margins: 0; visible: manual.visualFocus }
                }

                ColumnLayout {
                    id: manualBox
                    Layout.fillWidth: true
                    visible: manual.expanded
                    spacing: 4
                    onYChanged: {
                        root.showManualBox()
                        root.showManualError()
                    }
                    onHeightChanged: {
                        root.showManualBox()
                        root.showManualError()
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        TextField {
                            id: manualField
                            objectName: "cast-manual-field"
                            placeholderTextColor: Theme.placeholderText
                            Layout.fillWidth: true
                            placeholderText: "如 192.168.1.50 或 http://192.168.1.50:1900/desc.xml"
                            selectByMouse: true
                            Accessible.name: "设备 IP / XML 地址"
                            onAccepted: sheet.addManual(text)
                        }
                        FilledButton {
                            objectName: "cast-manual-add"
                            text: "添加"
                            onClicked: sheet.addManual(manualField.text)
                        }
                    }

                    Label {
                        id: manualError
                        objectName: "cast-manual-error"
                        Layout.fillWidth: true
                        visible: text.length > 0
                        text: sheet.manualError
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.error
                        font.pixelSize: Theme.labelMedium
                        Accessible.name: text
                        onTextChanged: {
                            if (text.length > 0) {
                                root.revealManualError = true
                                showManualErrorLater.restart()
                            }
                        }
                        onHeightChanged: root.showManualError()
                        onWidthChanged: root.showManualError()
                    }
                }
            }
        }
    }

    Component {
        id: deviceRow

        Rectangle {
            id: row
            required property string compositeId
            required property string name
            required property string subtitle
            required property bool airPlay
            required property bool busyShown
            required property bool active

            objectName: "cast-row-" + compositeId
            width: parent ? parent.width : 0
            implicitHeight: rowLayout.implicitHeight + 16
            radius: 12
            color: "transparent"
            border.color: row.active ? Theme.primary : Theme.outline
            // Read as one: the name, the subtitle and "使用中" when the device
            // is busy elsewhere; the device cast to now is the selected row.
            Accessible.role: Accessible.ListItem
            Accessible.name: row.name + " " + row.subtitle + (row.busyShown ? " 使用中" : "")
            Accessible.selectable: true
            Accessible.selected: row.active

            RowLayout {
                id: rowLayout
                x: 8
                y: 8
                width: parent.width - 16
                spacing: 8

                AppIcon {
                    name: row.airPlay ? "speaker" : "tv"
                    size: 24
                    color: Theme.primary
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    RowLayout {
                        Layout.fillWidth: true
                        Label {
                            Layout.fillWidth: true
                            text: row.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.text
                            Accessible.ignored: true
                        }
                        Label {
                            objectName: "cast-row-busy"
                            visible: row.busyShown
                            text: "使用中"
                            color: Theme.error
                            font.pixelSize: Theme.labelMedium
                            Accessible.ignored: true
                        }
                    }
                    Label {
                        Layout.fillWidth: true
                        text: row.subtitle
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: Theme.textSecondary
                        font.pixelSize: Theme.labelMedium
                        Accessible.ignored: true
                    }
                }

                TextButton {
                    objectName: "cast-row-track"
                    visible: sheet.hasQueue
                    enabled: sheet.hasTrack && !sheet.casting
                    text: sheet.bookContext ? "投送本章" : "投送单曲"
                    Accessible.description: row.name
                    onClicked: root.castFromRow(row.compositeId, false)
                }
                FilledButton {
                    objectName: "cast-row-queue"
                    visible: sheet.hasQueue
                    enabled: !sheet.casting
                    text: sheet.bookContext ? "投送整书" : "投送队列"
                    Accessible.description: row.name
                    onClicked: root.castFromRow(row.compositeId, true)
                }
                FilledButton {
                    objectName: "cast-row-single"
                    visible: !sheet.hasQueue
                    enabled: sheet.hasTrack && !sheet.casting
                    text: sheet.bookContext ? "投送本章" : "投送"
                    Accessible.description: row.name
                    onClicked: root.castFromRow(row.compositeId, false)
                }
            }
        }
    }
}
