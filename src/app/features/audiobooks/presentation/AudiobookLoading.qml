import QtQuick
import Velorune

// The centred progress indicator of an audiobook destination while its main
// data loads for the first time.
Item {
    id: root

    implicitWidth: indicator.implicitWidth
    implicitHeight: indicator.implicitHeight

    AppBusyIndicator {
        id: indicator
        objectName: "audiobook-loading"
        anchors.centerIn: parent
        running: root.visible
        Accessible.name: "正在加载"
    }
}
