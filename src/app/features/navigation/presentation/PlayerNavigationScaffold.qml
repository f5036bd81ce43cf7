pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The navigation chrome around the primary pages. Wide (960 and more, or
// inside the shell's desktop frame): a top bar with the destinations as
// chips and the global actions, the pages, the mini player bar; without a
// frame around it, it draws the desktop frame itself. Narrow: the brand in
// the top bar and either the floating glass capsule with the mini player
// disc, or the mini player bar above a classic bottom bar.
Item {
    id: root

    property string selectedDestination: ""
    // The shell already draws the desktop frame around this scaffold.
    property bool desktopFrameProvided: false
    default property alias pages: pageArea.data

    readonly property string location: App.router ? App.router.location : ""
    readonly property bool wide: desktopFrameProvided || width >= 960
    // No bar or disc on the settings-like pages.
    readonly property bool playerChrome: PlayerFormat.showsPlayerChrome(location)
    readonly property bool glass: !wide && chrome.glassNavigation
    // Each mode has its own bar.
    readonly property bool musicBar: playerChrome && chrome.playerMode === "music"
    readonly property bool audiobookBar: playerChrome && chrome.playerMode === "audiobook"
    readonly property real bottomInset: 0

    function select(name) {
        chrome.selectDestination(name, root.selectedDestination)
    }

    NavigationChromeModel {
        id: chrome
    }

    PlayerDesktopNavigationScaffold {
        anchors.fill: parent
        frameShown: root.wide && !root.desktopFrameProvided
        selectedDestination: root.selectedDestination
        compact: chrome.compactMode
        onDestinationSelected: name => root.select(name)

        Item {
            anchors.fill: parent

            ColumnLayout {
                id: column
                anchors.fill: parent
                spacing: 0

                // The top bar.
                RowLayout {
                    objectName: "navigation-top-bar"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 60
                    Layout.leftMargin: root.wide ? Theme.pageMargin : 16
                    Layout.rightMargin: root.wide ? Theme.pageMargin - 8 : 8
                    spacing: 4

                    Flow {
                        visible: root.wide
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignVCenter
                        spacing: 6

                        Repeater {
                            model: root.wide ? chrome.destinations : null
                            delegate: AbstractButton {
                                id: chip
                                required property string destination
                                required property string destinationLabel
                                required property string destinationIcon
                                required property string destinationSelectedIcon
                                readonly property bool selected: destination === root.selectedDestination

                                objectName: "navigation-chip-" + destination
                                implicitHeight: 36
                                leftPadding: 14
                                rightPadding: 16
                                implicitWidth: implicitContentWidth + leftPadding + rightPadding
                                hoverEnabled: true
                                Accessible.name: destinationLabel
                                Accessible.role: Accessible.PageTab
                                Accessible.selectable: true
                                Accessible.selected: selected
                                onClicked: root.select(destination)

                                background: Rectangle {
                                    radius: 12
                                    color: chip.selected ? Theme.secondaryContainer
                                                         : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b,
                                                                   chip.pressed ? 0.1 : chip.hovered ? 0.05 : 0)
                                    border.width: chip.selected ? 0 : 1
                                    border.color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, 0.45)
                                }

                                contentItem: Row {
                                    spacing: 8
                                    AppIcon {
                                        anchors.verticalCenter: parent.verticalCenter
                                        name: chip.selected ? chip.destinationSelectedIcon : chip.destinationIcon
                                        size: 18
                                        color: chip.selected ? Theme.textOnSecondaryContainer : Theme.textSecondary
                                    }
                                    Label {
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: chip.destinationLabel
                                        color: chip.selected ? Theme.textOnSecondaryContainer : Theme.text
                                        font.pixelSize: Theme.bodyMedium
                                        font.weight: chip.selected ? Font.Bold : Font.Medium
                                    }
                                }
                            }
                        }
                    }

                    // Built only where shown: a hidden control stays in the
                    // accessibility tree. In a row, like the management
                    // button below.
                    Row {
                        visible: !root.wide
                        Layout.alignment: Qt.AlignVCenter
                        Repeater {
                            model: root.wide ? 0 : 1
                            delegate: CompactNavigationBrand {}
                        }
                    }
                    Item {
                        visible: !root.wide
                        Layout.fillWidth: true
                    }

                    ActionButton {
                        objectName: "navigation-downloads"
                        iconName: "download"
                        tip: L10n.text["navigation.downloads"]
                        onClicked: chrome.pushRoute("/downloads")
                    }
                    // A row holds the made-and-dropped button: the layout
                    // itself loses no child (Qt 6.4 could keep a freed one).
                    Row {
                        visible: chrome.isAdmin
                        Layout.alignment: Qt.AlignVCenter
                        Repeater {
                            model: chrome.isAdmin ? 1 : 0
                            delegate: ActionButton {
                                objectName: "navigation-management"
                                iconName: "library_music"
                                tip: L10n.text["navigation.manageLibrary"]
                                onClicked: chrome.pushRoute("/management")
                            }
                        }
                    }
                    ActionButton {
                        objectName: "navigation-settings"
                        iconName: "settings"
                        tip: L10n.text["navigation.serverSettings"]
                        onClicked: chrome.pushRoute("/settings")
                    }
                }

                Item {
                    id: pageArea
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    // The floating glass keeps its own room below the pages.
                    Layout.bottomMargin: root.glass ? glassBar.implicitHeight : 0
                    clip: true
                }

                PlayerBar {
                    objectName: "navigation-player-bar"
                    Layout.fillWidth: true
                    Layout.preferredHeight: visible ? implicitHeight : 0
                    visible: shown && root.musicBar && !root.glass
                }

                // Made only in audiobook mode, by its address: music mode never loads it.
                Loader {
                    objectName: "navigation-audiobook-bar"
                    Layout.fillWidth: true
                    // An unloaded Loader keeps its last item's implicit height.
                    Layout.preferredHeight: active ? implicitHeight : 0
                    active: root.audiobookBar && !root.glass
                    source: active ? App.pageUrl("AudiobookPlayerBar") : ""
                }

                // The classic bottom bar of narrow windows.
                Rectangle {
                    id: bottomBar
                    objectName: "navigation-bottom-bar"
                    visible: !root.wide && !root.glass
                    Layout.fillWidth: true
                    Layout.preferredHeight: visible ? (chrome.compactUi ? 60 : 80) : 0
                    color: Theme.card

                    Rectangle {
                        anchors.top: parent.top
                        width: parent.width
                        height: 1
                        color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, 0.25)
                    }

                    // A row, not a layout: the tabs come and go with the
                    // window's width and the player mode, and Qt 6.4's layouts
                    // could keep a freed one.
                    Row {
                        id: tabRow
                        anchors.fill: parent
                        spacing: 0
                        Repeater {
                            id: tabs
                            model: bottomBar.visible ? chrome.destinations : null
                            delegate: AbstractButton {
                                id: tab
                                required property string destination
                                required property string destinationLabel
                                required property string destinationIcon
                                required property string destinationSelectedIcon
                                readonly property bool selected: destination === root.selectedDestination

                                objectName: "navigation-tab-" + destination
                                width: tabRow.width / Math.max(1, tabs.count)
                                height: tabRow.height
                                hoverEnabled: true
                                Accessible.name: destinationLabel
                                Accessible.role: Accessible.PageTab
                                Accessible.selectable: true
                                Accessible.selected: selected
                                onClicked: root.select(destination)

                                background: null
                                contentItem: Item {
                                    Column {
                                        anchors.centerIn: parent
                                        spacing: 4
                                        Rectangle {
                                            anchors.horizontalCenter: parent.horizontalCenter
                                            width: 60
                                            height: chrome.compactUi ? 28 : 32
                                            radius: height / 2
                                            color: tab.selected ? Theme.secondaryContainer
                                                                : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b,
                                                                          tab.hovered ? 0.05 : 0)
                                            AppIcon {
                                                objectName: "navigation-tab-icon"
                                                anchors.centerIn: parent
                                                name: tab.selected ? tab.destinationSelectedIcon : tab.destinationIcon
                                                size: chrome.compactUi ? 20 : 24
                                                color: tab.selected ? Theme.textOnSecondaryContainer : Theme.textSecondary
                                            }
                                        }
                                        Label {
                                            objectName: "navigation-tab-label"
                                            visible: !chrome.compactMode
                                            anchors.horizontalCenter: parent.horizontalCenter
                                            width: Math.min(implicitWidth, tab.width - 4)
                                            horizontalAlignment: Text.AlignHCenter
                                            elide: Text.ElideRight
                                            text: tab.destinationLabel
                                            color: tab.selected ? Theme.text : Theme.textSecondary
                                            font.pixelSize: Theme.labelMedium
                                            font.weight: tab.selected ? Font.Bold : Font.Medium
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }

            // Made only while the glass shows: its blurs, masks and shadow are
            // offscreen layers, which a window that never shows it should not keep.
            Loader {
                id: glassBar
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                active: root.glass
                source: active ? App.pageUrl("GlassBottomNavigation") : ""
            }
            Binding { target: glassBar.item; property: "destinations"; value: chrome.destinations }
            Binding { target: glassBar.item; property: "selectedDestination"; value: root.selectedDestination }
            Binding { target: glassBar.item; property: "bottomInset"; value: root.bottomInset }
            Binding { target: glassBar.item; property: "withDisc"; value: root.playerChrome }
            Binding { target: glassBar.item; property: "backdrop"; value: column }
            Connections {
                target: glassBar.item
                ignoreUnknownSignals: true
                function onDestinationSelected(name: string) { root.select(name) }
            }
        }
    }

    component ActionButton: ToolButton {
        id: action
        property string iconName: ""
        property string tip: ""
        implicitWidth: 42
        implicitHeight: 42
        padding: 0
        Accessible.name: tip
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelay
        ToolTip.text: tip
        contentItem: Item {
            AppIcon {
                anchors.centerIn: parent
                name: action.iconName
                size: 22
                color: Theme.textSecondary
            }
        }
    }
}
