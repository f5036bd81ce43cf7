pragma ComponentBehavior: Bound

import QtQuick
import Velorune

// The desktop frame: the side rail, a divider, then the content. Collapsed
// (on the full-screen players) the rail is hidden; a floating brand brings
// it back. With `frameShown` false the content alone fills the
// frame, so a placer can drop the frame on narrow windows without building
// its content again.
Item {
    id: root

    property bool frameShown: true
    // "" marks none.
    property string selectedDestination: ""
    property bool compact: false
    // Which of the optional actions the placer handles.
    property bool hasUtilityHandler: false
    property bool hasModeSwitch: false
    property bool hasCollapse: false
    property bool hasExpand: false
    property bool collapsed: false
    default property alias content: contentArea.data

    signal destinationSelected(string name)
    signal utilityRouteSelected(string route)
    signal modeSwitchRequested()
    signal collapseRequested()
    signal expandRequested()

    readonly property bool railShown: frameShown && !collapsed

    objectName: "player-desktop-navigation-scaffold"

    // Made only while shown: a hidden rail would stay in the accessibility
    // tree, a second copy of every destination for a screen reader.
    Item {
        id: rail
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        width: childrenRect.width

        Repeater {
            model: root.railShown ? 1 : 0
            delegate: PlayerSideNavigation {
                height: rail.height
                selectedDestination: root.selectedDestination
                compact: root.compact
                hasUtilityHandler: root.hasUtilityHandler
                hasModeSwitch: root.hasModeSwitch
                hasCollapse: root.hasCollapse
                hasExpand: root.hasExpand
                onDestinationSelected: name => root.destinationSelected(name)
                onUtilityRouteSelected: route => root.utilityRouteSelected(route)
                onModeSwitchRequested: root.modeSwitchRequested()
                onCollapseRequested: root.collapseRequested()
                onExpandRequested: root.expandRequested()
            }
        }
    }

    Rectangle {
        id: divider
        objectName: "player-navigation-divider"
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: rail.right
        width: root.railShown ? 1 : 0
        visible: root.railShown
        color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, 0.35)
    }

    Item {
        id: contentArea
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: divider.right
        anchors.right: parent.right
    }

    Repeater {
        model: root.frameShown && root.collapsed ? 1 : 0
        delegate: NavigationBrand {
            objectName: "player-navigation-brand-overlay"
            x: 10
            y: 18
            z: 2
            compact: true
            hasTapAction: true
            label: "展开导航栏"
            onTapped: root.expandRequested()
        }
    }
}
