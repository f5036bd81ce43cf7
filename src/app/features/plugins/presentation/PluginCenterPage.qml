pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Velorune

// The plug-in centre: how many plug-ins the server and the outputs offer,
// and one card per plug-in or output leading to its page. The navigation
// shell frames it. This page's texts are Chinese only.
Page {
    id: page

    property var route: ({})
    property string initialQuery: ""

    objectName: "plugin-center-page"
    title: "插件中心"
    background: Rectangle { color: Theme.scaffold }

    PluginCenterPageModel {
        id: center
    }

    Shortcut {
        sequence: "F5"
        onActivated: center.refresh()
    }

    Flickable {
        id: flick
        objectName: "plugin-center-list"
        anchors.fill: parent
        clip: true
        contentWidth: width
        // Always scrollable, so the page can be pulled to refresh.
        contentHeight: Math.max(height + 1, column.implicitHeight + 32)
        boundsBehavior: Flickable.DragAndOvershootBounds
        ScrollBar.vertical: ScrollBar {}

        onDragEnded: {
            if (verticalOvershoot < -72)
                center.refresh()
        }

        Column {
            id: column
            x: 16
            y: 16
            width: flick.width - 32
            spacing: 12

            Rectangle {
                objectName: "plugin-center-summary"
                width: parent.width
                implicitHeight: 80
                radius: Theme.cardRadius
                color: Theme.primaryContainer

                Row {
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 12

                    AppIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "extension"
                        size: 36
                        color: Theme.textOnPrimaryContainer
                    }

                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2

                        HeadingText {
                            text: "音乐插件"
                            color: Theme.textOnPrimaryContainer
                            font.pixelSize: Theme.titleMedium
                            font.weight: Font.Bold
                        }

                        Label {
                            objectName: "plugin-center-count"
                            text: center.summaryText
                            color: Theme.textOnPrimaryContainer
                            Accessible.name: text
                        }
                    }
                }
            }

            AppBusyIndicator {
                objectName: "plugin-center-loading"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: center.loading
                running: visible
                Accessible.name: "正在检测插件"
            }

            Column {
                width: parent.width
                spacing: 12
                visible: !center.loading

                PluginActionCard {
                    objectName: "plugin-card-downloads"
                    width: parent.width
                    iconName: "cloud_download"
                    text: "搜索下载"
                    subtitle: center.downloadSubtitle
                    enabled: center.downloadSourceCount > 0
                    onClicked: center.open("downloads")
                }

                PluginActionCard {
                    objectName: "plugin-card-playlists"
                    width: parent.width
                    iconName: "playlist_add_check"
                    text: "导入歌单"
                    subtitle: center.importSubtitle
                    onClicked: center.open("playlists")
                }

                PluginActionCard {
                    objectName: "plugin-card-local-output"
                    width: parent.width
                    iconName: "headphones"
                    text: "本机音频直出"
                    subtitle: center.localOutputSubtitle
                    official: true
                    enabled: center.localOutputOnline
                    onClicked: center.open("local-output")
                }

                PluginActionCard {
                    objectName: "plugin-card-airplay"
                    width: parent.width
                    iconName: "apple"
                    text: "AirPlay 音箱"
                    subtitle: center.airPlaySubtitle
                    official: true
                    onClicked: center.open("airplay")
                }

                PluginActionCard {
                    objectName: "plugin-card-xiaoai"
                    width: parent.width
                    iconName: "speaker"
                    text: "小爱音箱"
                    subtitle: center.xiaoAiSubtitle
                    official: true
                    onClicked: center.open("xiaoai")
                }

                PluginActionCard {
                    objectName: "plugin-card-deduplicate"
                    width: parent.width
                    iconName: "cleaning_services"
                    text: "查重去重"
                    subtitle: "查找并清理曲库重复歌曲"
                    onClicked: center.open("deduplicate")
                }

                Rectangle {
                    objectName: "plugin-center-failure"
                    width: parent.width
                    visible: center.hasFailure
                    implicitHeight: visible ? failure.implicitHeight + 24 : 0
                    radius: Theme.cardRadius
                    color: Theme.errorContainer

                    Column {
                        id: failure
                        x: 16
                        y: 12
                        width: parent.width - 32
                        spacing: 2

                        Label {
                            text: "部分插件状态读取失败"
                            color: Theme.textOnErrorContainer
                            font.weight: Font.Medium
                            Accessible.name: text
                        }

                        Label {
                            width: parent.width
                            text: "请检查服务器连接后重试"
                            wrapMode: Text.Wrap
                            color: Theme.textOnErrorContainer
                            Accessible.name: text
                        }
                    }
                }
            }
        }
    }
}
