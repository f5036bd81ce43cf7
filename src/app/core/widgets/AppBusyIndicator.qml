pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl

// The busy indicator of every screen: the style's spinner, made only while
// the indicator runs and shows. The style's own fades out on the render
// thread when it stops or hides, and in a hidden window, which draws
// nothing, that fade never ends and keeps the event loop ticking ~60 times
// a second.
BusyIndicator {
    id: control

    contentItem: Item {
        implicitWidth: control.Material.touchTarget
        implicitHeight: control.Material.touchTarget

        Repeater {
            model: control.running && control.visible ? 1 : 0
            delegate: BusyIndicatorImpl {
                objectName: "busy-indicator-spinner"
                anchors.fill: parent
                color: control.Material.accentColor
                running: true
            }
        }
    }
}
