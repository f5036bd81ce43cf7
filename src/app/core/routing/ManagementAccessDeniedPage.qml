import QtQuick
import QtQuick.Controls
import Velorune

// Library administration asked for by somebody who is not an administrator.
PageFrame {
    id: root

    property var route: ({})

    objectName: "management-access-denied-page"
    title: "Music management"

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 16

        AppIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "lock"
            size: 48
            color: Theme.textSecondary
        }

        Label {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Administrator access is required to manage server music."
            color: Theme.text
            font.pixelSize: Theme.bodyLarge
            Accessible.name: text
        }

        FilledButton {
            objectName: "management-back-to-library"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Back to My Library"
            onClicked: {
                if (App.router)
                    App.router.go("/tracks")
            }
        }
    }
}
