import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Velorune

// The frameless main window's own title bar: the name at the left, a drag
// area, and minimise, maximise/restore and close at the right. After every
// layout change it tells the host where the bar and its buttons are, so the
// host's caption and button hits match what is drawn.
Rectangle {
    id: root

    objectName: "window-title-bar"
    implicitHeight: 36
    height: 36
    color: Theme.surface

    WindowTitleBarModel {
        id: titleBarModel
    }

    readonly property real pixelRatio: Screen.devicePixelRatio
    readonly property bool maximized: titleBarModel.maximized

    // Many changes within one turn of the event loop sync once, after layout.
    function scheduleSync() {
        if (!syncTimer.running)
            syncTimer.start()
    }

    Timer {
        id: syncTimer
        interval: 0
        onTriggered: root.syncNow()
    }

    function sceneRect(item) {
        const corner = item.mapToItem(null, 0, 0)
        return Qt.rect(corner.x, corner.y, item.width, item.height)
    }

    function syncNow() {
        if (!titleBarModel.attached)
            return
        titleBarModel.syncHitTestBounds(sceneRect(root), sceneRect(maximizeButton), sceneRect(minimizeButton),
                                sceneRect(closeButton), root.pixelRatio)
    }

    onWidthChanged: scheduleSync()
    onHeightChanged: scheduleSync()
    onXChanged: scheduleSync()
    onYChanged: scheduleSync()
    onPixelRatioChanged: scheduleSync()
    onMaximizedChanged: scheduleSync()
    Connections {
        target: titleBarModel
        function onAttachedChanged() { root.scheduleSync() }
    }
    Component.onCompleted: scheduleSync()

    Item {
        id: dragArea
        objectName: "window-title-bar-drag-area"
        anchors.left: parent.left
        anchors.right: buttons.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom

        Text {
            anchors.fill: parent
            leftPadding: 14
            rightPadding: 14
            verticalAlignment: Text.AlignVCenter
            text: "Velorune"
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.text
            font.pixelSize: 14
            font.weight: Font.Medium
        }

        TapHandler {
            onDoubleTapped: titleBarModel.toggleMaximize()
        }
        DragHandler {
            target: null
            onActiveChanged: {
                if (active)
                    titleBarModel.startDragging()
            }
        }
    }

    component CaptionButton: ToolButton {
        id: button

        property string tip
        property bool isClose: false
        property Component glyph

        width: 46
        height: 36
        padding: 0
        focusPolicy: Qt.NoFocus
        ToolTip.text: tip
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelay
        background: Rectangle {
            color: !button.hovered && !button.pressed ? "transparent"
                 : button.isClose ? Theme.errorContainer
                 : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.12)
        }
        contentItem: Item {
            Loader {
                anchors.centerIn: parent
                width: 16
                height: 16
                sourceComponent: button.glyph
            }
        }
    }

    Row {
        id: buttons
        anchors.right: parent.right
        anchors.top: parent.top
        onXChanged: root.scheduleSync()

        CaptionButton {
            id: minimizeButton
            objectName: "window-minimize-button"
            tip: "最小化"
            Accessible.name: "最小化窗口"
            onClicked: titleBarModel.minimize()
            glyph: Item {
                Rectangle {
                    anchors.centerIn: parent
                    width: 10
                    height: 1
                    color: Theme.text
                }
            }
        }

        CaptionButton {
            id: maximizeButton
            objectName: "window-maximize-button"
            tip: root.maximized ? "还原" : "最大化"
            Accessible.name: root.maximized ? "还原窗口" : "最大化窗口"
            onClicked: titleBarModel.toggleMaximize()
            glyph: root.maximized ? restoreGlyph : maximizeGlyph
        }

        CaptionButton {
            id: closeButton
            objectName: "window-close-button"
            tip: "关闭"
            Accessible.name: "关闭窗口"
            isClose: true
            onClicked: titleBarModel.requestClose()
            glyph: Item {
                Repeater {
                    model: [45, -45]
                    Rectangle {
                        required property int modelData
                        anchors.centerIn: parent
                        width: 13
                        height: 1
                        rotation: modelData
                        color: Theme.text
                    }
                }
            }
        }
    }

    Component {
        id: maximizeGlyph
        Item {
            Rectangle {
                anchors.centerIn: parent
                width: 10
                height: 10
                color: "transparent"
                border.width: 1
                border.color: Theme.text
            }
        }
    }

    Component {
        id: restoreGlyph
        Item {
            Rectangle {
                x: 5
                y: 3
                width: 8
                height: 8
                color: "transparent"
                border.width: 1
                border.color: Theme.text
            }
            Rectangle {
                x: 3
                y: 5
                width: 8
                height: 8
                color: Theme.surface
                border.width: 1
                border.color: Theme.text
            }
        }
    }
}
