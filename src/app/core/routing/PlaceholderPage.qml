import QtQuick
import QtQuick.Controls
import Velorune

// Stands in for a page that a later part of the application brings.
PageFrame {
    id: root

    property var route: ({})
    // The first search text of a page that searches ("q" of its location).
    property string initialQuery: ""
    // The page's own name is internal: it is never shown.
    readonly property string pageName: route && route.page ? route.page : ""

    objectName: "placeholder-page"
    title: L10n.text["routing.comingSoon"]
    showBack: !(route && route.primary)

    EmptyState {
        objectName: "placeholder-page-state"
        anchors.fill: parent
        icon: Theme.icon("library_music")
        title: root.title
        message: L10n.text["routing.pageNotAvailable"]
    }
}
