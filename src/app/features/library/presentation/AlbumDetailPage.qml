import QtQuick
import Velorune

// One album: its tracks in library order, played from the header or a row.
PageFrame {
    id: page

    property var route: ({})
    readonly property string albumName: route && route.pathParameters && route.pathParameters.albumName
                                        ? String(route.pathParameters.albumName) : ""

    objectName: "album-detail-page"
    title: albumName
    fallbackLocation: "/tracks"

    TrackGroupView {
        anchors.fill: parent
        type: "album"
        name: page.albumName
    }
}
