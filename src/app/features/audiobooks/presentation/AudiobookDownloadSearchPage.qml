pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velorune

// Audiobook download through the server's download plug-ins: a search, the
// chapters of a found book queued as jobs on the server (which files them
// into the user's own shelf), and the server's job list. Texts from the
// server, error bodies included, show as plain text.
PageFrame {
    id: page

    property var route: ({})

    objectName: "audiobook-download-page"
    title: "有声书下载"
    fallbackLocation: "/plugins"

    actions: [
        ToolButton {
            objectName: "audiobook-download-refresh"
            icon.source: Theme.icon("refresh")
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            ToolTip.text: "刷新"
            Accessible.name: ToolTip.text
            onClicked: downloads.refresh()
        }
    ]

    AudiobookDownloadPageModel {
        id: downloads
        onMessage: text => App.showMessage(text)
    }

    AudiobookLoading {
        objectName: "audiobook-download-loading"
        anchors.fill: parent
        visible: downloads.loading
    }

    Flickable {
        id: flick
        objectName: "audiobook-download-list"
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
                objectName: "audiobook-download-search-card"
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
                        text: "有声书音源下载"
                        color: Theme.text
                        font.pixelSize: Theme.titleMedium
                        font.weight: Font.Medium
                    }

                    Label {
                        width: parent.width
                        text: "下载的有声书将自动保存至当前用户的专属书架，仅个人可见并自动入库。"
                        wrapMode: Text.Wrap
                        color: Theme.textSecondary
                        Accessible.name: text
                    }

                    RowLayout {
                        width: parent.width
                        spacing: 8

                        TextField {
                            objectName: "audiobook-download-query"
                            placeholderTextColor: Theme.placeholderText
                            Layout.fillWidth: true
                            placeholderText: "搜索书名、作者或演播者"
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
                            objectName: "audiobook-download-search"
                            enabled: !downloads.searching
                            busy: downloads.searching
                            text: downloads.searching ? "" : "搜索"
                            Accessible.name: "搜索"
                            leftPadding: downloads.searching ? 44 : 16
                            onClicked: downloads.search()
                        }
                    }

                    Label {
                        text: "音源插件"
                        color: Theme.textSecondary
                        font.pixelSize: Theme.labelMedium
                        Accessible.ignored: true
                    }

                    AppComboBox {
                        id: pluginPicker
                        objectName: "audiobook-download-plugin"
                        width: parent.width
                        model: downloads.pluginLabels
                        currentIndex: downloads.pluginIndex
                        Accessible.name: "音源插件"
                        onActivated: index => downloads.choosePlugin(index)
                    }
                }
            }

            Rectangle {
                objectName: "audiobook-download-no-plugins"
                width: parent.width
                visible: downloads.pluginCount === 0
                implicitHeight: visible ? noPlugins.implicitHeight + 24 : 0
                radius: Theme.cardRadius
                color: Theme.secondaryContainer

                Column {
                    id: noPlugins
                    x: 12
                    y: 12
                    width: parent.width - 24
                    spacing: 4

                    Label {
                        width: parent.width
                        text: "没有已启用的有声书下载插件。"
                        wrapMode: Text.Wrap
                        color: Theme.textOnSecondaryContainer
                        Accessible.name: text
                    }
                    Label {
                        width: parent.width
                        text: "请先在插件中心配置有声书下载插件。"
                        wrapMode: Text.Wrap
                        color: Theme.textOnSecondaryContainer
                        opacity: 0.85
                        Accessible.name: text
                    }
                }
            }

            Rectangle {
                objectName: "audiobook-download-error"
                width: parent.width
                visible: downloads.errorText !== ""
                implicitHeight: visible ? errorLabel.implicitHeight + 24 : 0
                radius: Theme.cardRadius
                color: Theme.errorContainer

                Label {
                    id: errorLabel
                    objectName: "audiobook-download-error-text"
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
                        namePrefix: "audiobook-download"
                        placeholderIcon: "book"
                        downloadLabel: "选择章节并下载"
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
                        namePrefix: "audiobook-download"
                        onCancelRequested: downloads.cancelJob(model.jobId)
                        onRemoveRequested: downloads.removeJob(model.jobId)
                    }
                }
            }
        }
    }

    AudiobookChapterPickerSheet {
        picker: downloads.picker
    }
}
