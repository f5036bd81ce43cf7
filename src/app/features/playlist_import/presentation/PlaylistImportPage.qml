pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// Brings a playlist from elsewhere into the server: a local playlist file
// the server parses, or a share link one of its import plug-ins fetches;
// then the matched songs become a new playlist or join an existing one.
// This page's texts are Chinese only.
PageFrame {
    id: page

    property var route: ({})

    objectName: "playlist-import-page"
    title: "导入歌单"
    fallbackLocation: "/plugins"

    actions: [
        ToolButton {
            objectName: "playlist-import-refresh"
            enabled: !importModel.loadingPlugins
            icon.source: Theme.icon("refresh")
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            ToolTip.text: "刷新导入插件"
            Accessible.name: ToolTip.text
            onClicked: importModel.loadProviders()
        }
    ]

    PlaylistImportPageModel {
        id: importModel
        onMessage: text => App.showMessage(text)
    }

    AppBusyIndicator {
        objectName: "playlist-import-loading"
        anchors.centerIn: parent
        visible: importModel.loadingPlugins
        running: visible
        Accessible.name: "加载中"
    }

    Flickable {
        id: flick
        objectName: "playlist-import-list"
        anchors.fill: parent
        visible: !importModel.loadingPlugins
        clip: true
        contentWidth: width
        contentHeight: column.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            x: 16
            y: 16
            width: flick.width - 32
            spacing: 12

            // The intro with the file import.
            Rectangle {
                objectName: "playlist-import-intro"
                width: parent.width
                implicitHeight: intro.implicitHeight + 32
                radius: Theme.cardRadius
                color: Theme.secondaryContainer

                ColumnLayout {
                    id: intro
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 8

                    AppIcon {
                        name: "playlist_add_check"
                        size: 32
                        color: Theme.textOnSecondaryContainer
                    }

                    HeadingText {
                        Layout.fillWidth: true
                        text: "把喜欢的歌单带进弦栖"
                        wrapMode: Text.Wrap
                        color: Theme.textOnSecondaryContainer
                        font.pixelSize: Theme.titleMedium
                        font.weight: Font.Bold
                    }

                    Label {
                        Layout.fillWidth: true
                        text: "解析分享链接或本地 JSON、M3U / M3U8 文件，只会匹配你有权访问的曲库歌曲。"
                        wrapMode: Text.Wrap
                        color: Theme.textOnSecondaryContainer
                        Accessible.name: text
                    }

                    Button {
                        objectName: "playlist-import-file"
                        flat: false
                        enabled: !importModel.busy
                        icon.source: Theme.icon("upload-file")
                        text: "导入本地文件"
                        Accessible.name: text
                        onClicked: importModel.pickFile()
                    }
                }
            }

            // Share links.
            Rectangle {
                objectName: "playlist-import-link-card"
                width: parent.width
                implicitHeight: linkCard.implicitHeight + 32
                radius: Theme.cardRadius
                color: Theme.card

                Column {
                    id: linkCard
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 8

                    HeadingText {
                        width: parent.width
                        text: "分享链接导入"
                        color: Theme.text
                        font.pixelSize: Theme.titleMedium
                        font.weight: Font.Medium
                    }

                    Label {
                        objectName: "playlist-import-no-plugins"
                        width: parent.width
                        visible: importModel.plugins.count === 0
                        text: "暂无可用歌单导入插件。管理员可在网页端插件市场安装并配置 "
                              + "音乐平台歌单导入、视频站合集导入等歌单导入插件。你仍可导入本地文件。"
                        wrapMode: Text.Wrap
                        color: Theme.textSecondary
                        Accessible.name: text
                    }

                    AppComboBox {
                        id: pluginPicker
                        objectName: "playlist-import-plugin"
                        width: parent.width
                        visible: importModel.plugins.count > 0
                        enabled: !importModel.busy
                        model: importModel.plugins
                        textRole: "displayName"
                        currentIndex: importModel.selectedPluginIndex
                        Accessible.name: "导入插件"
                        onActivated: index => importModel.choosePlugin(index)
                    }

                    Label {
                        visible: importModel.plugins.count > 0
                        text: "歌单分享链接"
                        color: Theme.textSecondary
                        font.pixelSize: Theme.labelMedium
                        Accessible.ignored: true
                    }

                    TextArea {
                        objectName: "playlist-import-link"
                        width: parent.width
                        visible: importModel.plugins.count > 0
                        placeholderText: "粘贴歌单分享链接"
                        // The style's own hint colour is too faint on a card.
                        placeholderTextColor: Theme.placeholderText
                        wrapMode: TextEdit.Wrap
                        text: importModel.linkText
                        Accessible.name: "歌单分享链接"
                        onTextChanged: importModel.linkText = text
                    }

                    Item {
                        width: parent.width
                        height: fetchButton.implicitHeight
                        visible: importModel.plugins.count > 0

                        FilledButton {
                            id: fetchButton
                            objectName: "playlist-import-fetch"
                            anchors.right: parent.right
                            enabled: !importModel.busy
                            busy: importModel.busy
                            icon.source: Theme.icon("search")
                            text: importModel.busy ? "解析中" : "解析歌单"
                            onClicked: importModel.fetchLink()
                        }
                    }
                }
            }

            Rectangle {
                objectName: "playlist-import-error"
                width: parent.width
                visible: importModel.errorText.length > 0
                implicitHeight: errorLabel.implicitHeight + 32
                radius: Theme.cardRadius
                color: Theme.errorContainer

                Label {
                    id: errorLabel
                    objectName: "playlist-import-error-text"
                    x: 16
                    y: 16
                    width: parent.width - 32
                    text: importModel.errorText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.textOnErrorContainer
                    Accessible.name: text
                }
            }

            // The result.
            Rectangle {
                objectName: "playlist-import-result"
                width: parent.width
                visible: importModel.hasResult
                implicitHeight: result.implicitHeight + 32
                radius: Theme.cardRadius
                color: Theme.card

                Column {
                    id: result
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 8

                    HeadingText {
                        objectName: "playlist-import-result-name"
                        width: parent.width
                        text: importModel.resultName.length > 0 ? importModel.resultName : "未命名歌单"
                        wrapMode: Text.Wrap
                        color: Theme.text
                        font.pixelSize: Theme.titleMedium
                        font.weight: Font.Bold
                    }

                    Label {
                        objectName: "playlist-import-summary"
                        width: parent.width
                        text: "共 " + importModel.songsCount + " 首 · 已匹配 " + importModel.matchedCount + " 首"
                        color: Theme.textSecondary
                        Accessible.name: text
                    }

                    Row {
                        spacing: 0

                        Button {
                            objectName: "playlist-import-mode-create"
                            checkable: true
                            checked: !importModel.addToExisting
                            text: "创建新歌单"
                            Accessible.name: text
                            onClicked: importModel.addToExisting = false
                        }

                        Button {
                            objectName: "playlist-import-mode-add"
                            checkable: true
                            checked: importModel.addToExisting
                            text: "加入已有歌单"
                            Accessible.name: text
                            onClicked: importModel.addToExisting = true
                        }
                    }

                    TextField {
                        objectName: "playlist-import-name"
                        placeholderTextColor: Theme.placeholderText
                        width: parent.width
                        visible: !importModel.addToExisting
                        placeholderText: "新歌单名称"
                        text: importModel.playlistName
                        Accessible.name: "新歌单名称"
                        onTextEdited: importModel.playlistName = text
                    }

                    AppComboBox {
                        id: targetPicker
                        objectName: "playlist-import-target"
                        width: parent.width
                        visible: importModel.addToExisting
                        model: importModel.targets
                        textRole: "name"
                        currentIndex: importModel.targetIndex
                        displayText: currentIndex < 0 ? "目标歌单" : currentText
                        Accessible.name: "目标歌单"
                        onActivated: index => importModel.chooseTarget(index)
                    }

                    FilledButton {
                        objectName: "playlist-import-commit"
                        enabled: importModel.matchedCount > 0 && !importModel.committing
                        busy: importModel.committing
                        icon.source: Theme.icon("playlist-add")
                        text: importModel.committing ? "导入中" : "导入 " + importModel.matchedCount + " 首匹配歌曲"
                        onClicked: importModel.commit()
                    }

                    HeadingText {
                        text: "匹配预览"
                        color: Theme.text
                        font.weight: Font.Medium
                    }

                    Repeater {
                        model: importModel.songs

                        delegate: RowLayout {
                            id: songRow
                            required property int index
                            required property string title
                            required property string artist
                            required property bool matched

                            objectName: "playlist-import-song-" + index
                            width: result.width
                            spacing: 10
                            Accessible.role: Accessible.ListItem
                            Accessible.name: title + ", " + (artist.length > 0 ? artist : "未知艺术家") + ", "
                                             + (matched ? "已匹配" : "未匹配")

                            AppIcon {
                                name: songRow.matched ? "check-circle" : "remove-circle"
                                size: 20
                                color: songRow.matched ? Theme.primary : Theme.textSecondary
                            }

                            Column {
                                Layout.fillWidth: true

                                Label {
                                    width: parent.width
                                    text: songRow.title
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    color: Theme.text
                                    Accessible.ignored: true
                                }

                                Label {
                                    width: parent.width
                                    text: songRow.artist.length > 0 ? songRow.artist : "未知艺术家"
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    color: Theme.textSecondary
                                    font.pixelSize: Theme.bodyMedium
                                    Accessible.ignored: true
                                }
                            }

                            Label {
                                text: songRow.matched ? "已匹配" : "未匹配"
                                color: songRow.matched ? Theme.primary : Theme.textSecondary
                                Accessible.ignored: true
                            }
                        }
                    }

                    Label {
                        objectName: "playlist-import-preview-cut"
                        visible: importModel.previewCut
                        text: "仅显示前 20 首预览。"
                        color: Theme.textSecondary
                        Accessible.name: text
                    }
                }
            }
        }
    }
}
