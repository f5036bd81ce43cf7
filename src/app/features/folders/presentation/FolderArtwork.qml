pragma ComponentBehavior: Bound

import QtQuick
import Qt5Compat.GraphicalEffects
import Velorune

// A folder's artwork from the artwork cache, clipped to rounded corners; a
// folder icon on a tinted box without a URL, while loading and on failure.
Item {
    id: root

    property string url: ""
    property real radius: 12

    readonly property bool showsImage: image.status === Image.Ready
    implicitWidth: 52
    implicitHeight: 52
    Accessible.ignored: true

    FolderArtworkSource {
        id: artwork
        url: root.url
    }

    Rectangle {
        id: mask
        anchors.fill: parent
        radius: root.radius
        visible: false
    }

    // Through a layer with the mask as its effect: a hidden item read by an
    // OpacityMask went blank for good once a child of it (the picture) was
    // shown late (Qt 6.4).
    Item {
        id: content
        anchors.fill: parent
        layer.enabled: true
        layer.effect: OpacityMask {
            maskSource: mask
        }

        Rectangle {
            objectName: "folder-artwork-placeholder"
            anchors.fill: parent
            color: Qt.rgba(Theme.secondaryContainer.r, Theme.secondaryContainer.g, Theme.secondaryContainer.b, 0.55)
            visible: !root.showsImage

            StateIcon {
                anchors.centerIn: parent
                source: Theme.icon("folder")
                size: 26
                color: Theme.primary
            }
        }

        Image {
            id: image
            anchors.fill: parent
            source: artwork.source
            sourceSize.width: artwork.size
            sourceSize.height: artwork.size
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            visible: root.showsImage
        }
    }
}
