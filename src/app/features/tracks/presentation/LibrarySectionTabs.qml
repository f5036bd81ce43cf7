pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velorune

// The chips of the six library sections. Tapping any chip, the selected
// one too, reports its section; the page ignores the one shown.
Flickable {
    id: root

    property string section: "all"

    signal selected(string section)

    readonly property var sections: [
        { name: "all", icon: "music_note", textKey: "mediaLibrary.all" },
        { name: "favorites", icon: "favorite_border", textKey: "mediaLibrary.favorites" },
        { name: "downloaded", icon: "download_done", textKey: "mediaLibrary.downloadedTracks" },
        { name: "albums", icon: "album", textKey: "mediaLibrary.albums" },
        { name: "artists", icon: "person", textKey: "mediaLibrary.artists" },
        { name: "playlists", icon: "queue_music", textKey: "mediaLibrary.playlists" }
    ]

    implicitHeight: chips.implicitHeight + 12
    contentWidth: chips.implicitWidth + 32
    contentHeight: height
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    Row {
        id: chips
        x: 16
        y: 12
        spacing: 8

        Repeater {
            model: root.sections

            delegate: Button {
                id: chip
                required property var modelData

                objectName: "library_section_" + modelData.name
                readonly property bool current: root.section === modelData.name
                text: L10n.text[modelData.textKey]
                icon.source: Theme.icon(modelData.icon)
                checkable: false
                flat: !current
                // The selected chip: the container colour with its own text.
                Material.background: current ? Theme.primaryContainer : "transparent"
                Material.foreground: current ? Theme.textOnPrimaryContainer : Theme.text
                Material.elevation: 0
                icon.color: Material.foreground
                font.capitalization: Font.MixedCase
                Accessible.name: L10n.text[modelData.textKey]
                Accessible.role: Accessible.PageTab
                Accessible.selected: current
                onClicked: root.selected(modelData.name)

                // No shadow at elevation 0: no offscreen layer for it either.
                Binding {
                    target: chip.background
                    property: "layer.enabled"
                    value: false
                }
            }
        }
    }
}
