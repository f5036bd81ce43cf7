pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The desktop frame: a side rail with the brand, the destinations and the
// utility pages, a divider, then the content. Collapsed (on the players) it
// leaves only the content with a floating button that brings the rail back.
Item {
    id: root

    property bool frameShown: true
    property string selectedDestination: ""
    // Rows: destination, destinationLabel, destinationIcon.
    property var destinations: null
    property bool compact: false
    property bool isPlayerRoute: false
    property bool collapsed: false
    property string playerMode: "music"
    default property alias content: contentArea.data

    signal destinationSelected(string name)
    signal utilitySelected(string location)
    signal modeSwitchRequested()
    signal collapseRequested()
    signal expandRequested()

    readonly property bool railShown: frameShown && !collapsed
    readonly property int railWidth: compact ? 76 : 248


    Rectangle {
        id: rail
        objectName: "desktop-rail"
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        width: root.railShown ? root.railWidth : 0
        visible: root.railShown
        color: Theme.card

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 12
            spacing: 4

            // The brand; on the players it folds the rail away.
            ItemDelegate {
                objectName: "desktop-rail-brand"
                Layout.fillWidth: true
                Layout.bottomMargin: 12
                enabled: root.isPlayerRoute
                ToolTip.visible: root.isPlayerRoute && hovered
                ToolTip.delay: Theme.toolTipDelay
                ToolTip.text: "收起导航栏"
                Accessible.name: root.isPlayerRoute ? "收起导航栏" : "Velorune"
                onClicked: root.collapseRequested()
                contentItem: RowLayout {
                    spacing: 10
                    Image {
                        source: "qrc:/Velorune/assets/branding/velorune-logo.png"
                        sourceSize.width: 64
                        sourceSize.height: 64
                        Layout.preferredWidth: 32
                        Layout.preferredHeight: 32
                        Accessible.ignored: true
                    }
                    Label {
                        visible: !root.compact
                        Layout.fillWidth: true
                        text: "Velorune"
                        color: Theme.text
                        font.pixelSize: Theme.titleMedium
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                    }
                }
            }

            Repeater {
                model: root.destinations
                delegate: RailEntry {
                    required property string destination
                    required property string destinationLabel
                    required property string destinationIcon
                    objectName: "desktop-rail-" + destination
                    Layout.fillWidth: true
                    label: destinationLabel
                    iconName: destinationIcon
                    selected: destination === root.selectedDestination
                    compact: root.compact
                    onClicked: root.destinationSelected(destination)
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                height: 1
                color: Theme.outline
                opacity: 0.4
            }

            RailEntry {
                objectName: "desktop-rail-collections"
                Layout.fillWidth: true
                label: L10n.isChinese ? "收藏与歌单" : "Collections"
                iconName: "favorite"
                compact: root.compact
                onClicked: root.utilitySelected("/collections")
            }
            RailEntry {
                objectName: "desktop-rail-downloads"
                Layout.fillWidth: true
                label: L10n.isChinese ? "下载管理" : "Downloads"
                iconName: "download"
                compact: root.compact
                onClicked: root.utilitySelected("/downloads")
            }
            RailEntry {
                objectName: "desktop-rail-settings"
                Layout.fillWidth: true
                label: L10n.isChinese ? "服务器设置" : "Server settings"
                iconName: "settings"
                compact: root.compact
                onClicked: root.utilitySelected("/settings")
            }

            Item { Layout.fillHeight: true }

            RailEntry {
                objectName: "desktop-rail-mode-switch"
                Layout.fillWidth: true
                visible: root.isPlayerRoute
                label: root.playerMode === "audiobook" ? "切换到音乐" : "切换到听书"
                iconName: "swap"
                compact: root.compact
                onClicked: root.modeSwitchRequested()
            }
        }
    }

    Rectangle {
        id: divider
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: rail.right
        width: root.railShown ? 1 : 0
        visible: root.railShown
        color: Theme.outline
        opacity: 0.3
    }

    Item {
        id: contentArea
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: divider.right
        anchors.right: parent.right
    }

    RoundButton {
        objectName: "desktop-rail-expand"
        visible: root.frameShown && root.collapsed
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 12
        z: 2
        icon.source: "qrc:/Velorune/assets/branding/velorune-logo.png"
        icon.color: "transparent"
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelay
        ToolTip.text: "展开导航栏"
        Accessible.name: "展开导航栏"
        onClicked: root.expandRequested()
    }

    component RailEntry: ItemDelegate {
        id: entry
        property string label: ""
        property string iconName: ""
        property bool selected: false
        property bool compact: false

        height: Theme.controlHeight
        highlighted: selected
        Accessible.name: label
        Accessible.role: Accessible.PageTab
        Accessible.checkable: true
        Accessible.checked: selected
        ToolTip.visible: compact && hovered
        ToolTip.delay: Theme.toolTipDelay
        ToolTip.text: label

        background: Item {
            Rectangle {
                anchors.fill: parent
                radius: height / 2
                visible: entry.selected
                color: Theme.secondaryContainer
            }
            Rectangle {
                anchors.fill: parent
                radius: height / 2
                visible: !entry.selected && entry.hovered
                color: Theme.text
                opacity: 0.06
            }
        }

        contentItem: RowLayout {
            spacing: 12
            AppIcon {
                Layout.leftMargin: entry.compact ? 0 : 4
                Layout.alignment: entry.compact ? Qt.AlignHCenter : Qt.AlignLeft
                name: entry.iconName
                size: 20
                color: entry.selected ? Theme.textOnSecondaryContainer : Theme.textSecondary
            }
            Label {
                visible: !entry.compact
                Layout.fillWidth: true
                text: entry.label
                elide: Text.ElideRight
                color: entry.selected ? Theme.textOnSecondaryContainer : Theme.text
                font.pixelSize: Theme.bodyMedium
                font.weight: entry.selected ? Font.DemiBold : Font.Normal
            }
        }
    }
}
