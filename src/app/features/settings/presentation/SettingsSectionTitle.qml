import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The heading of a settings section.
Label {
    Layout.fillWidth: true
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    color: Theme.primary
    font.pixelSize: Theme.titleMedium
    font.weight: Font.DemiBold
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
