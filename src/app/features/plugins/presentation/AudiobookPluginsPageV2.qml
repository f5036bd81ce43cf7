pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Velorune

// The audiobook plug-ins hub, the plug-in destination of audiobook mode:
// the server's audiobook plug-ins with their state, and the way to the
// download search, the output pages and sheet and batch scraping. The
// navigation shell frames it. This page's texts are Chinese only.
Page {
    id: page

    property var route: ({})
    property string initialQuery: ""

    objectName: "audiobook-plugins-page"
    title: "有声书插件"
    background: Rectangle { color: Theme.scaffold }

    AudiobookPluginsPageModel {
        id: hub
        onMessage: text => App.showMessage(text, 4000)
    }

    AudiobookLoading {
        anchors.fill: parent
        visible: hub.loading
    }

    AudiobookRetry {
        anchors.fill: parent
        visible: hub.failed
        onRetryRequested: hub.retry()
    }

    Flickable {
        id: flick
        objectName: "audiobook-plugins-list"
        anchors.fill: parent
        visible: !hub.loading && !hub.failed
        clip: true
        contentWidth: width
        contentHeight: column.implicitHeight + 32
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            x: 16
            y: 16
            width: flick.width - 32
            spacing: 12

            Rectangle {
                objectName: "audiobook-plugins-summary"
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
                            text: "有声书插件"
                            color: Theme.textOnPrimaryContainer
                            font.pixelSize: Theme.titleMedium
                            font.weight: Font.Bold
                        }

                        Label {
                            objectName: "audiobook-plugins-count"
                            text: hub.availableCount + " 个插件可用"
                            color: Theme.textOnPrimaryContainer
                            Accessible.name: text
                        }
                    }
                }
            }

            PluginActionCard {
                objectName: "audiobook-plugins-downloads"
                width: parent.width
                iconName: "download"
                text: "搜索下载"
                subtitle: "搜索有声书源并下载入库到个人书架"
                onClicked: hub.open("downloads")
            }

            PluginActionCard {
                objectName: "audiobook-plugins-local-output"
                width: parent.width
                iconName: "headphones"
                text: "本机音频直出"
                subtitle: hub.localOutputLine
                official: true
                onClicked: hub.open("local-output")
            }

            PluginActionCard {
                objectName: "audiobook-plugins-airplay"
                width: parent.width
                iconName: "airplay"
                text: "AirPlay 音箱"
                subtitle: hub.airPlayLine
                official: true
                onClicked: hub.open("airplay")
            }

            PluginActionCard {
                objectName: "audiobook-plugins-xiaoai"
                width: parent.width
                iconName: "speaker"
                text: "小爱音箱"
                subtitle: hub.xiaoAiLine
                official: true
                onClicked: hub.open("xiaoai")
            }

            PluginActionCard {
                objectName: "audiobook-plugins-cast"
                width: parent.width
                iconName: "cast"
                text: "音频投送"
                subtitle: "DLNA 局域网设备投送与无线播放"
                onClicked: hub.openCastSheet()
            }

            PluginActionCard {
                objectName: "audiobook-plugins-scrape"
                width: parent.width
                iconName: "auto_fix_high"
                text: "有声书刮削"
                subtitle: hub.scrapeLine
                enabled: hub.scrapeEnabled
                onClicked: hub.open("scrape")
            }

            HeadingText {
                topPadding: 8
                visible: hub.plugins.count > 0
                text: "已配置插件"
                color: Theme.text
                font.pixelSize: Theme.titleMedium
                font.weight: Font.Medium
            }

            Repeater {
                model: hub.plugins
                delegate: Rectangle {
                    id: plugin
                    required property int index
                    required property string pluginId
                    required property string name
                    required property bool enabled
                    required property string line

                    objectName: "audiobook-plugin-" + index
                    width: column.width
                    implicitHeight: 64
                    radius: Theme.cardRadius
                    color: Theme.card
                    Accessible.role: Accessible.ListItem
                    Accessible.name: name + " " + line

                    AppIcon {
                        id: state
                        x: 16
                        anchors.verticalCenter: parent.verticalCenter
                        name: plugin.enabled ? "check_circle" : "pause_circle"
                        size: 24
                        color: plugin.enabled ? Theme.primary : Theme.textSecondary
                    }

                    Column {
                        anchors.left: state.right
                        anchors.leftMargin: 12
                        anchors.right: test.visible ? test.left : parent.right
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2

                        Label {
                            width: parent.width
                            text: plugin.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.text
                            font.weight: Font.Medium
                            Accessible.ignored: true
                        }
                        Label {
                            width: parent.width
                            text: plugin.line
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.textSecondary
                            Accessible.ignored: true
                        }
                    }

                    ToolButton {
                        id: test
                        objectName: "audiobook-plugin-test-" + plugin.index
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        visible: hub.admin
                        icon.source: Theme.icon("network_check")
                        ToolTip.visible: hovered
                        ToolTip.delay: Theme.toolTipDelay
                        ToolTip.text: "测试连接"
                        // One per plug-in: the name says which one it tests.
                        Accessible.name: L10n.text["common.inContext"].arg(ToolTip.text).arg(plugin.name)
                        onClicked: hub.testPlugin(plugin.pluginId)
                    }
                }
            }
        }
    }
}
