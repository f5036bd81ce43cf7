import QtQuick
import QtQuick.Controls
import Velorune

// The error panel of AsyncValueView: "Request failed" and the error's text.
// Retry is off unless a page asks for it.
Item {
    id: root

    // The error's display text (already localised).
    property string message: ""
    property bool showRetry: false

    signal retryRequested()

    readonly property string title: L10n.text["common.requestFailed"]
    readonly property string retryText: L10n.text["common.retry"]

    implicitWidth: 320
    implicitHeight: column.implicitHeight + 48
    Accessible.role: Accessible.AlertMessage
    Accessible.name: title + ". " + message

    Column {
        id: column
        anchors.centerIn: parent
        width: Math.max(0, root.width - 48)
        spacing: 8

        StateIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            source: "cloud_off"
            size: 48
            color: Theme.error
        }

        Label {
            id: titleLabel
            objectName: "error-state-title"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.title
            color: Theme.text
            font.pixelSize: Theme.titleMedium
            font.weight: Font.Medium
            Accessible.name: text
        }

        Label {
            id: messageLabel
            objectName: "error-state-message"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.message
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font.pixelSize: Theme.bodyMedium
            Accessible.name: text
        }

        Button {
            objectName: "error-state-retry"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.showRetry
            text: root.retryText
            Accessible.name: text
            onClicked: root.retryRequested()
        }
    }
}
