import QtQuick
import Velorune

// How the keyboard's focus shows: a line of the ring's colour between two
// lines of the page's colour, 2 px each, on whole pixels. The two colours
// are 9:1 apart, so one of them stands out 3:1 whatever lies under the ring
// (a cover), and the inner line keeps the ring apart from a control's own
// face (a disc of the ring's colour). The outer edge of the ring's colour
// lies on this item's.
PixelFrame {
    id: ring

    // The corners of that edge.
    property real radius: 0

    Accessible.ignored: true

    Rectangle {
        x: ring.pixelBox.x - 2
        y: ring.pixelBox.y - 2
        width: ring.pixelBox.width + 4
        height: ring.pixelBox.height + 4
        color: "transparent"
        border.width: 6
        border.color: Theme.scaffold
        radius: ring.radius > 0 ? ring.radius + 2 : 0
    }

    Rectangle {
        x: ring.pixelBox.x
        y: ring.pixelBox.y
        width: ring.pixelBox.width
        height: ring.pixelBox.height
        color: "transparent"
        border.width: 2
        border.color: Theme.focusRing
        radius: ring.radius
    }
}
