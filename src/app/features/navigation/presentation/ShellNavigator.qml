import QtQuick
import QtQuick.Controls
import Velorune

// The shell's navigator: a stack that follows the router's shell pages by
// their keys, keeping the pages that stay and their state.
StackView {
    id: root

    property var entries: []

    onEntriesChanged: sync()
    Component.onCompleted: sync()

    function sync() {
        let keep = 0
        while (keep < root.depth && keep < root.entries.length) {
            const item = root.get(keep, StackView.DontLoad)
            if (!item || item.entryKey !== root.entries[keep].key)
                break
            ++keep
        }
        const growing = keep === root.depth && root.entries.length === keep + 1
        if (keep === 0)
            root.clear(StackView.Immediate)
        else if (keep < root.depth)
            root.pop(root.get(keep - 1), StackView.Immediate)
        for (let i = keep; i < root.entries.length; ++i) {
            root.push(routePage, { route: root.entries[i] },
                      growing && keep > 0 ? StackView.PushTransition : StackView.Immediate)
        }
    }

    Component {
        id: routePage
        RoutePage {}
    }
}
