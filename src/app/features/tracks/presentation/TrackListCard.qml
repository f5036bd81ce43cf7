import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// One track as a row: artwork, title, artist (and album), duration and
// genres, then the views given as `trailing`. The whole card is one target:
// a tap runs `tapped`, a long press `longPressed`.
Rectangle {
    id: card

    property string trackId: ""
    property string title: ""
    property string artist: ""
    // The artist followed by the album.
    property string artistLine: ""
    property string detailLine: ""
    property bool showAlbum: false
    property string serverBaseUrl: ""
    property string placeholderText: ""
    property string placeholderInitial: ""
    property int placeholderTone: 0
    property bool selected: false
    property bool artworkActive: true
    default property alias trailing: trailingRow.data

    signal tapped()
    signal longPressed()

    implicitHeight: content.implicitHeight + 16
    radius: Theme.cardRadius
    color: selected ? Theme.secondaryContainer : Theme.card
    Accessible.name: title
    Accessible.role: Accessible.ListItem
    Accessible.selectable: true
    Accessible.selected: selected
    Accessible.onPressAction: card.tapped()
    activeFocusOnTab: true
    Keys.onReturnPressed: card.tapped()
    Keys.onEnterPressed: card.tapped()
    Keys.onSpacePressed: card.tapped()

    KeyboardRow {}

    TapHandler {
        onTapped: card.tapped()
        onLongPressed: card.longPressed()
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 8
        spacing: 12

        TrackArtwork {
            trackId: card.trackId
            serverBaseUrl: card.serverBaseUrl
            size: 58
            placeholderText: card.placeholderText
            placeholderInitial: card.placeholderInitial
            placeholderTone: card.placeholderTone
            active: card.artworkActive
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Label {
                objectName: "track-card-title"
                Layout.fillWidth: true
                text: card.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.text
                font.pixelSize: Theme.bodyLarge
                font.weight: Font.Medium
                Accessible.ignored: true
            }

            Label {
                objectName: "track-card-artist"
                Layout.fillWidth: true
                text: card.showAlbum ? card.artistLine : card.artist
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.textSecondary
                font.pixelSize: Theme.bodyMedium
                Accessible.ignored: true
            }

            Label {
                objectName: "track-card-detail"
                Layout.fillWidth: true
                visible: text.length > 0
                text: card.detailLine
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.textSecondary
                font.pixelSize: Theme.labelMedium
                Accessible.ignored: true
            }
        }

        Row {
            id: trailingRow
            visible: children.length > 0
            spacing: 4
            Layout.alignment: Qt.AlignVCenter
        }
    }
}
