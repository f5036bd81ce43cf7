import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// An album or artist of the library as a row of a list, the one row of the
// tracks page's album and artist sections and of the albums and artists
// pages: its artwork, name and line. A tap, Return, Enter or Space opens it
// (`opened`); Tab stops on it.
Rectangle {
    id: card

    required property string name
    required property string subtitle
    required property string trackId
    required property string placeholderText
    required property string placeholderInitial
    required property int placeholderTone

    property bool compact: false
    property string serverBaseUrl: ""
    // "album" or "person", beside the chevron.
    property string groupIcon: "album"

    signal opened()

    width: ListView.view ? ListView.view.width : implicitWidth
    // Pooled, it keeps its last group: hidden until reused.
    ListView.onPooled: visible = false
    ListView.onReused: visible = true
    implicitHeight: cardRow.implicitHeight + (compact ? 10 : 20)
    radius: Theme.cardRadius
    color: Theme.card
    Accessible.role: Accessible.Button
    Accessible.name: name
    Accessible.onPressAction: card.opened()
    activeFocusOnTab: true
    Keys.onReturnPressed: card.opened()
    Keys.onEnterPressed: card.opened()
    Keys.onSpacePressed: card.opened()

    KeyboardRow {}

    TapHandler {
        onTapped: card.opened()
    }

    RowLayout {
        id: cardRow
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 12

        TrackArtwork {
            trackId: card.trackId
            serverBaseUrl: card.serverBaseUrl
            size: card.compact ? 44 : 58
            placeholderText: card.placeholderText
            placeholderInitial: card.placeholderInitial
            placeholderTone: card.placeholderTone
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Label {
                objectName: "library-group-title"
                Layout.fillWidth: true
                text: card.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.text
                font.pixelSize: Theme.bodyLarge
                font.weight: Font.Medium
                Accessible.ignored: true
            }

            Label {
                objectName: "library-group-subtitle"
                Layout.fillWidth: true
                text: card.subtitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.textSecondary
                font.pixelSize: Theme.bodyMedium
                Accessible.ignored: true
            }
        }

        AppIcon {
            name: card.groupIcon
            size: 20
            color: Theme.primary
        }

        AppIcon {
            name: "chevron_right"
            size: 22
            color: Theme.textSecondary
        }
    }
}
