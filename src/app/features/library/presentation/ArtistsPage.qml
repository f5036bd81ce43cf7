import QtQuick
import Velorune

// Every artist of the current library.
PageFrame {
    id: page

    property var route: ({})

    objectName: "artists-page"
    title: L10n.text["mediaLibrary.artists"]
    fallbackLocation: "/tracks"

    LibraryGroupsView {
        anchors.fill: parent
        type: "artist"
    }
}
