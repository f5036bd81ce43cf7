import QtQuick
import Velorune

// A heading, read as one by a screen reader (which moves from heading to
// heading). Qt 6.4's Label reads as a plain text whatever role it is given:
// it sets its own once a reader is on, and tells it whatever role it holds.
// A Text keeps the role given.
Text {
    color: Theme.text
    textFormat: Text.PlainText
    font.pixelSize: Theme.bodyMedium
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
