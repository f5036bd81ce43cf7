pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velorune

// The full audiobook player's controls card: the skipped-intro notice, the
// times, the info chips, the chapter slider (seeking once, on release, with
// the skipped stretches marked behind it), the tool row and the transport.
Rectangle {
    id: root

    property bool compact: false

    signal handOverRequested()
    signal bookmarkRequested()
    signal skipSettingsRequested()

    readonly property real padding: compact ? 14 : 18
    readonly property int markTotal: controls.introMarkWeight + controls.middleMarkWeight + controls.outroMarkWeight

    // A mark's share of the band inset 24 pixels from both ends of the track.
    function markWidth(weight: int): real {
        return markTotal > 0 ? Math.max(0, slider.availableWidth - 48) * weight / markTotal : 0
    }

    objectName: "audiobook-player-controls"
    implicitHeight: column.implicitHeight + 2 * padding
    radius: compact ? 25 : 28
    color: Theme.card
    border.width: 1
    border.color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, 0.25)

    AudiobookPlayerControlsModel {
        id: controls
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: root.padding
        spacing: root.compact ? 6 : 8

        // Kept in the layout at no height while hidden: a layout can miss a
        // child that shows up late.
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: controls.skippedIntroSeconds >= 0 ? 32 : 0

            Repeater {
                model: controls.skippedIntroSeconds >= 0 ? 1 : 0
                delegate: Row {
                    objectName: "audiobook-skipped-intro-notice"
                    spacing: 6

                    AppIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "fast_forward"
                        size: 18
                        color: Theme.primary
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "已跳过片头 " + controls.skippedIntroSeconds + " 秒"
                        color: Theme.text
                        font.pixelSize: Theme.bodyMedium
                    }
                    ToolButton {
                        id: replay
                        objectName: "audiobook-replay-intro"
                        anchors.verticalCenter: parent.verticalCenter
                        padding: 4
                        text: "听片头"
                        Accessible.name: text
                        onClicked: controls.replaySkippedIntro()
                        contentItem: Label {
                            text: replay.text
                            font.underline: true
                            font.pixelSize: Theme.bodyMedium
                            color: Theme.primary
                        }
                        FocusFrame {
                            visible: replay.visualFocus
                        }
                    }
                    ToolButton {
                        id: dismiss
                        objectName: "audiobook-dismiss-skipped-notice"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 32
                        height: 32
                        padding: 0
                        Accessible.name: "关闭"
                        ToolTip.visible: hovered
                        ToolTip.delay: Theme.toolTipDelay
                        ToolTip.text: "关闭"
                        onClicked: controls.dismissSkippedNotice()
                        contentItem: Item {
                            AppIcon {
                                anchors.centerIn: parent
                                name: "close"
                                size: 18
                                color: Theme.textSecondary
                            }
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Label {
                objectName: "audiobook-position-time"
                text: controls.positionText
                color: Theme.textSecondary
                font.pixelSize: Theme.labelMedium
            }
            Item { Layout.fillWidth: true }
            Label {
                objectName: "audiobook-duration-time"
                text: controls.durationText
                color: Theme.textSecondary
                font.pixelSize: Theme.labelMedium
            }
        }

        Item {
            id: chipsSlot

            // What the chips take, read from them while they are built.
            property real chipsHeight: 0

            Layout.fillWidth: true
            Layout.preferredHeight: chipsHeight

            Repeater {
                model: controls.showInfoChips ? 1 : 0
                onItemRemoved: chipsSlot.chipsHeight = 0
                delegate: PlaybackInfoChips {
                    id: chips
                    objectName: "audiobook-info-chips"
                    width: chipsSlot.width
                    onImplicitHeightChanged: chipsSlot.chipsHeight = chips.implicitHeight
                    Component.onCompleted: chipsSlot.chipsHeight = chips.implicitHeight
                    audioFormat: controls.audioFormat
                    bitrateKbps: controls.bitrateKbps
                    sampleRateHz: controls.sampleRateHz
                    isTranscoding: controls.isTranscoding
                    cachedMilliseconds: controls.bufferMs
                    compact: true
                    xiaoAiActive: false
                }
            }
        }

        Slider {
            id: slider
            objectName: "audiobook-progress-slider"
            Layout.fillWidth: true
            Layout.preferredHeight: 28
            from: 0
            to: controls.sliderMaximum
            value: controls.sliderValue
            enabled: controls.sliderEnabled
            live: true
            padding: 0
            Accessible.name: "播放进度"
            onPressedChanged: {
                if (pressed)
                    controls.beginDrag()
                else
                    controls.endDrag(value)
            }
            onMoved: controls.moveDrag(value)
            Keys.onLeftPressed: event => {
                controls.seekBy(-5000)
                event.accepted = true
            }
            Keys.onRightPressed: event => {
                controls.seekBy(5000)
                event.accepted = true
            }

            background: Item {
                x: slider.leftPadding
                y: slider.topPadding + slider.availableHeight / 2 - 1.5
                width: slider.availableWidth
                height: 3

                // The skipped stretches, in a band inset from both ends.
                Item {
                    objectName: "audiobook-skip-marks"
                    visible: controls.marksShown
                    x: 24
                    width: Math.max(0, parent.width - 48)
                    height: 3

                    Rectangle {
                        objectName: "audiobook-intro-mark"
                        visible: controls.introMarkWeight > 0
                        width: root.markWidth(controls.introMarkWeight)
                        height: 3
                        radius: 2
                        color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.5)
                    }
                    Rectangle {
                        objectName: "audiobook-outro-mark"
                        visible: controls.outroMarkWeight > 0
                        width: root.markWidth(controls.outroMarkWeight)
                        x: Math.max(0, slider.availableWidth - 48) - width
                        height: 3
                        radius: 2
                        color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.5)
                    }
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 1.5
                    color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.14)
                }
                Rectangle {
                    objectName: "audiobook-progress-buffered"
                    width: parent.width * (controls.bufferValue / Math.max(1, slider.to))
                    height: parent.height
                    radius: 1.5
                    color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.28)
                }
                Rectangle {
                    width: slider.visualPosition * parent.width
                    height: parent.height
                    radius: 1.5
                    color: slider.enabled ? Theme.primary : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.3)
                }
            }

            handle: Rectangle {
                x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
                y: slider.topPadding + slider.availableHeight / 2 - height / 2
                implicitWidth: slider.pressed ? 16 : 12
                implicitHeight: implicitWidth
                radius: width / 2
                color: slider.enabled ? Theme.primary : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.3)
                border.width: slider.activeFocus ? 2 : 0
                border.color: Theme.text
            }
        }

        Row {
            objectName: "audiobook-player-tools"
            Layout.alignment: Qt.AlignHCenter
            spacing: 8

            SleepTimerButton {
                anchors.verticalCenter: parent.verticalCenter
                audiobook: true
                afterCurrentLabel: L10n.text["sleepTimer.pauseAfterChapter"]
                waitingLabel: L10n.text["sleepTimer.waitingForChapter"]
                iconSize: 20
                iconColor: Theme.textSecondary
            }
            PlayerInlineAction {
                objectName: "audiobook-tools-cast"
                anchors.verticalCenter: parent.verticalCenter
                tip: "音频投送 / 遥控"
                iconName: "cast"
                onClicked: root.handOverRequested()
            }
            PlayerInlineAction {
                objectName: "audiobook-tools-bookmark"
                anchors.verticalCenter: parent.verticalCenter
                tip: "添加书签"
                iconName: "bookmark_add"
                onClicked: root.bookmarkRequested()
            }
            PlaybackRateButton {
                anchors.verticalCenter: parent.verticalCenter
                rate: controls.rate
                rateText: controls.rateText(controls.rate)
                rates: controls.rates()
                rateLabels: controls.rateLabels()
                onRateChosen: rate => controls.setRate(rate)
            }
            SkipSettingsButton {
                anchors.verticalCenter: parent.verticalCenter
                active: controls.skipActive
                label: controls.skipLabel
                name: controls.skipName
                onClicked: root.skipSettingsRequested()
            }
        }

        RowLayout {
            objectName: "audiobook-player-transport"
            Layout.fillWidth: true
            spacing: 0

            TransportCell {
                MediaTransportButton {
                    objectName: "audiobook-previous-chapter"
                    anchors.centerIn: parent
                    size: 46
                    tooltip: "上一章"
                    iconName: "skip_previous"
                    actionEnabled: controls.canPrevious
                    onActivated: controls.previous()
                }
            }
            TransportCell {
                MediaTransportButton {
                    objectName: "audiobook-back-30"
                    anchors.centerIn: parent
                    size: 46
                    tooltip: "后退 30 秒"
                    iconName: "replay_30"
                    actionEnabled: !controls.isLoading
                    onActivated: controls.skip(-30)
                }
            }
            TransportCell {
                MediaTransportButton {
                    objectName: "audiobook-primary-play-button"
                    anchors.centerIn: parent
                    size: 72
                    iconSize: 36
                    isPrimary: true
                    isLoading: controls.isLoading
                    tooltip: controls.isPlaying ? "暂停" : "播放"
                    iconName: controls.isPlaying ? "pause" : "play_arrow"
                    onActivated: controls.togglePlayback()
                }
            }
            TransportCell {
                MediaTransportButton {
                    objectName: "audiobook-forward-30"
                    anchors.centerIn: parent
                    size: 46
                    tooltip: "前进 30 秒"
                    iconName: "forward_30"
                    actionEnabled: !controls.isLoading
                    onActivated: controls.skip(30)
                }
            }
            TransportCell {
                MediaTransportButton {
                    objectName: "audiobook-next-chapter"
                    anchors.centerIn: parent
                    size: 46
                    tooltip: "下一章"
                    iconName: "skip_next"
                    actionEnabled: controls.canNext
                    onActivated: controls.next()
                }
            }
        }
    }

    // One of the transport's five equal cells.
    component TransportCell: Item {
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.preferredHeight: 72
    }
}
