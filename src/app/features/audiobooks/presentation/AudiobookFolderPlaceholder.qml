import QtQuick
import Velorune

// What stands for a folder without a covered book.
Rectangle {
    radius: 10
    color: Theme.surfaceContainerHighest
    Accessible.ignored: true

    AppIcon {
        anchors.centerIn: parent
        name: "folder"
        size: 30
        color: Theme.textSecondary
    }
}
