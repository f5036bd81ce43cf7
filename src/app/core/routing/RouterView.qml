import QtQuick
import QtQuick.Controls
import Velorune

// Shows what the router's stack says: a sign-in page on its own, or the
// navigation shell with the signed-in pages; pages pushed without a
// location (App.pushPage) lie over both.
Item {
    id: root

    property var router: null

    readonly property var topEntry: router && router.depth > 0 ? router.top : null
    readonly property bool inShell: topEntry !== null && topEntry.inShell

    onTopEntryChanged: showOutsidePage()
    Component.onCompleted: showOutsidePage()

    function showOutsidePage() {
        if (!root.topEntry || root.topEntry.inShell) {
            outside.source = ""
            outside.shownKey = -1
            return
        }
        if (outside.shownKey === root.topEntry.key)
            return
        outside.shownKey = root.topEntry.key
        outside.setSource(App.pageUrl(root.topEntry.page), { route: root.topEntry })
    }

    Loader {
        id: outside
        objectName: "router-outside-page"
        property int shownKey: -1
        anchors.fill: parent
        visible: !root.inShell
    }

    Loader {
        id: shell
        objectName: "router-shell"
        anchors.fill: parent
        active: root.inShell
        visible: active
        // The shell follows the same router on its own. Named by its file,
        // so it and its pages are compiled only once somebody signs in.
        source: App.pageUrl("PrimaryNavigationShell")
    }

    StackView {
        id: pushedPages
        objectName: "pushed-pages"
        anchors.fill: parent
        visible: depth > 0
        z: 5

        Connections {
            target: App
            function onPagePushed(url, properties) {
                pushedPages.push(url, properties)
            }
            function onPagesPopped(count) {
                const keep = Math.max(0, pushedPages.depth - count)
                if (keep === 0)
                    pushedPages.clear(StackView.Immediate)
                else
                    pushedPages.pop(pushedPages.get(keep - 1), StackView.Immediate)
            }
        }
    }
}
