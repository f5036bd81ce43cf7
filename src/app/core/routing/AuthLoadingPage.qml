import QtQuick
import Velorune

// While the stored session is being restored: one centred progress indicator.
Rectangle {
    property var route: ({})

    color: Theme.scaffold

    AppBusyIndicator {
        objectName: "auth-loading-indicator"
        anchors.centerIn: parent
        running: visible
        Accessible.name: L10n.text["common.loading"]
    }
}
