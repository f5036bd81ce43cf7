import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velorune

// A menu of choices of one (the playback rates, a view style, a sort
// order), each a `MenuChoice`: a screen reader hears them as radio buttons
// and which one is made, where Qt 6.4 reads a menu entry as one that ticks,
// without its state. The menu's own keys do not focus such an entry: the
// entry they move to takes the focus, and the arrow keys go on from it.
Menu {
    id: menu

    // The entry `delta` entries on from `entry` that can be chosen.
    function step(entry, delta) {
        let at = -1
        for (let i = 0; i < menu.count; ++i) {
            if (menu.itemAt(i) === entry)
                at = i
        }
        for (let i = at + delta; at >= 0 && i >= 0 && i < menu.count; i += delta) {
            const next = menu.itemAt(i)
            if (next && next.enabled && next.activeFocusOnTab) {
                menu.currentIndex = i
                return
            }
        }
    }

    // The overlay is outside the views that carry the theme.
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.accent: Theme.primary
    Material.foreground: Theme.text
    Material.background: Theme.card

    onCurrentIndexChanged: {
        const entry = menu.itemAt(menu.currentIndex)
        if (entry && !entry.activeFocus)
            entry.forceActiveFocus(Qt.TabFocusReason)
    }
    onClosed: menu.currentIndex = -1
}
