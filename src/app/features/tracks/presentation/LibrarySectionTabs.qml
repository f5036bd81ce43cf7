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
        { name: "all", glyph: "\u266A", zh: "全部", en: "All" },
        { name: "favorites", glyph: "\u2661", zh: "收藏", en: "Favorites" },
        { name: "downloaded", glyph: "\u2713", zh: "下载", en: "Downloaded" },
        { name: "albums", glyph: "\u25CE", zh: "专辑", en: "Albums" },
        { name: "artists", glyph: "\u263A", zh: "艺术家", en: "Artists" },
        { name: "playlists", glyph: "\u2630", zh: "歌单", en: "Playlists" }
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
                text: modelData.glyph + "  " + (L10n.isChinese ? modelData.zh : modelData.en)
                checkable: false
                flat: !current
                highlighted: current
                font.capitalization: Font.MixedCase
                Accessible.name: L10n.isChinese ? modelData.zh : modelData.en
                Accessible.role: Accessible.PageTab
                Accessible.selected: current
                onClicked: root.selected(modelData.name)
            }
        }
    }
}
