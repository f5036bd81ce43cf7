import QtQuick
import Velorune

// One artist: their tracks in library order, played from the header or a row.
PageFrame {
    id: page

    property var route: ({})
    readonly property string artistName: route && route.pathParameters && route.pathParameters.artistName
                                         ? String(route.pathParameters.artistName) : ""

    objectName: "artist-detail-page"
    title: artistName
    fallbackLocation: "/tracks"

    TrackGroupView {
        anchors.fill: parent
        type: "artist"
        name: page.artistName
    }
}
