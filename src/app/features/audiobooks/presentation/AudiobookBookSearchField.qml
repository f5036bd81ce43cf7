import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velorune

// The search field of the audiobook pages: rounded and filled, a search
// icon in front, a clear button while it holds text. Every edit, and the
// clearing, is reported as a change.
TextField {
    id: root

    signal changed()

    objectName: "audiobook-search"
    placeholderText: "搜索书名、作者、演播者或系列"
    inputMethodHints: Qt.ImhNoPredictiveText
    EnterKey.type: Qt.EnterKeySearch
    Accessible.name: placeholderText
    leftPadding: 44
    rightPadding: clear.visible ? clear.width + 8 : 16
    topPadding: 12
    bottomPadding: 12
    verticalAlignment: TextInput.AlignVCenter
    color: Theme.text
    placeholderTextColor: Theme.placeholderText
    onTextEdited: root.changed()

    background: Rectangle {
        implicitHeight: 48
        radius: height / 2
        color: Theme.surfaceContainerHighest
        border.width: root.activeFocus ? 2 : 0
        border.color: Theme.primary
    }

    AppIcon {
        anchors.left: parent.left
        anchors.leftMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        name: "search"
        size: 20
        color: Theme.textSecondary
    }

    ToolButton {
        id: clear
        objectName: "audiobook-search-clear"
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        visible: root.text.length > 0
        icon.source: Theme.icon("close")
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelay
        ToolTip.text: "清除搜索"
        Accessible.name: ToolTip.text
        onClicked: {
            root.clear()
            root.changed()
        }
    }
}
