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

        AppBusyIndicator {
            objectName: "loading-state-indicator"
            anchors.horizontalCenter: parent.horizontalCenter
            running: true
            Accessible.name: root.text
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
