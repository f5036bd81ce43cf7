import QtQuick
import QtQuick.Controls
import Velorune

// Stands in for a page that a later part of the application brings.
PageFrame {
    id: root

    property var route: ({})
    // The first search text of a page that searches ("q" of its location).
    property string initialQuery: ""
    readonly property string pageName: route && route.page ? route.page : ""

    objectName: "placeholder-page"
    title: pageName
    showBack: !(route && route.primary)

    EmptyState {
        objectName: "placeholder-page-state"
        anchors.fill: parent
        icon: Theme.icon("library_music")
        title: root.pageName
        message: L10n.text["routing.pageNotAvailable"]
    }
}
