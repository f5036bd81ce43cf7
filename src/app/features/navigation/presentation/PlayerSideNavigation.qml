pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The side rail of wide windows: the brand, the destinations, and at the
// bottom the utility pages (downloads, library management for
// administrators, server settings). Compact, it shows icons only, with
// their labels as tooltips.
Rectangle {
    id: root

    // "" marks none (the full-screen players).
    property string selectedDestination: ""
    property bool compact: false
    // What the placer handles itself; without it the rail pushes utility
    // pages on its own, and the brand has no collapse or expand.
    property bool hasUtilityHandler: false
    property bool hasModeSwitch: false
    property bool hasCollapse: false
    property bool hasExpand: false

    signal destinationSelected(string name)
    signal utilityRouteSelected(string route)
    signal modeSwitchRequested()
    signal collapseRequested()
    signal expandRequested()

    objectName: "player-side-navigation"
    implicitWidth: compact ? 78 : 236
    color: Theme.scaffold

    function selectRoute(route) {
        if (hasUtilityHandler)
            utilityRouteSelected(route)
        else
            chrome.pushRoute(route)
    }

    NavigationChromeModel {
        id: chrome
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: root.compact ? 8 : 12
        anchors.rightMargin: root.compact ? 8 : 12
        anchors.topMargin: 18
        anchors.bottomMargin: 16
        spacing: 0

        Item {
            objectName: "player-navigation-header"
            Layout.fillWidth: true
            Layout.preferredHeight: 40

            NavigationBrand {
                objectName: "player-navigation-brand"
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: root.compact ? undefined : parent.left
                anchors.leftMargin: 4
                anchors.horizontalCenter: root.compact ? parent.horizontalCenter : undefined
                width: root.compact ? 40 : parent.width - 4
                compact: root.compact
                hasModeSwitch: root.hasModeSwitch
                hasTapAction: root.compact ? (root.hasCollapse || root.hasExpand) : root.hasCollapse
                label: root.hasCollapse ? "收起导航栏" : (root.compact && root.hasExpand ? "展开导航栏" : "")
                onTapped: {
                    if (root.hasCollapse)
                        root.collapseRequested()
                    else
                        root.expandRequested()
                }
                onModeSwitchRequested: root.modeSwitchRequested()
            }
        }

        Item { Layout.preferredHeight: 34 }

        // In a column, so that the layout itself loses no child when the
        // destinations change with the player mode (Qt 6.4 could keep a
        // freed one and crash on the next resize).
        Column {
            id: destinationColumn
            Layout.fillWidth: true
            spacing: 6

            Repeater {
                model: chrome.destinations
                delegate: RailItem {
                    required property string destination
                    required property string destinationLabel
                    required property string destinationIcon
                    required property string destinationSelectedIcon
                    objectName: "player-navigation-" + destination
                    width: destinationColumn.width
                    label: destinationLabel
                    iconName: selected ? destinationSelectedIcon : destinationIcon
                    selected: destination === root.selectedDestination
                    onClicked: root.destinationSelected(destination)
                }
            }
        }

        Item { Layout.preferredHeight: 6 }

        Item { Layout.fillHeight: true }

        RailUtilityItem {
            objectName: "player-navigation-downloads"
            Layout.fillWidth: true
            label: L10n.text["navigation.downloads"]
            iconName: "download"
            onClicked: root.selectRoute("/downloads")
        }
        // Built for administrators only: a hidden entry stays in the
        // accessibility tree. In a column, so that the layout itself loses
        // no child (Qt 6.4 could keep a freed one).
        Column {
            id: adminEntries
            // Empty, it takes no spacing either.
            visible: chrome.isAdmin
            Layout.fillWidth: true
            Layout.topMargin: 6
            Repeater {
                model: chrome.isAdmin ? 1 : 0
                delegate: RailUtilityItem {
                    objectName: "player-navigation-management"
                    width: adminEntries.width
                    label: L10n.text["navigation.manageLibrary"]
                    iconName: "library_music"
                    onClicked: root.selectRoute("/management")
                }
            }
        }
        RailUtilityItem {
            objectName: "player-navigation-settings"
            Layout.fillWidth: true
            Layout.topMargin: 6
            label: L10n.text["navigation.serverSettings"]
            iconName: "settings"
            onClicked: root.selectRoute("/settings")
        }

        Label {
            objectName: "player-navigation-caption"
            visible: !root.compact
            Layout.fillWidth: true
            Layout.topMargin: 14
            Layout.leftMargin: 14
            text: chrome.brandName
            color: Theme.textSecondary
            font.pixelSize: Theme.labelMedium
            font.letterSpacing: 0.6
            elide: Text.ElideRight
            Accessible.ignored: true
        }
    }

    component RailItem: ItemDelegate {
        id: item
        property string label: ""
        property string iconName: ""
        property bool selected: false

        // Fixed, as RailUtilityItem's: the padding reads the width.
        implicitWidth: 46
        implicitHeight: 46
        leftPadding: root.compact ? (width - 22) / 2 : 14
        rightPadding: root.compact ? 0 : 8
        hoverEnabled: true
        // A row takes no focus by default: each destination is a Tab stop.
        focusPolicy: Qt.StrongFocus
        Accessible.name: label
        Accessible.role: Accessible.PageTab
        Accessible.selectable: true
        Accessible.selected: selected
        ToolTip.visible: root.compact && hovered
        ToolTip.delay: Theme.toolTipDelay
        ToolTip.text: label

        background: Rectangle {
            radius: 14
            color: item.selected ? Theme.secondaryContainer
                                 : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b,
                                           item.pressed ? 0.1 : item.hovered ? 0.05 : 0)
        }

        contentItem: Row {
            spacing: 14
            AppIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: item.iconName
                size: 22
                color: item.selected ? Theme.textOnSecondaryContainer : Theme.textSecondary
            }
            Label {
                visible: !root.compact
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 22 - 14
                text: item.label
                elide: Text.ElideRight
                maximumLineCount: 1
                color: item.selected ? Theme.textOnSecondaryContainer : Theme.text
                font.pixelSize: Theme.bodyMedium
                font.weight: item.selected ? Font.Bold : Font.Medium
            }
        }

        FocusFrame {
            anchors.margins: 0
            radius: 14
            visible: item.visualFocus
        }
    }

    component RailUtilityItem: ItemDelegate {
        id: utility
        property string label: ""
        property string iconName: ""

        // Fixed: the column gives the width, and the compact padding below
        // reads it, so an implicit width from the padding would loop.
        implicitWidth: 40
        implicitHeight: 40
        leftPadding: root.compact ? (width - 20) / 2 : 15
        rightPadding: root.compact ? 0 : 4
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        Accessible.name: label
        Accessible.role: Accessible.Button
        ToolTip.visible: root.compact && hovered
        ToolTip.delay: Theme.toolTipDelay
        ToolTip.text: label

        background: Rectangle {
            radius: 12
            color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b,
                           utility.pressed ? 0.1 : utility.hovered ? 0.05 : 0)
        }

        contentItem: Row {
            spacing: 13
            AppIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: utility.iconName
                size: 20
                color: Theme.textSecondary
            }
            Label {
                visible: !root.compact
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 20 - 13
                text: utility.label
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.textSecondary
                font.pixelSize: Theme.labelMedium + 1
            }
        }

        FocusFrame {
            anchors.margins: 0
            radius: 12
            visible: utility.visualFocus
        }
    }
}
