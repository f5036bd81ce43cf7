pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Window
import Velorune

// The mini player of audiobook mode: the book and chapter with a thin
// progress line (a tap seeks), play/pause and, from 620 wide, the chapter
// and 30 s moves, the volume, a bookmark and the full player. A tap on the
// card opens the full player; on the full player's own page the bar takes
// no space.
Item {
    id: root

    readonly property string location: App.router ? App.router.location : ""
    readonly property bool shown: location !== "/audiobooks/player"
    readonly property bool compact: (Window.window ? Window.width : width) < 620

    objectName: "audiobook-player-bar"
    implicitHeight: shown ? card.height + 8 : 0
    visible: shown

    AudiobookPlayerBarModel {
        id: book
    }

    Rectangle {
        id: card
        objectName: "audiobook-player-bar-card"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: root.compact ? 8 : 14
        anchors.rightMargin: root.compact ? 8 : 14
        height: book.hasChapter ? content.implicitHeight : restoring.implicitHeight + 24
        radius: 20
        color: Theme.card
        border.width: 1
        border.color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, Theme.dark ? 0.35 : 0.5)

        // Until a book is there: nothing reacts to taps.
        RowLayout {
            id: restoring
            objectName: "audiobook-player-bar-restoring"
            visible: !book.hasChapter
            anchors.centerIn: parent
            spacing: 10

            AppBusyIndicator {
                running: restoring.visible
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                padding: 0
                Material.accent: Theme.primary
                Accessible.ignored: true
            }
            Label {
                text: "正在恢复有声书播放进度"
                color: Theme.textSecondary
                font.pixelSize: Theme.bodyMedium
            }
        }

        // The whole card opens the full player; the controls take their own presses.
        ItemDelegate {
            id: openArea
            objectName: "audiobook-player-bar-open"
            visible: book.hasChapter
            anchors.fill: parent
            padding: 0
            hoverEnabled: true
            // A row takes no focus by default: it opens the full player, so Tab stops here.
            focusPolicy: Qt.StrongFocus
            Accessible.name: book.bookTitle
            Accessible.description: book.chapterTitle
            onClicked: book.openPlayer()

            FocusFrame {
                anchors.margins: 0
                radius: card.radius
                visible: openArea.visualFocus
            }
            background: Rectangle {
                radius: card.radius
                color: Theme.text
                opacity: openArea.pressed ? 0.08 : openArea.hovered ? 0.04 : 0
            }
        }

        ColumnLayout {
            id: content
            visible: book.hasChapter
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 0

            // Progress: a tap seeks to that point of the chapter.
            Item {
                id: progressLine
                objectName: "audiobook-player-bar-progress"
                Layout.fillWidth: true
                Layout.leftMargin: card.radius
                Layout.rightMargin: card.radius
                Layout.topMargin: 1
                implicitHeight: 3
                Accessible.ignored: true

                Rectangle {
                    anchors.fill: parent
                    radius: 1.5
                    color: Theme.surfaceContainerHighest
                }
                Rectangle {
                    height: parent.height
                    width: parent.width * book.progress
                    radius: 1.5
                    color: Theme.primary
                }
                MouseArea {
                    anchors.fill: parent
                    anchors.topMargin: -4
                    anchors.bottomMargin: -4
                    onClicked: mouse => book.seekAt(mouse.x, progressLine.width)
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: root.compact ? 10 : 12
                Layout.topMargin: root.compact ? 8 : 9
                Layout.rightMargin: root.compact ? 6 : 10
                Layout.bottomMargin: root.compact ? 8 : 9
                spacing: 0

                AudiobookCover {
                    objectName: "audiobook-player-bar-cover"
                    Layout.preferredWidth: root.compact ? 48 : 52
                    Layout.preferredHeight: root.compact ? 48 : 52
                    bookId: book.bookId
                    coverSource: book.coverSource
                    title: book.bookTitle
                    radius: root.compact ? 14 : 16
                    size: 128
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 11
                    Layout.rightMargin: 8
                    spacing: 2

                    Label {
                        objectName: "audiobook-player-bar-book"
                        Layout.fillWidth: true
                        text: book.bookTitle
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: Theme.text
                        font.pixelSize: Theme.bodyMedium
                        font.weight: Font.Bold
                    }
                    Label {
                        objectName: "audiobook-player-bar-chapter"
                        Layout.fillWidth: true
                        text: book.chapterTitle
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: Theme.textSecondary
                        font.pixelSize: Theme.labelMedium
                    }
                }

                // The wide controls sit in a Row: a layout can miss children
                // that appear after its first pass.
                Row {
                    spacing: 0
                    Layout.alignment: Qt.AlignVCenter

                    Repeater {
                        model: root.compact ? null : root.leadingControls
                        delegate: BarIconButton {
                            required property var modelData
                            objectName: modelData.name
                            iconName: modelData.icon
                            tip: modelData.tip
                            onClicked: modelData.act()
                        }
                    }

                    RoundButton {
                        id: playButton
                        objectName: "audiobook-player-bar-play"
                        width: 42
                        height: 42
                        padding: 0
                        flat: true
                        Accessible.name: book.isPlaying ? "暂停" : "播放"
                        onClicked: book.togglePlayback()
                        background: Rectangle {
                            radius: width / 2
                            color: Theme.primary
                            Rectangle {
                                anchors.fill: parent
                                radius: width / 2
                                color: Theme.textOnPrimary
                                opacity: playButton.pressed ? 0.16 : playButton.hovered ? 0.08 : 0
                            }
                        }
                        contentItem: Item {
                            AppIcon {
                                anchors.centerIn: parent
                                name: book.isPlaying ? "pause" : "play_arrow"
                                size: 22
                                color: Theme.textOnPrimary
                            }
                        }
                    }

                    Repeater {
                        model: root.compact ? null : root.trailingControls
                        delegate: BarIconButton {
                            required property var modelData
                            objectName: modelData.name
                            iconName: modelData.icon
                            tip: modelData.tip
                            onClicked: modelData.act()
                        }
                    }

                    // Built only on wide windows.
                    Repeater {
                        model: root.compact ? 0 : 1
                        delegate: Row {
                            spacing: 2
                            AppIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: "volume_up"
                                size: 20
                                color: Theme.textSecondary
                                Accessible.ignored: true
                            }
                            Slider {
                                id: volumeSlider
                                objectName: "audiobook-player-bar-volume"
                                anchors.verticalCenter: parent.verticalCenter
                                width: 108
                                from: 0
                                to: 100
                                // A key moves it by 5 (by 0.1 without a step).
                                stepSize: 5
                                value: book.volume
                                Accessible.name: "音量"
                                Material.accent: Theme.primary
                                onMoved: book.changeVolume(volumeSlider.value)
                                onPressedChanged: {
                                    if (!volumeSlider.pressed)
                                        book.commitVolume(volumeSlider.value)
                                }
                            }
                        }
                    }

                    Repeater {
                        model: root.compact ? null : root.lastControls
                        delegate: BarIconButton {
                            required property var modelData
                            objectName: modelData.name
                            iconName: modelData.icon
                            tip: modelData.tip
                            onClicked: modelData.act()
                        }
                    }
                }
            }
        }
    }

    readonly property var leadingControls: [
        { name: "audiobook-player-bar-previous", icon: "skip_previous", tip: "上一章", act: () => book.previous() },
        { name: "audiobook-player-bar-back30", icon: "replay_30", tip: "后退 30 秒", act: () => book.skip(-30) }
    ]
    readonly property var trailingControls: [
        { name: "audiobook-player-bar-forward30", icon: "forward_30", tip: "前进 30 秒", act: () => book.skip(30) },
        { name: "audiobook-player-bar-next", icon: "skip_next", tip: "下一章", act: () => book.next() }
    ]
    readonly property var lastControls: [
        { name: "audiobook-player-bar-bookmark", icon: "bookmark_add", tip: "添加书签", act: () => book.addBookmark() },
        { name: "audiobook-player-bar-full", icon: "open_in_full", tip: "打开完整播放器", act: () => book.openPlayer() }
    ]

    component BarIconButton: ToolButton {
        id: button
        property string iconName: ""
        property string tip: ""
        width: 40
        height: 40
        padding: 0
        Accessible.name: tip
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelay
        ToolTip.text: tip
        contentItem: Item {
            AppIcon {
                anchors.centerIn: parent
                name: button.iconName
                size: 24
                color: Theme.text
            }
        }
    }
}
