import QtQuick
import QtQuick.Controls
import Velorune

// What an audiobook destination shows, and nothing else, in place of its
// content when its main data failed to load. The error itself stays unshown.
Item {
    id: root

    signal retryRequested()

    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight

    FilledButton {
        id: button
        objectName: "audiobook-retry"
        anchors.centerIn: parent
        icon.source: Theme.icon("refresh")
        text: "重新加载"
        onClicked: root.retryRequested()
    }
}
