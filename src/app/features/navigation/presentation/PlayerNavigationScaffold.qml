pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The navigation chrome around the primary pages: a top bar with the
// destinations (wide) or the brand (narrow) and the global actions, the
// pages, the mini player bar and, when narrow, a bottom navigation bar.
Item {
    id: root

    property string selectedDestination: ""
    // Rows: destination, destinationLabel, destinationIcon.
    property var destinations: null
    property bool desktopFrameProvided: false
    property bool compact: false
    property bool isAdmin: false
    property string location: ""
    default property alias pages: pageArea.data

    signal destinationSelected(string name)
    signal utilitySelected(string location)

    readonly property bool wide: desktopFrameProvided || width >= 960
    // No player chrome on the settings-like pages.
    readonly property bool playerChrome: !(location.startsWith("/settings") || location.startsWith("/about")
                                           || location.startsWith("/support"))


    function select(name) {
        if (name !== root.selectedDestination)
            root.destinationSelected(name)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The top bar.
        RowLayout {
            objectName: "navigation-top-bar"
            Layout.fillWidth: true
            Layout.preferredHeight: Theme.controlHeight + 16
            Layout.leftMargin: Theme.pageMargin
            Layout.rightMargin: Theme.pageMargin / 2
            spacing: 6

            Flow {
                visible: root.wide
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                spacing: 6

                Repeater {
                    model: root.wide ? root.destinations : null
                    delegate: AbstractButton {
                        id: chip
                        required property string destination
                        required property string destinationLabel
                        required property string destinationIcon
                        objectName: "navigation-chip-" + destination
                        readonly property bool selected: destination === root.selectedDestination
                        implicitHeight: 34
                        leftPadding: 14
                        rightPadding: 14
                        implicitWidth: implicitContentWidth + leftPadding + rightPadding
                        hoverEnabled: true
                        Accessible.name: destinationLabel
                        Accessible.role: Accessible.PageTab
                        Accessible.checkable: true
                        Accessible.checked: selected
                        onClicked: root.select(destination)

                        background: Rectangle {
                            radius: height / 2
                            color: chip.selected ? Theme.secondaryContainer : "transparent"
                            border.width: chip.selected ? 0 : 1
                            border.color: Theme.outline
                            Rectangle {
                                anchors.fill: parent
                                radius: parent.radius
                                color: Theme.text
                                opacity: chip.hovered && !chip.selected ? 0.06 : 0
                            }
                        }

                        contentItem: RowLayout {
                            spacing: 6
                            AppIcon {
                                name: chip.destinationIcon
                                size: 18
                                color: chip.selected ? Theme.textOnSecondaryContainer : Theme.textSecondary
                            }
                            Label {
                                text: chip.destinationLabel
                                color: chip.selected ? Theme.textOnSecondaryContainer : Theme.text
                                font.pixelSize: Theme.bodyMedium
                                font.weight: chip.selected ? Font.DemiBold : Font.Normal
                            }
                        }
                    }
                }
            }

            RowLayout {
                visible: !root.wide
                Layout.fillWidth: true
                spacing: 10
                Image {
                    source: "qrc:/Velorune/assets/branding/velorune-logo.png"
                    sourceSize.width: 56
                    sourceSize.height: 56
                    Layout.preferredWidth: 28
                    Layout.preferredHeight: 28
                    Accessible.ignored: true
                }
                Label {
                    Layout.fillWidth: true
                    text: "Velorune"
                    color: Theme.text
                    font.pixelSize: Theme.titleMedium
                    font.weight: Font.DemiBold
                }
            }

            ActionButton {
                objectName: "navigation-downloads"
                iconName: "download"
                tip: L10n.isChinese ? "下载管理" : "Download management"
                onClicked: root.utilitySelected("/downloads")
            }
            ActionButton {
                objectName: "navigation-management"
                visible: root.isAdmin
                iconName: "library"
                tip: L10n.isChinese ? "管理音乐库" : "Manage music library"
                onClicked: root.utilitySelected("/management")
            }
            ActionButton {
                objectName: "navigation-settings"
                iconName: "settings"
                tip: L10n.isChinese ? "服务器设置" : "Server settings"
                onClicked: root.utilitySelected("/settings")
            }
        }

        Item {
            id: pageArea
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
        }

        PlayerBar {
            Layout.fillWidth: true
            location: root.location
            visible: shown && root.playerChrome
        }

        // The bottom bar of narrow windows.
        Rectangle {
            objectName: "navigation-bottom-bar"
            visible: !root.wide
            Layout.fillWidth: true
            Layout.preferredHeight: visible ? (root.compact ? 60 : 72) : 0
            color: Theme.card

            RowLayout {
                anchors.fill: parent
                spacing: 0
                Repeater {
                    model: root.wide ? null : root.destinations
                    delegate: ToolButton {
                        required property string destination
                        required property string destinationLabel
                        required property string destinationIcon
                        objectName: "navigation-tab-" + destination
                        readonly property bool selected: destination === root.selectedDestination
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        display: root.compact ? AbstractButton.IconOnly : AbstractButton.TextUnderIcon
                        text: destinationLabel
                        icon.source: Theme.icon(destinationIcon)
                        icon.width: root.compact ? 20 : 24
                        icon.height: root.compact ? 20 : 24
                        icon.color: selected ? Theme.primary : Theme.textSecondary
                        font.pixelSize: Theme.labelMedium
                        Accessible.name: destinationLabel
                        Accessible.role: Accessible.PageTab
                        Accessible.checkable: true
                        Accessible.checked: selected
                        onClicked: root.select(destination)
                    }
                }
            }
        }
    }

    component ActionButton: ToolButton {
        property string iconName: ""
        property string tip: ""
        icon.source: Theme.icon(iconName)
        icon.color: Theme.text
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelay
        ToolTip.text: tip
        Accessible.name: tip
    }
}
