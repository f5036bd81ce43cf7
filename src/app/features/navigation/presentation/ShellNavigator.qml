import QtQuick
import QtQuick.Controls
import Velorune

// The shell's navigator: a stack that follows the router's shell pages by
// their keys, keeping the pages that stay and their state. It syncs once per
// change of the router's stack, when the shell rows are complete.
StackView {
    id: root

    property var router: null
    readonly property var entries: router ? router.shellEntries : null

    onRouterChanged: sync()
    Component.onCompleted: sync()

    Connections {
        target: root.router
        function onStackChanged() { root.sync() }
    }

    function sync() {
        const count = root.entries ? root.entries.count : 0
        let keep = 0
        while (keep < root.depth && keep < count) {
            const item = root.get(keep, StackView.DontLoad)
            if (!item || item.entryKey !== root.entries.get(keep).entryKey)
                break
            ++keep
        }
        const growing = keep === root.depth && count === keep + 1
        if (keep === 0)
            root.clear(StackView.Immediate)
        else if (keep < root.depth)
            root.pop(root.get(keep - 1), StackView.Immediate)
        for (let i = keep; i < count; ++i) {
            root.push(routePage, { route: root.entries.get(i).route },
                      growing && keep > 0 ? StackView.PushTransition : StackView.Immediate)
        }
    }

    Component {
        id: routePage
        RoutePage {}
    }
}
