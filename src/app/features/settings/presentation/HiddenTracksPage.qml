pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The tracks the user has hidden from their library, restored one by one or
// all at once. Chinese only.
PageFrame {
    id: root

    property var route: ({})

    objectName: "hidden-tracks-page"
    title: "已隐藏的歌曲"
    fallbackLocation: "/tracks"

    actions: [
        ToolButton {
            objectName: "hidden-tracks-restore-all"
            visible: pageModel.phase === "list"
            enabled: !pageModel.busy
            icon.source: Theme.icon("restore")
            icon.color: Theme.text
            ToolTip.text: "全部恢复"
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            Accessible.name: ToolTip.text
            onClicked: restoreAllDialog.ask({
                title: "全部恢复",
                message: "确定要恢复所有已隐藏的歌曲吗？恢复后它们将重新在曲库中展示。",
                confirmText: "全部恢复",
                cancelText: "取消"
            }, accepted => {
                if (accepted)
                    pageModel.restoreAll()
            })
        }
    ]

    HiddenTracksPageModel {
        id: pageModel
    }

    Connections {
        target: pageModel

        function onMessageRequested(text) {
            messages.show(text)
        }
    }

    AppBusyIndicator {
        objectName: "hidden-tracks-loading"
        anchors.centerIn: parent
        visible: pageModel.phase === "loading"
        running: visible
        Accessible.name: "加载中..."
    }

    ColumnLayout {
        objectName: "hidden-tracks-error"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 480)
        visible: pageModel.phase === "error"
        spacing: 16

        Label {
            objectName: "hidden-tracks-error-text"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "无法读取已隐藏歌曲：" + pageModel.errorText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.error
            Accessible.name: text
        }

        FilledButton {
            objectName: "hidden-tracks-retry"
            Layout.alignment: Qt.AlignHCenter
            text: "重试"
            icon.source: Theme.icon("refresh")
            onClicked: pageModel.retry()
        }
    }

    EmptyState {
        objectName: "hidden-tracks-empty"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 480)
        visible: pageModel.phase === "empty"
        icon: "visibility_off"
        title: "没有已隐藏的歌曲"
        message: "在曲库中隐藏的曲目会汇总到此处管理"
    }

    ListView {
        id: list
        objectName: "hidden-tracks-list"
        RowFocus.enabled: true
        anchors.fill: parent
        visible: pageModel.phase === "list"
        model: pageModel.tracks
        reuseItems: true
        clip: true
        ScrollBar.vertical: ScrollBar {}

        delegate: Item {
            id: trackRow

            required property int index
            required property string trackId
            required property string title
            required property string subtitle
            required property string placeholderText
            required property string placeholderInitial
            required property int placeholderTone

            objectName: "hidden-track-" + index
            width: list.width
            height: 68
            Accessible.role: Accessible.ListItem
            Accessible.name: title

            ListView.onPooled: { artwork.active = false; visible = false }
            ListView.onReused: { artwork.active = true; visible = true }

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                spacing: 12

                TrackArtwork {
                    id: artwork
                    trackId: trackRow.trackId
                    serverBaseUrl: pageModel.serverBaseUrl
                    size: 44
                    placeholderText: trackRow.placeholderText
                    placeholderInitial: trackRow.placeholderInitial
                    placeholderTone: trackRow.placeholderTone
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2

                    Label {
                        objectName: "hidden-track-title"
                        Layout.fillWidth: true
                        text: trackRow.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: Theme.text
                        font.pixelSize: Theme.bodyLarge
                        Accessible.ignored: true
                    }

                    Label {
                        objectName: "hidden-track-subtitle"
                        Layout.fillWidth: true
                        text: trackRow.subtitle
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: Theme.textSecondary
                        font.pixelSize: Theme.bodyMedium
                        Accessible.ignored: true
                    }
                }

                TextButton {
                    objectName: "hidden-track-restore"
                    enabled: !pageModel.busy
                    text: "恢复"
                    Accessible.name: "恢复 " + trackRow.title
                    onClicked: pageModel.restore(trackRow.index)
                }
            }

            Rectangle {
                anchors.bottom: parent.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 16 + 44 + 12
                height: 1
                color: Theme.outline
                opacity: 0.4
                visible: trackRow.index < list.count - 1
                Accessible.ignored: true
            }
        }
    }

    ConfirmDialog {
        id: restoreAllDialog
    }

    MessageBar {
        id: messages
        objectName: "hidden-tracks-messages"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
}
