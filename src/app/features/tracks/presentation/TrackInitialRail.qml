pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Velorune

// The narrow strip of letters beside the all-tracks list: a letter the
// server counted jumps to its first track; the others are greyed.
Rectangle {
    id: root

    // Roles letter, available.
    property var model: null
    // The rail opacity preference (0..1).
    property real backgroundOpacity: 0.9

    signal letterChosen(int row)

    objectName: "track_initial_rail"
    width: 22
    // The owner may make it shorter (a small window): the letters share it.
    implicitHeight: letters.count * 16 + 6
    height: implicitHeight
    radius: 16
    color: Qt.rgba(Theme.surfaceContainerHighest.r, Theme.surfaceContainerHighest.g,
                   Theme.surfaceContainerHighest.b, Math.round(backgroundOpacity * 255) / 255)

    Column {
        y: 3
        width: parent.width

        Repeater {
            id: letters
            model: root.model

            delegate: AbstractButton {
                id: letterButton
                required property int index
                required property string letter
                required property bool available

                objectName: "track_initial_" + letter
                width: root.width
                height: (root.height - 6) / Math.max(1, letters.count)
                padding: 0
                enabled: available
                text: letter
                Accessible.name: letter
                onClicked: root.letterChosen(index)

                contentItem: Label {
                    text: letterButton.letter
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: 8
                    font.weight: Font.Bold
                    // The text colour: tiny letters over a translucent rail
                    // (the user's opacity) need all the contrast there is.
                    color: letterButton.available ? Theme.text
                                                  : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.25)
                    Accessible.ignored: true
                }
            }
        }
    }
}
