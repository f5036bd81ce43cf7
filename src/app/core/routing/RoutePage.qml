import QtQuick
import QtQuick.Controls
import Velorune

// One page of a navigator: the component the router entry names, given the
// entry as its `route`. A primary entry shows nothing here: the shell shows
// its kept-alive page instead.
//
// The focus follows the pages: a page shown while nothing on screen holds
// the focus (the row that opened it went with the page it stood on) takes
// it, at its first Tab stop when opened from the keyboard, so the next Tab
// goes on inside it rather than from the window's top; a page shown again
// gives it back to what held it when another page came over it.
Item {
    id: root

    property var route: ({})
    readonly property int entryKey: route && route.key !== undefined ? route.key : -1

    // What held the focus when another page came over this one, and how it
    // got it.
    property Item focusBefore: null
    property int focusReasonBefore: Qt.OtherFocusReason

    // A view that hands its cells to other entries (a shelf's grid) keeps
    // the entry that had the focus instead: `focusKeyOf(item)` names it,
    // `focusByKey(key, reason)` focuses it again.
    property var focusKeeper: null
    property string focusKeyBefore: ""

    // Followed while the page is shown: a page can come over it before it
    // has settled as the active one.
    function noteKeeper(focused) {
        if (root.holdsNothing(focused))
            return
        root.focusKeeper = null
        root.focusKeyBefore = ""
        for (let up = focused; up; up = up.parent) {
            if (typeof up.focusKeyOf === "function") {
                const key = up.focusKeyOf(focused)
                if (key !== "") {
                    root.focusKeeper = up
                    root.focusKeyBefore = key
                }
                return
            }
        }
    }

    Connections {
        target: root.StackView.status === StackView.Active || root.StackView.status === StackView.Activating
                ? root.Window.window : null
        function onActiveFocusItemChanged() { root.noteKeeper(root.Window.activeFocusItem) }
    }

    StackView.onDeactivating: {
        const focused = root.Window.activeFocusItem
        root.focusBefore = focused
        root.noteKeeper(focused)
        // A control knows how it got the focus; anything else that Tab
        // stops on (a row) takes it only from the keyboard.
        root.focusReasonBefore = !focused ? Qt.OtherFocusReason
                               : focused.focusReason !== undefined ? focused.focusReason
                               : focused.activeFocusOnTab ? Qt.TabFocusReason : Qt.OtherFocusReason
    }
    StackView.onActivated: focusTaker.restart()
    StackView.onDeactivated: firstStopWaiter.stop()

    // Once the page left behind has gone out of sight.
    Timer {
        id: focusTaker
        interval: 0
        onTriggered: root.takeFocus()
    }

    // A page opened from the keyboard that shows no stop yet (its content
    // still loading) holds the focus itself until its first stop shows, for
    // a while: a reader heard only the page's name, and Tab started at the
    // window's top.
    Timer {
        id: firstStopWaiter
        property int tries: 0
        // What took the focus meanwhile; anything else taking it ends the wait.
        property Item holder: null
        interval: 100
        repeat: true
        onTriggered: {
            const page = loader.item
            if (!page || ++tries > 100 || root.StackView.status !== StackView.Active
                    || root.Window.activeFocusItem !== holder) {
                stop()
                return
            }
            if (root.focusFirstStop(page))
                stop()
        }
    }

    // Its first Tab stop, with its ring, when it has one inside it.
    function focusFirstStop(page) {
        const first = page.nextItemInFocusChain(true)
        for (let up = first; up; up = up.parent) {
            if (up === page) {
                first.forceActiveFocus(Qt.TabFocusReason)
                return true
            }
        }
        return false
    }

    function holdsNothing(item) {
        if (!item || item === root.Window.contentItem || !item.visible)
            return true
        // The focus fell back to a scope around the pages.
        for (let up = root; up; up = up.parent) {
            if (up === item)
                return true
        }
        return false
    }

    function byKeyboard(reason) {
        return reason === Qt.TabFocusReason || reason === Qt.BacktabFocusReason || reason === Qt.ShortcutFocusReason
    }

    function takeFocus() {
        const before = root.focusBefore
        const keeper = root.focusKeeper
        const key = root.focusKeyBefore
        root.focusBefore = null
        root.focusKeeper = null
        root.focusKeyBefore = ""
        if (root.StackView.status !== StackView.Active || !root.holdsNothing(root.Window.activeFocusItem))
            return
        if (keeper && keeper.visible && keeper.focusByKey(key, root.focusReasonBefore))
            return
        if (before && before.visible && before.enabled) {
            before.forceActiveFocus(root.focusReasonBefore)
            return
        }
        const page = loader.item
        if (!page)
            return
        // Opened from the keyboard: its first stop, with its focus ring;
        // otherwise the page itself, and Tab goes on from its top.
        const view = root.StackView.view
        const below = view && root.StackView.index > 0 ? view.get(root.StackView.index - 1, StackView.DontLoad) : null
        // How the page below lost the focus, also when what had it has gone
        // since (a shelf's cell let go while the shelf is hidden).
        const fromKeyboard = below && root.byKeyboard(below.focusReasonBefore)
        if (fromKeyboard && root.focusFirstStop(page))
            return
        page.forceActiveFocus(Qt.OtherFocusReason)
        if (fromKeyboard) {
            firstStopWaiter.tries = 0
            firstStopWaiter.holder = root.Window.activeFocusItem
            firstStopWaiter.restart()
        }
    }

    Loader {
        id: loader
        anchors.fill: parent
        Component.onCompleted: {
            if (root.route && root.route.page && !root.route.primary)
                loader.setSource(App.pageUrl(root.route.page), { route: root.route })
        }
    }
}
