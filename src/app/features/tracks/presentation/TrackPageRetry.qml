import QtQuick
import QtQuick.Controls
import Velorune

// A page of the all-tracks list that failed, at the end it belongs to:
// "Request failed" and its retry. Scrolling does not ask for the page again.
Item {
    id: root

    signal retryRequested()

    // Whether the retry holds the focus and how it got it: the retry goes
    // as its page loads, and the page hands the focus on.
    readonly property bool retryFocused: retryButton.activeFocus
    readonly property int retryFocusReason: retryButton.focusReason

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    Accessible.role: Accessible.AlertMessage
    Accessible.name: failed.text

    Row {
        id: row
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 8

        StateIcon {
            anchors.verticalCenter: parent.verticalCenter
            source: "cloud_off"
            size: 20
            color: Theme.error
        }

        Label {
            id: failed
            anchors.verticalCenter: parent.verticalCenter
            text: L10n.text["common.requestFailed"]
            color: Theme.text
            font.pixelSize: Theme.bodyMedium
            // The alert reads it.
            Accessible.ignored: true
        }

        TextButton {
            id: retryButton
            objectName: root.objectName + "_retry"
            anchors.verticalCenter: parent.verticalCenter
            icon.source: Theme.icon("refresh")
            text: L10n.text["common.retry"]
            onClicked: root.retryRequested()
        }
    }
}
