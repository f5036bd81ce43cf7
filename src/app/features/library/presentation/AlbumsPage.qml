import QtQuick
import Velorune

// Every album of the current library.
PageFrame {
    id: page

    property var route: ({})

    objectName: "albums-page"
    title: L10n.text["mediaLibrary.albums"]
    fallbackLocation: "/tracks"

    LibraryGroupsView {
        anchors.fill: parent
        type: "album"
    }
}
