import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// A thank-you page with the project's logo.
PageFrame {
    id: root

    property var route: ({})

    objectName: "support-author-page"
    title: L10n.text["support.title"]
    fallbackLocation: "/settings"

    Flickable {
        id: flick
        objectName: "support-author-list"
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(flick.width - 32, 420)
            x: (flick.width - width) / 2
            y: 24
            spacing: 20

            Label {
                objectName: "support-author-intro"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: L10n.text["support.intro"]
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.text
                font.pixelSize: Theme.bodyLarge
                Accessible.name: text
            }

            Rectangle {
                objectName: "support-author-image"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 280
                Layout.preferredHeight: 280
                radius: 24
                color: Theme.card
                clip: true
                Accessible.role: Accessible.Graphic
                Accessible.name: L10n.text["support.title"]

                Image {
                    anchors.fill: parent
                    anchors.margins: 32
                    source: "qrc:/Velorune/assets/branding/velorune-logo.png"
                    sourceSize.width: 432
                    sourceSize.height: 432
                    fillMode: Image.PreserveAspectFit
                    Accessible.ignored: true
                }
            }

            Label {
                objectName: "support-author-thanks"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: L10n.text["support.thanks"]
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.text
                font.pixelSize: Theme.bodyLarge
                Accessible.name: text
            }
        }
    }
}
