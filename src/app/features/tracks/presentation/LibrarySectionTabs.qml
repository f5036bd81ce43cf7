pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Velorune

// The chips of the six library sections. Tapping any chip, the selected
// one too, reports its section; the page ignores the one shown.
Flickable {
    id: root

    property string section: "all"

    signal selected(string section)

    readonly property var sections: [
        { name: "all", glyph: "\u266A", textKey: "mediaLibrary.all" },
        { name: "favorites", glyph: "\u2661", textKey: "mediaLibrary.favorites" },
        { name: "downloaded", glyph: "\u2713", textKey: "mediaLibrary.downloadedTracks" },
        { name: "albums", glyph: "\u25CE", textKey: "mediaLibrary.albums" },
        { name: "artists", glyph: "\u263A", textKey: "mediaLibrary.artists" },
        { name: "playlists", glyph: "\u2630", textKey: "mediaLibrary.playlists" }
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
                text: modelData.glyph + "  " + L10n.text[modelData.textKey]
                checkable: false
                flat: !current
                highlighted: current
                font.capitalization: Font.MixedCase
                Accessible.name: L10n.text[modelData.textKey]
                Accessible.role: Accessible.PageTab
                Accessible.selected: current
                onClicked: root.selected(modelData.name)
            }
        }
    }
}
