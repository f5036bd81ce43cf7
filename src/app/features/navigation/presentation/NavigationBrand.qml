import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Velorune

// The rail's brand: the logo (and, when not compact, the name beside it).
// Its tap collapses or expands the rail when the placer says so
// (`hasTapAction`), else switches between music and audiobooks when
// audiobooks are offered, else does nothing.
Item {
    id: root

    property bool compact: false
    property bool hasTapAction: false
    property bool hasModeSwitch: false
    // Replaces the tooltip and the accessible name; "" for none.
    property string label: ""

    signal tapped()
    signal modeSwitchRequested()

    readonly property bool hasAction: hasTapAction || chrome.audiobookModeAvailable
    readonly property string text: label.length > 0 ? label
                                   : chrome.audiobookModeAvailable ? "切换音乐与听书模式" : chrome.brandName

    implicitWidth: compact ? 40 : 40 + 12 + name.implicitWidth
    implicitHeight: 40

    function run() {
        if (hasTapAction)
            tapped()
        else if (chrome.audiobookModeAvailable && hasModeSwitch)
            modeSwitchRequested()
        else if (chrome.audiobookModeAvailable)
            chrome.toggleMode()
    }

    NavigationChromeModel {
        id: chrome
    }

    // The logo: the image on the primary container, clipped to its corners.
    Item {
        id: logoPicture
        width: 40
        height: 40
        anchors.verticalCenter: parent.verticalCenter

        Rectangle {
            id: plate
            anchors.fill: parent
            radius: 14
            color: Theme.primaryContainer
            visible: false
            Image {
                anchors.fill: parent
                source: "qrc:/Velorune/assets/branding/velorune-logo.png"
                sourceSize.width: 80
                sourceSize.height: 80
                fillMode: Image.PreserveAspectFit
                smooth: true
            }
        }
        Rectangle {
            id: logoMask
            anchors.fill: parent
            radius: 14
            visible: false
        }
        OpacityMask {
            anchors.fill: parent
            source: plate
            maskSource: logoMask
        }
    }

    AbstractButton {
        id: logo
        objectName: "player-navigation-logo"
        anchors.fill: logoPicture
        enabled: root.hasAction
        hoverEnabled: true
        Accessible.role: root.hasAction ? Accessible.Button : Accessible.Graphic
        Accessible.name: root.text
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelay
        ToolTip.text: root.text
        onClicked: root.run()
        background: Rectangle {
            radius: 14
            color: Theme.text
            opacity: logo.pressed ? 0.14 : logo.hovered && logo.enabled ? 0.07 : 0
        }
        contentItem: null
    }

    Label {
        id: name
        anchors.left: logoPicture.right
        anchors.leftMargin: 12
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        visible: !root.compact
        text: chrome.brandName
        elide: Text.ElideRight
        maximumLineCount: 1
        color: Theme.text
        font.pixelSize: Theme.titleMedium
        font.weight: Font.Bold
        Accessible.ignored: true
    }
}
