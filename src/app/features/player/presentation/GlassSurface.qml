import QtQuick
import Qt5Compat.GraphicalEffects
import Velorune

// The frosted look of the floating navigation: what lies behind (the
// `backdrop`, never an ancestor of this item) blurred, under a translucent
// tint with a thin light border.
Item {
    id: root

    property real radius: height / 2
    property Item backdrop: null
    // Names for the clip and the blur layer, for whoever needs to find them.
    property string clipName: ""
    property string blurName: ""

    // Where this item lies over the backdrop; followed through the geometry
    // both have.
    readonly property rect area: {
        if (!backdrop || width <= 0 || height <= 0)
            return Qt.rect(0, 0, 0, 0)
        const origin = backdrop.mapFromItem(root, 0, 0)
        const corner = backdrop.mapFromItem(root, width, height)
        return Qt.rect(origin.x, origin.y, corner.x - origin.x, corner.y - origin.y)
    }

    Rectangle {
        id: mask
        anchors.fill: parent
        radius: root.radius
        visible: false
    }

    ShaderEffectSource {
        id: behind
        anchors.fill: parent
        sourceItem: root.backdrop
        sourceRect: root.area
        live: true
        recursive: false
        visible: false
    }

    FastBlur {
        id: blur
        objectName: root.blurName
        anchors.fill: parent
        source: behind
        radius: 48
        transparentBorder: false
        visible: false
    }

    OpacityMask {
        objectName: root.clipName
        anchors.fill: parent
        source: blur
        maskSource: mask
        visible: root.backdrop !== null
    }

    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: Qt.rgba(Theme.card.r, Theme.card.g, Theme.card.b, Theme.dark ? 0.72 : 0.78)
        border.width: 1
        border.color: Theme.dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.08)
    }
}
