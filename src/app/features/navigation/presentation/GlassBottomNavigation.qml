pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Velorune

// The floating navigation of narrow windows: a blurred glass capsule of
// destination buttons at the bottom centre, with the mini player disc at its
// left while something plays. Both shrink together when the width is short.
Item {
    id: root

    // Rows: destination, destinationLabel, destinationIcon, destinationSelectedIcon.
    property var destinations: null
    property string selectedDestination: ""
    // The room the system keeps at the bottom.
    property real bottomInset: 0
    property bool withDisc: false
    // What the glass blurs: the view behind it (not an ancestor).
    property Item backdrop: null

    signal destinationSelected(string name)

    readonly property int count: destinations ? destinations.count : 0
    readonly property real capsuleWidth: PlayerFormat.glassCapsuleWidth(count)
    readonly property real discWidth: disc.width
    readonly property real rowWidth: (discWidth > 0 ? discWidth + 10 : 0) + capsuleWidth
    readonly property real fit: PlayerFormat.fitScale(width, rowWidth)

    objectName: "glass-bottom-navigation"
    implicitHeight: 56 + bottomInset + 12

    Row {
        id: row
        objectName: "glass-navigation-row"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: root.bottomInset + 12
        spacing: root.discWidth > 0 ? 10 : 0
        scale: root.fit
        transformOrigin: Item.Bottom

        GlassMiniPlayerDisc {
            id: disc
            active: root.withDisc
            backdrop: root.backdrop
        }

        Item {
            id: capsule
            width: root.capsuleWidth
            height: 56

            Rectangle {
                id: capsuleShape
                anchors.fill: parent
                radius: 28
                color: Theme.card
                visible: false
            }
            DropShadow {
                anchors.fill: parent
                source: capsuleShape
                verticalOffset: 6
                radius: 20
                samples: 29
                color: Qt.rgba(0, 0, 0, Theme.dark ? 0.4 : 0.12)
                // Drawn again only when the capsule's size changes, not with
                // every frame the disc's ring causes.
                cached: true
            }

            GlassSurface {
                anchors.fill: parent
                radius: 28
                backdrop: root.backdrop
                clipName: "glass-navigation-clip"
                blurName: "glass-navigation-blur"
            }

            Row {
                anchors.centerIn: parent
                Repeater {
                    model: root.destinations
                    delegate: AbstractButton {
                        id: item
                        required property string destination
                        required property string destinationLabel
                        required property string destinationIcon
                        required property string destinationSelectedIcon
                        readonly property bool selected: destination === root.selectedDestination

                        objectName: "glass-navigation-" + destinationLabel
                        width: 56
                        height: 56
                        hoverEnabled: true
                        Accessible.role: Accessible.Button
                        Accessible.name: destinationLabel
                        Accessible.selectable: true
                        Accessible.selected: selected
                        ToolTip.visible: hovered
                        ToolTip.delay: Theme.toolTipDelay
                        ToolTip.text: destinationLabel
                        onClicked: root.destinationSelected(destination)

                        background: Item {
                            Rectangle {
                                anchors.centerIn: parent
                                width: 40
                                height: 40
                                radius: 20
                                color: Theme.primary
                                opacity: item.selected ? 1 : 0
                                scale: item.selected ? 1 : 0.6
                                Behavior on opacity { NumberAnimation { duration: 180 } }
                                Behavior on scale { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }
                            }
                            Rectangle {
                                anchors.centerIn: parent
                                width: 40
                                height: 40
                                radius: 20
                                color: Theme.text
                                opacity: !item.selected && item.hovered ? 0.07 : 0
                            }
                        }
                        contentItem: Item {
                            AppIcon {
                                anchors.centerIn: parent
                                name: item.selected ? item.destinationSelectedIcon : item.destinationIcon
                                size: 22
                                color: item.selected ? Theme.textOnPrimary : Theme.textSecondary
                            }
                        }
                    }
                }
            }
        }
    }
}
