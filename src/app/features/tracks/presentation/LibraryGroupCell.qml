import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// An album or artist of the library as a cell of a grid (sized by it), the
// one cell of the tracks page's album and artist sections and of the albums
// and artists pages: its artwork, name and track count. A tap, Return,
// Enter or Space opens it (`opened`); Tab stops on it.
Item {
    id: cell

    required property string name
    required property string tileSubtitle
    required property string trackId
    required property string placeholderText
    required property string placeholderInitial
    required property int placeholderTone

    property string serverBaseUrl: ""
    // "album" or "person", before the name.
    property string groupIcon: "album"

    signal opened()

    Accessible.role: Accessible.Button
    Accessible.name: name
    Accessible.onPressAction: cell.opened()
    activeFocusOnTab: true
    Keys.onReturnPressed: cell.opened()
    Keys.onEnterPressed: cell.opened()
    Keys.onSpacePressed: cell.opened()

    // Around the cell's content, not the gap to the next cell.
    FocusFrame {
        anchors.rightMargin: 8 - 4
        anchors.bottomMargin: 12 - 4
    }

    TapHandler {
        onTapped: cell.opened()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.rightMargin: 8
        anchors.bottomMargin: 12
        spacing: 4

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            TrackArtwork {
                anchors.centerIn: parent
                trackId: cell.trackId
                serverBaseUrl: cell.serverBaseUrl
                size: Math.max(0, Math.min(parent.width, parent.height))
                placeholderText: cell.placeholderText
                placeholderInitial: cell.placeholderInitial
                placeholderTone: cell.placeholderTone
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 4

            AppIcon {
                name: cell.groupIcon
                size: 20
                color: Theme.primary
            }

            Label {
                Layout.fillWidth: true
                text: cell.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.text
                font.weight: Font.Medium
                Accessible.ignored: true
            }
        }

        Label {
            Layout.fillWidth: true
            text: cell.tileSubtitle
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.textSecondary
            font.pixelSize: Theme.labelMedium
            Accessible.ignored: true
        }
    }
}
