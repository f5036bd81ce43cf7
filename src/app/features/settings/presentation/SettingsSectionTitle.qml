import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The heading of a settings section.
HeadingText {
    Layout.fillWidth: true
    wrapMode: Text.Wrap
    color: Theme.primary
    font.pixelSize: Theme.titleMedium
    font.weight: Font.DemiBold
}
