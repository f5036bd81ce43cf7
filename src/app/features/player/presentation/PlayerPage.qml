import QtQuick
import Velorune

// The full music player ("/player"). At 960 and more of the width it is
// given it shows the desktop layout, framed by its own rail unless a frame
// around it already draws one; narrower, the mobile layout. Both stand on
// the backdrop of the playing track's artwork. Space plays and pauses,
// Escape leaves.
Item {
    id: page

    property var route: ({})
    // The desktop queue column and the page's own rail; both start shown.
    property bool showQueue: true
    property bool navigationCollapsed: false

    readonly property bool desktop: width >= 960
    readonly property Item focusedItem: Window.activeFocusItem
    // A page taken off the stack can live on a while outside the window:
    // its shortcuts must not act there.
    readonly property bool onScreen: visible && Window.window !== null
    readonly property bool frameAround: PlayerDesktopNavigationScope.found
    readonly property bool railCollapsed: frameAround ? PlayerDesktopNavigationScope.collapsed : navigationCollapsed

    objectName: "player-page"
    clip: true

    PlayerPageModel {
        id: player
    }

    PlaybackControlsModel {
        id: transport
    }

    // Not while a button has the focus: Space presses that button.
    Shortcut {
        sequence: "Space"
        enabled: page.onScreen && transport.hasTrack && !PlayerFormat.isButton(page.focusedItem)
        onActivated: transport.togglePlayback()
    }

    // Escape leaves the page (a sheet open over it takes Escape first). A
    // tooltip shown claims Escape too, which makes it ambiguous.
    Shortcut {
        sequence: "Escape"
        enabled: page.onScreen
        onActivated: page.leave()
        onActivatedAmbiguously: page.leave()
    }

    Keys.onBackPressed: event => {
        page.leave()
        event.accepted = true
    }

    // The focus on the rail of the frame around the page (whose brand
    // collapses the rail here and switches the mode, or does nothing, on
    // the page below) comes into the page first: the page shown again then
    // gives it back to what had it before the player opened.
    function leave() {
        let inside = false
        for (let up = page.Window.activeFocusItem; up && !inside; up = up.parent)
            inside = up === page
        if (!inside && page.Window.activeFocusItem && page.Window.activeFocusItem !== page.Window.contentItem)
            page.forceActiveFocus(Qt.OtherFocusReason)
        player.closeToLibrary()
    }

    PlayerDesktopNavigationScaffold {
        anchors.fill: parent
        frameShown: page.desktop && !page.frameAround
        compact: page.navigationCollapsed
        collapsed: page.navigationCollapsed
        hasUtilityHandler: true
        hasModeSwitch: true
        hasCollapse: true
        hasExpand: true
        onDestinationSelected: name => player.openDestination(name)
        onUtilityRouteSelected: route => player.openUtility(route)
        onModeSwitchRequested: player.switchMode()
        onCollapseRequested: page.navigationCollapsed = !page.navigationCollapsed
        onExpandRequested: page.navigationCollapsed = !page.navigationCollapsed

        Item {
            anchors.fill: parent

            PlayerImmersiveBackdrop {
                anchors.fill: parent
                artworkUrl: player.artworkUrl
                identity: player.trackId
            }

            Loader {
                id: layoutLoader
                anchors.fill: parent
                sourceComponent: page.desktop ? desktopLayout : mobileLayout
            }

            // The layout reads and flips the page's own flags.
            Binding {
                target: layoutLoader.item
                property: "host"
                value: page
                when: layoutLoader.item !== null
            }
        }
    }

    Component {
        id: desktopLayout
        PlayerDesktopLayout {}
    }

    Component {
        id: mobileLayout
        PlayerMobileLayout {}
    }

    // The output device sheet, loaded when the page is: the output button
    // and the queue panel open it.
    Loader {
        objectName: "player-cast-sheet-host"
        anchors.fill: parent
        z: 10
        source: App.pageUrl("CastDeviceSheet")
    }
}
