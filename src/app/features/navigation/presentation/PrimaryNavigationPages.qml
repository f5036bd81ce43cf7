pragma ComponentBehavior: Bound

import QtQuick
import Velorune

// The primary pages visited so far, one per (player mode, destination), each
// built on its first visit and kept with its state; only the current one is
// on stage, the others neither paint nor take input.
Item {
    id: root

    property var model: null
    readonly property string currentKey: model ? model.currentPageKey : ""

    // How the focus last came to something: a page put on stage takes it
    // as it came when nothing holds it then (what had it went with the page
    // left: a search sent from its field, a heading's "View all").
    property int lastFocusReason: Qt.OtherFocusReason

    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() {
            const focused = root.Window.activeFocusItem
            if (!root.holdsNothing(focused))
                root.lastFocusReason = root.reasonOf(focused)
        }
    }

    // A control knows how it got the focus; anything else that Tab stops on
    // (a row) takes it only from the keyboard.
    function reasonOf(item) {
        return item.focusReason !== undefined ? item.focusReason
             : item.activeFocusOnTab ? Qt.TabFocusReason : Qt.OtherFocusReason
    }

    function holdsNothing(item) {
        if (!item || !item.visible || item === root.Window.contentItem)
            return true
        for (let up = root; up; up = up.parent) {
            if (up === item)
                return true
        }
        return false
    }

    function byKeyboard(reason) {
        return reason === Qt.TabFocusReason || reason === Qt.BacktabFocusReason || reason === Qt.ShortcutFocusReason
    }

    // The page's own choice where it makes one (`takeStageFocus(reason)`
    // answers whether it did), else its first stop from the keyboard, else
    // the page itself.
    function takeFocus(loader) {
        const page = loader.item
        if (!page || !loader.onStage || !root.Window.window || !root.holdsNothing(root.Window.activeFocusItem))
            return
        const reason = root.byKeyboard(root.lastFocusReason) ? root.lastFocusReason : Qt.OtherFocusReason
        if (typeof page.takeStageFocus === "function" && page.takeStageFocus(reason))
            return
        const first = page.nextItemInFocusChain(true)
        for (let up = first; up && root.byKeyboard(reason); up = up.parent) {
            if (up === page) {
                first.forceActiveFocus(Qt.TabFocusReason)
                return
            }
        }
        page.forceActiveFocus(Qt.OtherFocusReason)
    }

    Repeater {
        model: root.model ? root.model.visitedPages : null

        delegate: Loader {
            id: pageLoader

            required property string pageKey
            required property string page
            required property string destination

            objectName: "primary-page-" + pageLoader.pageKey
            anchors.fill: parent
            readonly property bool onStage: pageLoader.pageKey === root.currentKey
            visible: onStage
            enabled: onStage
            onOnStageChanged: {
                if (onStage)
                    stageFocus.restart()
            }

            // Once the page left has gone (what had the focus with it).
            Timer {
                id: stageFocus
                interval: 0
                onTriggered: root.takeFocus(pageLoader)
            }

            Component.onCompleted: setSource(App.pageUrl(pageLoader.page), {
                route: { page: pageLoader.page, primary: true, location: "", queryParameters: {}, pathParameters: {} }
            })

            // The tracks page takes the location's search text.
            Binding {
                target: pageLoader.item
                property: "initialQuery"
                value: root.model ? root.model.q : ""
                when: pageLoader.item !== null && pageLoader.destination === "tracks"
            }
        }
    }
}
