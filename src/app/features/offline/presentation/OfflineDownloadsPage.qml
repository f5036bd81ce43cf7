pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velorune

// The permanent downloads of the signed-in account: the quota and its use,
// the download directory, and one card per task with its progress and its
// pause, resume and delete actions. A finished card plays its track.
PageFrame {
    id: page

    property var route: ({})

    objectName: "offline-downloads-page"
    title: "离线下载"
    fallbackLocation: "/tracks"

    OfflineDownloadsPageModel {
        id: downloads
    }

    // The focus of a download being deleted goes to the next one, else the
    // one before, else the list's heading.
    function focusAfterRemoving(index, reason) {
        const next = index + 1 < list.count ? index + 1 : index - 1
        if (next >= 0) {
            if (!list.itemAtIndex(next))
                list.positionViewAtIndex(next, ListView.Contain)
            const card = list.itemAtIndex(next)
            if (card) {
                card.forceActiveFocus(reason)
                return
            }
        }
        heading.forceActiveFocus(reason)
    }

    AppBusyIndicator {
        objectName: "offline-downloads-loading"
        anchors.centerIn: parent
        visible: downloads.phase === "loading"
        running: visible
        Accessible.name: "加载中"
    }

    OfflineMessageCard {
        objectName: "offline-downloads-error"
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 480)
        visible: downloads.phase === "error"
        iconName: "error_outline"
        text: "无法读取离线下载：" + downloads.errorText
    }

    ListView {
        id: list
        objectName: "offline-downloads-list"
        RowFocus.enabled: true
        anchors.fill: parent
        visible: downloads.phase === "data"
        clip: true
        reuseItems: true
        spacing: 8
        leftMargin: 16
        rightMargin: 16
        topMargin: head.height
        bottomMargin: 16 + tail.height
        boundsBehavior: Flickable.StopAtBounds
        model: downloads.tasks
        ScrollBar.vertical: ScrollBar {}

        // The cards above the tasks and the message below them: items in
        // the list's margins (a bound list refuses header components).
        Column {
            id: head
            parent: list.contentItem
            x: 0
            y: list.originY - height
            width: list.width - 32
            topPadding: 16
            bottomPadding: 8
            spacing: 12

            // Side by side where there is room: stacked, the two cards
            // left a small window one task above the player bar.
            GridLayout {
                width: parent.width
                columns: width >= 640 ? 2 : 1
                columnSpacing: 12
                rowSpacing: 12

                OfflineQuotaCard {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.preferredWidth: 1
                    ready: downloads.ready
                    usageText: downloads.usageText
                    usedFraction: downloads.usedFraction
                    quotaBytes: downloads.quotaBytes
                    model: downloads
                    onQuotaChosen: bytes => downloads.setQuota(bytes)
                }

                OfflineDirectoryCard {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.preferredWidth: 1
                    directoryText: downloads.directoryText
                    directoryNotice: downloads.directoryNotice
                    transferShown: downloads.transferShown
                    transferring: downloads.transferring
                    transferLabel: downloads.transferLabel
                    onChooseRequested: downloads.chooseDirectory()
                    onTransferRequested: downloads.transfer()
                }
            }

            HeadingText {
                id: heading
                objectName: "offline-downloads-heading"
                text: "下载列表"
                color: Theme.text
                font.pixelSize: Theme.titleMedium
                font.weight: Font.Medium

                // Where the focus goes once the last download is deleted.
                FocusFrame {}
            }
        }

        Item {
            id: tail
            parent: list.contentItem
            y: list.originY + list.contentHeight
            width: list.width - 32
            height: tailCard.visible ? tailCard.height + 8 : 0

            OfflineMessageCard {
                id: tailCard
                objectName: !downloads.ready ? "offline-downloads-signed-out" : "offline-downloads-empty"
                width: parent.width
                visible: !downloads.ready || downloads.tasks.count === 0
                iconName: !downloads.ready ? "lock" : "download_for_offline"
                text: !downloads.ready ? "登录后即可管理该账户的离线下载。" : "尚无离线内容。请在曲目操作中选择下载。"
            }
        }

        delegate: OfflineDownloadTaskCard {
            id: row
            required property string trackId
            required property int index
            width: ListView.view ? ListView.view.width - 32 : 0
            taskId: trackId
            onRemovingFocused: reason => page.focusAfterRemoving(row.index, reason)
            ListView.onPooled: { row.active = false; row.visible = false; }
            ListView.onReused: { row.active = true; row.visible = true; }
        }
    }
}
