import QtQuick
import Velorune

// One page of a navigator: the component the router entry names, given the
// entry as its `route`. A primary entry shows nothing here: the shell shows
// its kept-alive page instead.
Item {
    id: root

    property var route: ({})
    readonly property int entryKey: route && route.key !== undefined ? route.key : -1

    Loader {
        id: loader
        anchors.fill: parent
        Component.onCompleted: {
            if (root.route && root.route.page && !root.route.primary)
                loader.setSource(App.pageUrl(root.route.page), { route: root.route })
        }
    }
}
