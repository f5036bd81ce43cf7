pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The albums or the artists of the current library as cards (a list, or a
// grid of cells at most `gridMaxExtent` wide); a card opens its group's page.
Item {
    id: root

    // "album" or "artist".
    property string type: "album"
    property bool compact: false
    property bool grid: false
    property real gridMaxExtent: 160

    readonly property bool albums: type !== "artist"
    readonly property string groupIcon: albums ? "album" : "person"

    LibraryGroupsPageModel {
        id: groupsModel
        type: root.type
    }

    function openGroup(location) {
        if (App.router)
            App.router.push(location)
    }

    AsyncValueView {
        id: asyncView
        anchors.fill: parent
        asyncValue: groupsModel.state
        showRetry: true
        onRetryRequested: groupsModel.retry()
    }

    EmptyState {
        objectName: "library-groups-empty"
        anchors.fill: parent
        visible: asyncView.phase === "data" && groupsModel.groups.count === 0
        icon: root.groupIcon
        title: root.albums ? L10n.text["mediaLibrary.albums"] : L10n.text["mediaLibrary.artists"]
        message: root.albums ? L10n.text["mediaLibrary.noAlbums"] : L10n.text["mediaLibrary.noArtists"]
    }

    ListView {
        id: list
        objectName: "library-groups-list"
        anchors.fill: parent
        anchors.margins: 16
        visible: asyncView.phase === "data" && groupsModel.groups.count > 0 && !root.grid
        clip: true
        spacing: 10
        model: root.grid ? null : groupsModel.groups
        reuseItems: true

        delegate: Rectangle {
            id: card
            required property string name
            required property string subtitle
            required property string location
            required property string artworkTrackId
            required property string placeholderText
            required property string placeholderInitial
            required property int placeholderTone

            objectName: "library-group-" + name
            width: ListView.view.width
            // Pooled, it keeps its last group: hidden until reused.
            ListView.onPooled: visible = false
            ListView.onReused: visible = true
            implicitHeight: cardRow.implicitHeight + (root.compact ? 10 : 20)
            radius: Theme.cardRadius
            color: Theme.card
            Accessible.role: Accessible.Button
            Accessible.name: name
            Accessible.onPressAction: root.openGroup(location)
            // A stop of the Tab chain, pressed as a tap is.
            activeFocusOnTab: true
            Keys.onReturnPressed: root.openGroup(location)
            Keys.onEnterPressed: root.openGroup(location)
            Keys.onSpacePressed: root.openGroup(location)

            KeyboardRow {}

            TapHandler {
                onTapped: root.openGroup(card.location)
            }

            RowLayout {
                id: cardRow
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                spacing: 12

                TrackArtwork {
                    trackId: card.artworkTrackId
                    serverBaseUrl: groupsModel.serverBaseUrl
                    size: root.compact ? 44 : 58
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
                    name: root.groupIcon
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
    }

    GridView {
        id: gridView
        objectName: "library-groups-grid"
        anchors.fill: parent
        anchors.margins: 16
        visible: asyncView.phase === "data" && groupsModel.groups.count > 0 && root.grid
        clip: true
        model: root.grid ? groupsModel.groups : null

        // Cells at most gridMaxExtent wide, 8 px apart across, 12 along.
        readonly property int columns: Math.max(1, Math.ceil((width + 8) / (root.gridMaxExtent + 8)))
        cellWidth: width / columns
        cellHeight: root.gridMaxExtent + 40 + 12

        delegate: Item {
            id: cell
            required property string name
            required property string gridSubtitle
            required property string location
            required property string artworkTrackId
            required property string placeholderText
            required property string placeholderInitial
            required property int placeholderTone

            objectName: "library-group-" + name
            width: gridView.cellWidth
            height: gridView.cellHeight
            Accessible.role: Accessible.Button
            Accessible.name: name
            Accessible.onPressAction: root.openGroup(location)
            // A stop of the Tab chain, pressed as a tap is.
            activeFocusOnTab: true
            Keys.onReturnPressed: root.openGroup(location)
            Keys.onEnterPressed: root.openGroup(location)
            Keys.onSpacePressed: root.openGroup(location)

            KeyboardRow {}

            TapHandler {
                onTapped: root.openGroup(cell.location)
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
                        trackId: cell.artworkTrackId
                        serverBaseUrl: groupsModel.serverBaseUrl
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
                        name: root.groupIcon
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
                    text: cell.gridSubtitle
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.textSecondary
                    font.pixelSize: Theme.labelMedium
                    Accessible.ignored: true
                }
            }
        }
    }
}
