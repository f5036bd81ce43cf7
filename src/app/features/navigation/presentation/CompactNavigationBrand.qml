import QtQuick
import QtQuick.Controls
import Velorune

// The brand of the narrow top bar: a small logo and the name. The logo
// switches between music and audiobooks when audiobooks are offered.
Row {
    id: root

    spacing: 10

    NavigationChromeModel {
        id: chrome
    }

    AbstractButton {
        objectName: "navigation-compact-logo"
        width: 30
        height: 30
        anchors.verticalCenter: parent.verticalCenter
        enabled: chrome.audiobookModeAvailable
        Accessible.role: enabled ? Accessible.Button : Accessible.Graphic
        // As a button it says what it does, as the rail's brand does; the
        // name beside it is read by neither.
        Accessible.name: enabled ? "切换音乐与听书模式" : chrome.brandName
        onClicked: chrome.toggleMode()
        background: Image {
            source: "qrc:/Velorune/assets/branding/velorune-logo.png"
            sourceSize.width: 60
            sourceSize.height: 60
            fillMode: Image.PreserveAspectFit
            smooth: true
        }
        contentItem: null
    }

    Label {
        anchors.verticalCenter: parent.verticalCenter
        text: chrome.brandName
        color: Theme.text
        font.pixelSize: Theme.titleMedium
        font.weight: Font.Bold
        Accessible.ignored: true
    }
}
