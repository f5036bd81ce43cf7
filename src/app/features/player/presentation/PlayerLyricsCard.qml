import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Velorune

// The player's lyrics card: a "Lyrics" header with the way to the lyrics
// page, and the track's lyrics following playback below it.
Rectangle {
    id: root

    property string trackId: ""
    // The in-app lyrics colour and alignment.
    property color lyricsColor: "white"
    property int textAlignment: Qt.AlignHCenter

    signal openRequested()

    // Opaque white would vanish on a light page.
    readonly property color shownColor: !Theme.dark && lyricsColor.a === 1 && lyricsColor.r === 1
                                        && lyricsColor.g === 1 && lyricsColor.b === 1 ? Theme.text : lyricsColor
    readonly property bool wideScreen: (Window.window ? Window.window.width : width) >= 480
    readonly property string openLabel: L10n.text["player.viewLyrics"]

    radius: 28
    // Its way to the lyrics page is read within it, apart from the
    // controls' own.
    Accessible.role: Accessible.Grouping
    Accessible.name: L10n.text["lyrics.title"]
    color: Qt.rgba(Theme.card.r, Theme.card.g, Theme.card.b, Theme.dark ? 0.55 : 0.7)
    border.width: 1
    border.color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, 0.3)

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 8

        RowLayout {
            Layout.fillWidth: true

            HeadingText {
                Layout.fillWidth: true
                text: L10n.text["lyrics.title"].toUpperCase()
                color: Theme.textSecondary
                font.pixelSize: Theme.labelMedium
                font.weight: Font.Bold
                font.letterSpacing: 1.2
                horizontalAlignment: root.textAlignment === Qt.AlignRight ? Text.AlignRight
                                     : root.textAlignment === Qt.AlignLeft ? Text.AlignLeft : Text.AlignHCenter
            }

            TextButton {
                objectName: "player-lyrics-card-open"
                display: root.wideScreen ? AbstractButton.TextBesideIcon : AbstractButton.IconOnly
                text: root.openLabel
                icon.source: Theme.icon("open_in_full")
                icon.width: 16
                icon.height: 16
                ToolTip.visible: !root.wideScreen && hovered
                ToolTip.delay: Theme.toolTipDelay
                ToolTip.text: root.openLabel
                onClicked: root.openRequested()
            }
        }

        NowPlayingLyrics {
            objectName: "player-lyrics-card-lyrics"
            Layout.fillWidth: true
            Layout.fillHeight: true
            trackId: root.trackId
            expanded: true
            largeStyle: true
            textAlignment: root.textAlignment
            activeColor: root.shownColor
            inactiveColor: Qt.rgba(root.shownColor.r, root.shownColor.g, root.shownColor.b, 0.46)
        }
    }
}
