pragma ComponentBehavior: Bound
import QtQuick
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
        RowFocus.enabled: true
        anchors.fill: parent
        anchors.margins: 16
        visible: asyncView.phase === "data" && groupsModel.groups.count > 0 && !root.grid
        clip: true
        spacing: 10
        model: root.grid ? null : groupsModel.groups
        reuseItems: true

        delegate: LibraryGroupCard {
            required property string location

            objectName: "library-group-" + name
            compact: root.compact
            serverBaseUrl: groupsModel.serverBaseUrl
            groupIcon: root.groupIcon
            onOpened: root.openGroup(location)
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
        RowFocus.enabled: true

        delegate: LibraryGroupCell {
            required property string location

            objectName: "library-group-" + name
            width: gridView.cellWidth
            height: gridView.cellHeight
            serverBaseUrl: groupsModel.serverBaseUrl
            groupIcon: root.groupIcon
            onOpened: root.openGroup(location)
        }
    }
}
