import QtQuick
import QtQuick.Controls
import Velorune

// The host of the output device sheet on a screen: it opens the sheet when
// one is asked for (showCastDeviceSheet), as a dialog in a window 700 or
// more wide and as a panel from the bottom edge otherwise, shows the sheet's
// messages on the screen below it, and gives the focus back to the control
// that opened it.
Item {
    id: host

    anchors.fill: parent

    property Item opener: null
    // The control that opened it showed the keyboard's focus.
    property bool keyboardOpened: false
    readonly property bool wide: Window.window ? Window.window.width >= 700 : false
    readonly property string sheetName: "音频投送 / 遥控"

    function openSheet() {
        opener = Window.window ? Window.window.activeFocusItem : null
        const reason = host.ownValue(opener, "focusReason")
        keyboardOpened = host.ownValue(opener, "visualFocus") === true || reason === Qt.TabFocusReason
                         || reason === Qt.BacktabFocusReason
        if (host.wide)
            dialog.open()
        else
            panel.open()
    }

    // A value a control has and another item has not (how it got the focus).
    function ownValue(item, name) {
        return item ? item[name] : undefined
    }

    function closeSheet() {
        dialog.close()
        panel.close()
    }

    function sheetClosed() {
        if (dialog.visible || panel.visible)
            return
        hostModel.finish()
        if (host.opener)
            host.opener.forceActiveFocus()
        host.opener = null
    }

    CastDeviceSheetHostModel {
        id: hostModel
        onRequested: host.openSheet()
    }

    AppDialog {
        id: dialog
        objectName: "cast-sheet-dialog"
        width: Math.min(host.width - 32, 480)
        height: Math.min(host.height - 32, 600)
        padding: 0
        standardButtons: Dialog.NoButton
        // A press beside the sheet while an address is typed keeps it.
        closePolicy: (dialogContent.item as CastDeviceContent)?.holdsDraft
                     ? Popup.CloseOnEscape : Popup.CloseOnEscape | Popup.CloseOnPressOutside
        background: Rectangle {
            color: Theme.card
            radius: 16
        }
        onAboutToHide: (dialogContent.item as CastDeviceContent)?.closing()
        onClosed: host.sheetClosed()

        PopupName { popup: dialog; name: host.sheetName }

        Loader {
            id: dialogContent
            anchors.fill: parent
            active: dialog.visible
            sourceComponent: sheetContent
            onLoaded: (item as CastDeviceContent).keyboardOpened = host.keyboardOpened
        }
    }

    // The narrow form: a rounded panel three quarters of the window high,
    // standing 10 pixels clear of the window's sides and bottom edge.
    BottomSheet {
        id: panel
        objectName: "cast-sheet-panel"
        height: parent ? parent.height * 0.75 + 10 : 0
        padding: 0
        topPadding: 0
        background: Item {}
        // Named as its heading, which it shows inside its frame.
        accessibleName: host.sheetName
        closePolicy: (panelContent.item as CastDeviceContent)?.holdsDraft
                     ? Popup.CloseOnEscape : Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onAboutToHide: (panelContent.item as CastDeviceContent)?.closing()
        onClosed: host.sheetClosed()

        Rectangle {
            objectName: "cast-sheet-panel-frame"
            x: 10
            width: panel.availableWidth - 20
            height: panel.availableHeight - 10
            radius: 20
            color: Theme.card
            border.width: 1
            border.color: Theme.outline
            clip: true

            Loader {
                id: panelContent
                anchors.fill: parent
                anchors.margins: 1
                active: panel.visible
                sourceComponent: sheetContent
                onLoaded: (item as CastDeviceContent).keyboardOpened = host.keyboardOpened
            }
        }
    }

    Component {
        id: sheetContent

        CastDeviceContent {}
    }

    Connections {
        target: dialogContent.item
        ignoreUnknownSignals: true

        function onCloseRequested() { host.closeSheet() }
        function onMessageRequested(text) { messages.show(text, 3000) }
    }

    Connections {
        target: panelContent.item
        ignoreUnknownSignals: true

        function onCloseRequested() { host.closeSheet() }
        function onMessageRequested(text) { messages.show(text, 3000) }
    }

    MessageBar {
        id: messages
        objectName: "cast-sheet-messages"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        z: 10
    }
}
