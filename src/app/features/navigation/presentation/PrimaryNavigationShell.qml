import QtQuick
import QtQuick.Layouts
import Velorune

// Every signed-in page lives in here: the kept-alive primary pages under
// the navigation scaffold, detail pages over them, and on wide windows the
// desktop frame with its side rail around primary pages and the players.
RootBackExitGuard {
    id: root

    property var router: App.router
    readonly property string location: router ? router.location : ""

    readonly property alias model: shellModel
    readonly property bool wideWindow: width >= 960
    readonly property bool desktop: wideWindow && (!shellModel.detail || shellModel.playerRoute)

    NavigationShellModel {
        id: shellModel
        location: root.location
    }

    PlayerDesktopNavigationScaffold {
        id: frame
        anchors.fill: parent
        frameShown: root.desktop
        selectedDestination: shellModel.playerRoute ? "" : shellModel.destination
        compact: shellModel.compactMode
        hasUtilityHandler: true
        hasModeSwitch: shellModel.playerRoute
        hasCollapse: shellModel.playerRoute
        hasExpand: shellModel.playerRoute
        collapsed: shellModel.playerRoute && shellModel.collapsed
        onDestinationSelected: name => shellModel.selectDestination(name)
        onUtilityRouteSelected: route => shellModel.openUtility(route)
        onModeSwitchRequested: shellModel.switchPlayerMode()
        onCollapseRequested: shellModel.collapsed = true
        onExpandRequested: shellModel.toggleCollapsed()

        // Tells the full-screen players that this frame draws their rail.
        PlayerDesktopNavigationScope {
            id: content
            anchors.fill: parent
            active: root.desktop && shellModel.playerRoute
            collapsed: shellModel.collapsed

            // Layer 1: the primary pages, kept alive (offstage on a detail page).
            PlayerNavigationScaffold {
                id: primaryLayer
                objectName: "shell-primary-layer"
                anchors.fill: parent
                visible: !shellModel.detail
                enabled: visible
                selectedDestination: shellModel.detail ? shellModel.lastDestination : shellModel.destination
                // Kept while a detail page hides this layer: dropping it
                // there would rebuild the hidden chrome (rail, chips, brand)
                // in the middle of the frame's own relayout.
                desktopFrameProvided: root.wideWindow

                PrimaryNavigationPages {
                    anchors.fill: parent
                    model: shellModel
                }
            }

            // Layer 2: the detail pages.
            ColumnLayout {
                objectName: "shell-detail-layer"
                anchors.fill: parent
                visible: shellModel.detail
                spacing: 0

                ShellNavigator {
                    objectName: "shell-navigator"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    router: root.router
                }

                PlayerBar {
                    objectName: "shell-detail-player-bar"
                    Layout.fillWidth: true
                    Layout.preferredHeight: visible ? implicitHeight : 0
                    visible: shown && !shellModel.playerRoute && shellModel.detailPlayerBar
                             && shellModel.playerMode === "music"
                }

                Loader {
                    objectName: "shell-detail-audiobook-bar"
                    Layout.fillWidth: true
                    // An unloaded Loader keeps its last item's implicit height.
                    Layout.preferredHeight: active ? implicitHeight : 0
                    active: shellModel.detail && shellModel.detailPlayerBar && shellModel.playerMode === "audiobook"
                    source: active ? App.pageUrl("AudiobookPlayerBar") : ""
                }
            }
        }
    }
}
