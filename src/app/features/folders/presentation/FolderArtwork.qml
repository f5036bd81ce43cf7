import QtQuick
import Velorune

// A folder's artwork from the artwork cache with rounded corners; a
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

    // Rounded by themselves (the image when it is decoded): no layer per view.
    Rectangle {
        objectName: "folder-artwork-placeholder"
        anchors.fill: parent
        radius: root.radius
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
        // The corner as a fraction of the side in hundredths: a resize of a
        // grid cell seldom decodes the picture again.
        source: root.width > 0 ? Theme.roundedCover(artwork.source, Math.round(root.radius / root.width * 100) / 100) : ""
        sourceSize.width: artwork.size
        sourceSize.height: artwork.size
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        visible: root.showsImage
    }
}
