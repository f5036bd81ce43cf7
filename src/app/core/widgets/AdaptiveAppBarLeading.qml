import QtQuick
import QtQuick.Controls
import Velorune

// The back control of a page that can be pushed or opened directly. A pushed
// page gets the plain back button; a page opened in place of the stack has
// nothing to pop, so its arrow pops the nearest navigator when it can and
// otherwise opens `fallbackLocation`.
Item {
    id: root

    // The application's router (go, pop, canPop); may be absent in previews.
    property var router: null
    // The nearest navigator: a router or a StackView; the router by default.
    property var navigator: router
    // Whether this page's own route can be popped.
    property bool routeCanPop: router ? router.canPop : false
    property string fallbackLocation: "/tracks"

    // For hosts that route themselves instead of giving a router.
    signal popRequested()
    signal fallbackRequested(string location)

    readonly property string backText: L10n.text["common.back"]

    implicitWidth: routeCanPop ? backButton.implicitWidth : adaptiveButton.implicitWidth
    implicitHeight: routeCanPop ? backButton.implicitHeight : adaptiveButton.implicitHeight

    function navigatorCanPop() {
        const n = root.navigator
        if (!n)
            return false
        if (n.canPop !== undefined)
            return !!n.canPop
        return n.depth !== undefined && n.depth > 1
    }

    function popRoute() {
        if (root.router)
            root.router.pop()
        root.popRequested()
    }

    function goBack() {
        if (navigatorCanPop()) {
            root.navigator.pop()
            root.popRequested()
            return
        }
        if (root.router)
            root.router.go(root.fallbackLocation)
        root.fallbackRequested(root.fallbackLocation)
    }

    // What the shown back control does.
    function leave() {
        if (root.routeCanPop)
            root.popRoute()
        else
            root.goBack()
    }

    ToolButton {
        id: backButton
        objectName: "app-bar-back-button"
        anchors.centerIn: parent
        visible: root.routeCanPop
        icon.source: Theme.icon("arrow_back")
        icon.color: Theme.text
        ToolTip.text: root.backText
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelay
        Accessible.name: root.backText
        onClicked: root.popRoute()
    }

    ToolButton {
        id: adaptiveButton
        objectName: "adaptive-app-bar-back-button"
        anchors.centerIn: parent
        visible: !root.routeCanPop
        icon.source: Theme.icon("arrow_back")
        icon.color: Theme.text
        ToolTip.text: root.backText
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelay
        Accessible.name: root.backText
        onClicked: root.goBack()
    }
}
