import QtQuick
import QtQuick.Controls
import Velorune

// A centred progress indicator with "Loading..." below it.
Item {
    id: root

    readonly property string text: L10n.text["common.loading"]

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    Column {
        id: column
        anchors.centerIn: parent
        spacing: 12

        // Made only while shown: a stopped indicator fades out on the render
        // thread, and in a hidden window, which draws nothing, that fade never
        // ends and keeps the event loop ticking.
        Loader {
            anchors.horizontalCenter: parent.horizontalCenter
            active: root.visible
            sourceComponent: BusyIndicator {
                objectName: "loading-state-indicator"
                running: true
                Accessible.name: L10n.text["common.loading"]
            }
        }

        Label {
            objectName: "loading-state-label"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.text
            color: Theme.textSecondary
            font.pixelSize: Theme.bodyMedium
            Accessible.name: text
        }
    }
}
