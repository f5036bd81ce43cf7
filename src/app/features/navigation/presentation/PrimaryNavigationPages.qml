pragma ComponentBehavior: Bound

import QtQuick
import Velorune

// The primary pages visited so far, one per (player mode, destination), each
// built on its first visit and kept with its state; only the current one is
// on stage, the others neither paint nor take input.
Item {
    id: root

    property var model: null
    readonly property string currentKey: model ? model.currentPageKey : ""

    Repeater {
        model: root.model ? root.model.visitedPages : null

        delegate: Loader {
            id: pageLoader

            required property string pageKey
            required property string page
            required property string destination

            objectName: "primary-page-" + pageLoader.pageKey
            anchors.fill: parent
            readonly property bool onStage: pageLoader.pageKey === root.currentKey
            visible: onStage
            enabled: onStage

            Component.onCompleted: setSource(App.pageUrl(pageLoader.page), {
                route: { page: pageLoader.page, primary: true, location: "", queryParameters: {}, pathParameters: {} }
            })

            // The tracks page takes the location's search text.
            Binding {
                target: pageLoader.item
                property: "initialQuery"
                value: root.model ? root.model.q : ""
                when: pageLoader.item !== null && pageLoader.destination === "tracks"
            }
        }
    }
}
