import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velorune

// A modal dialog in the application's colours. Popups live in the window's
// overlay, outside the views that carry the theme, so each takes it here.
Dialog {
    id: root

    modal: true
    // Escape closes a popup only while it holds the focus.
    focus: true
    anchors.centerIn: Overlay.overlay
    padding: 24
    topPadding: 20

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.accent: Theme.primary
    Material.background: Theme.card
    Material.foreground: Theme.text

    background: Rectangle {
        color: Theme.card
        radius: 20
    }

    Overlay.modal: ModalDim {}

    header: HeadingText {
        visible: root.title.length > 0
        text: root.title
        wrapMode: Text.Wrap
        padding: 24
        bottomPadding: 0
        color: Theme.text
        font.pixelSize: Theme.titleLarge
        font.weight: Font.DemiBold
    }
}
