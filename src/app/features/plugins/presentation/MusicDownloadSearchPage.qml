pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// Music download through the server's source plug-ins: a search of the
// enabled sources, the download of a hit in a chosen quality into the
// server's library, and the server's download queue. Nothing is written on
// this machine. This page's texts are Chinese only; every text from the
// server, error bodies included, shows as plain text.
PageFrame {
    id: page

    property var route: ({})
    property int sheetRow: -1

    objectName: "music-download-page"
    title: "下载搜索"
    fallbackLocation: "/plugins"

    actions: [
        ToolButton {
            objectName: "music-download-refresh"
            icon.source: Theme.icon("refresh")
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            ToolTip.text: "刷新"
            Accessible.name: ToolTip.text
            onClicked: downloads.refresh()
        }
    ]

    MusicDownloadPageModel {
        id: downloads
        onMessage: text => App.showMessage(text)
        onQualitiesOffered: row => {
            page.sheetRow = row
            qualityRepeater.model = downloads.qualityLabels(row)
            qualitySheet.open()
        }
    }

    AppBusyIndicator {
        objectName: "music-download-loading"
        anchors.centerIn: parent
        visible: downloads.loading
        running: visible
        Accessible.name: "加载中"
    }

    Flickable {
        id: flick
        objectName: "music-download-list"
        anchors.fill: parent
        visible: !downloads.loading
        clip: true
        contentWidth: width
        // Always scrollable, so a short page can be pulled too.
        contentHeight: Math.max(height + 1, column.implicitHeight + 32)
        boundsBehavior: Flickable.DragAndOvershootBounds
        ScrollBar.vertical: ScrollBar {}

        onDragEnded: {
            if (verticalOvershoot < -72)
                downloads.refresh()
        }

        Column {
            id: column
            x: 16
            y: 16
            width: flick.width - 32
            spacing: 12

            Rectangle {
                objectName: "music-download-search-card"
                width: parent.width
                implicitHeight: searchCard.implicitHeight + 32
                radius: Theme.cardRadius
                color: Theme.card

                Column {
                    id: searchCard
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 8

                    HeadingText {
                        width: parent.width
                        text: "音乐来源下载"
                        color: Theme.text
                        font.pixelSize: Theme.titleMedium
                        font.weight: Font.Medium
                    }

                    Label {
                        width: parent.width
                        text: "仅使用管理员在网页端安装并配置的音乐来源插件。"
                        wrapMode: Text.Wrap
                        color: Theme.textSecondary
                        Accessible.name: text
                    }

                    RowLayout {
                        width: parent.width
                        spacing: 8

                        TextField {
                            objectName: "music-download-query"
                            placeholderTextColor: Theme.placeholderText
                            Layout.fillWidth: true
                            placeholderText: "搜索歌曲、专辑或艺术家"
                            leftPadding: 36
                            text: downloads.query
                            Accessible.name: placeholderText
                            onTextEdited: downloads.query = text
                            onAccepted: downloads.search()

                            AppIcon {
                                anchors.left: parent.left
                                anchors.leftMargin: 8
                                anchors.verticalCenter: parent.verticalCenter
                                name: "search"
                                size: 20
                                color: Theme.textSecondary
                            }
                        }

                        FilledButton {
                            objectName: "music-download-search"
                            enabled: !downloads.searching
                            busy: downloads.searching
                            text: "搜索"
                            leftPadding: downloads.searching ? 44 : 16
                            onClicked: downloads.search()
                        }
                    }

                    Label {
                        text: "来源"
                        color: Theme.textSecondary
                        font.pixelSize: Theme.labelMedium
                        Accessible.ignored: true
                    }

                    AppComboBox {
                        id: sourcePicker
                        objectName: "music-download-source"
                        width: parent.width
                        model: downloads.sourceLabels
                        currentIndex: downloads.sourceIndex
                        Accessible.name: "来源"
                        onActivated: index => downloads.chooseSource(index)
                    }
                }
            }

            Rectangle {
                objectName: "music-download-no-providers"
                width: parent.width
                visible: downloads.providers.count === 0
                implicitHeight: visible ? noProviders.implicitHeight + 24 : 0
                radius: Theme.cardRadius
                color: Theme.secondaryContainer

                Label {
                    id: noProviders
                    x: 12
                    y: 12
                    width: parent.width - 24
                    text: "没有已安装的下载插件。请在网页端“插件市场”完成安装与配置后，再开启此功能。"
                    wrapMode: Text.Wrap
                    color: Theme.textOnSecondaryContainer
                    Accessible.name: text
                }
            }

            Rectangle {
                objectName: "music-download-error"
                width: parent.width
                visible: downloads.errorText !== ""
                implicitHeight: visible ? errorLabel.implicitHeight + 24 : 0
                radius: Theme.cardRadius
                color: Theme.errorContainer

                Label {
                    id: errorLabel
                    objectName: "music-download-error-text"
                    x: 12
                    y: 12
                    width: parent.width - 24
                    text: downloads.errorText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.textOnErrorContainer
                    Accessible.name: text
                }
            }

            HeadingText {
                visible: downloads.results.count > 0
                text: "搜索结果"
                color: Theme.text
                font.pixelSize: Theme.titleMedium
                font.weight: Font.Medium
            }

            Column {
                width: parent.width
                spacing: 8

                Repeater {
                    model: downloads.results
                    delegate: DownloadHitCard {
                        required property int index
                        required property var model
                        row: index
                        title: model.title
                        detail: model.detail
                        coverSource: model.coverSource
                        namePrefix: "music-download"
                        placeholderIcon: "music_note"
                        downloadLabel: "选择音质并下载"
                        onDownloadRequested: downloads.download(index)
                    }
                }
            }

            HeadingText {
                visible: downloads.jobs.count > 0
                text: "下载队列"
                color: Theme.text
                font.pixelSize: Theme.titleMedium
                font.weight: Font.Medium
            }

            Column {
                width: parent.width
                spacing: 8

                Repeater {
                    model: downloads.jobs
                    delegate: DownloadJobCard {
                        required property int index
                        required property var model
                        row: index
                        title: model.title
                        statusLine: model.statusLine
                        active: model.active
                        namePrefix: "music-download"
                        onCancelRequested: downloads.cancelJob(model.jobId)
                        onRemoveRequested: downloads.removeJob(model.jobId)
                    }
                }
            }
        }
    }

    BottomSheet {
        id: qualitySheet
        objectName: "music-download-quality-sheet"
        title: "选择音质"

        Repeater {
            id: qualityRepeater
            delegate: ItemDelegate {
                id: qualityEntry
                required property string modelData
                required property int index
                objectName: "music-download-quality-" + index
                width: parent ? parent.width : 0
                text: modelData
                Accessible.name: text
                contentItem: Label {
                    text: qualityEntry.text
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                    color: Theme.text
                }
                onClicked: {
                    const row = page.sheetRow
                    qualitySheet.close()
                    downloads.enqueue(row, qualityEntry.index)
                }
            }
        }
    }
}
