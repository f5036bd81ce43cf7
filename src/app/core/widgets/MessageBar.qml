import QtQuick
import QtQuick.Controls
import Velorune

// Transient messages at the bottom of a page: show(text, ms = 4000) replaces
// the current message; clear() hides it at once.
Item {
    id: root

    property int defaultDuration: 4000
    readonly property string text: bar.message
    readonly property bool shown: bar.message.length > 0
    // How long the current message stays, and whether its clock runs.
    readonly property int currentDuration: hideTimer.duration
    readonly property bool counting: hideTimer.running

    function show(message, ms) {
        const duration = ms === undefined ? root.defaultDuration : ms
        bar.message = message === undefined || message === null ? "" : String(message)
        hideTimer.stop()
        hideTimer.duration = Math.max(1, duration)
        hideTimer.start()
    }

    function clear() {
        hideTimer.stop()
        bar.message = ""
    }

    implicitHeight: bar.implicitHeight

    // A PauseAnimation rather than a Timer: finished() comes only when it runs
    // out, never when show() or clear() stop it.
    PauseAnimation {
        id: hideTimer
        duration: root.defaultDuration
        onFinished: bar.message = ""
    }

    Rectangle {
        id: bar
        objectName: "message-bar"

        property string message: ""

        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        width: Math.min(Math.max(label.implicitWidth + 32, 200), Math.max(0, root.width - 32))
        implicitHeight: label.implicitHeight + 24
        height: implicitHeight
        radius: 8
        color: Theme.inverseSurface
        visible: message.length > 0
        Accessible.role: Accessible.AlertMessage
        Accessible.name: message

        Label {
            id: label
            objectName: "message-bar-text"
            anchors.fill: parent
            anchors.margins: 12
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            text: bar.message
            textFormat: Text.PlainText
            color: Theme.textOnInverseSurface
            font.pixelSize: Theme.bodyMedium
            Accessible.name: text
        }
    }
}
