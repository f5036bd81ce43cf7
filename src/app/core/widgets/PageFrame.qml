import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// A page with an app bar: the back control, the title and the page's own
// actions, over the page's content.
Page {
    id: root

    // Where back leads when there is nothing to pop.
    property string fallbackLocation: "/tracks"
    property bool showBack: true
    // A page laid over everything with App.pushPage: back takes it off.
    property bool pushedPage: false
    // Escape leaves the page as its back control does, wherever one shows.
    property bool escapeLeaves: true
    default property alias content: body.data
    property alias actions: actionRow.data

    background: Rectangle { color: Theme.scaffold }

    header: ToolBar {
        objectName: "page-app-bar"
        height: Theme.controlHeight + 8
        background: Rectangle { color: Theme.scaffold }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 8
            spacing: 4

            AdaptiveAppBarLeading {
                id: leading
                visible: root.showBack
                router: root.pushedPage ? null : App.router
                navigator: root.pushedPage ? pushedPages : App.router
                fallbackLocation: root.fallbackLocation
            }

            HeadingText {
                objectName: "page-title"
                Layout.fillWidth: true
                Layout.leftMargin: root.showBack ? 0 : 12
                text: root.title
                elide: Text.ElideRight
                color: Theme.text
                font.pixelSize: Theme.titleLarge
                font.weight: Font.Medium
            }

            Row {
                id: actionRow
                spacing: 4
            }
        }
    }

    Item {
        id: body
        anchors.fill: parent
    }

    // Only while the page is in the window: a page taken off the stack can
    // live on a while outside it. A tooltip shown claims Escape too, which
    // makes it ambiguous.
    Shortcut {
        sequence: "Escape"
        enabled: root.escapeLeaves && root.showBack && root.visible && root.Window.window !== null
        onActivated: leading.leave()
        onActivatedAmbiguously: leading.leave()
    }

    QtObject {
        id: pushedPages
        readonly property bool canPop: true
        function pop() { App.popPage() }
    }
}
