import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velorune

// A modal question with a confirm and a cancel button. ask() opens it; the
// answer comes once, through `finished(accepted)` and the callback given to
// ask(). Closing it any other way (Escape, outside click) counts as cancel.
Item {
    id: root

    property string title: ""
    property string message: ""
    property string confirmText: L10n.text["common.ok"]
    property string cancelText: L10n.text["common.cancel"]
    property bool destructive: false
    // Items shown under the message, for a question that needs more than
    // plain text (a line in bold, say).
    property alias extraContent: extra.data
    readonly property bool opened: dialog.opened || dialog.visible

    signal finished(bool accepted)

    property var pendingCallback: null
    property bool answered: true

    // options: {title, message, confirmText, cancelText, destructive}; each optional.
    function ask(options, callback) {
        if (!root.answered)
            root.answer(false)
        const o = options || {}
        if (o.title !== undefined) root.title = o.title
        if (o.message !== undefined) root.message = o.message
        if (o.confirmText !== undefined) root.confirmText = o.confirmText
        if (o.cancelText !== undefined) root.cancelText = o.cancelText
        if (o.destructive !== undefined) root.destructive = o.destructive
        root.pendingCallback = callback || null
        root.answered = false
        dialog.open()
    }

    function accept() { root.answer(true) }
    function reject() { root.answer(false) }

    function answer(accepted) {
        if (root.answered)
            return
        root.answered = true
        const callback = root.pendingCallback
        root.pendingCallback = null
        dialog.close()
        root.finished(accepted)
        if (typeof callback === "function")
            callback(accepted)
    }

    // The dialog's content. It is made here, without a parent item, for the
    // dialog to adopt: an id inside a popup's deferred content would not be
    // deferred.
    readonly property Column contentColumn: Column {
        spacing: 8

        Label {
            objectName: "confirm-dialog-message"
            width: parent.width
            visible: text.length > 0
            text: root.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.text
            font.pixelSize: Theme.bodyMedium
            Accessible.name: text
        }

        Column {
            id: extra
            width: parent.width
            spacing: 4
            visible: children.length > 0
        }
    }

    AppDialog {
        id: dialog
        objectName: "confirm-dialog"
        title: root.title
        width: Math.min(420, (root.Window.window ? root.Window.window.width : 420) - 48)
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        onClosed: root.answer(false)

        contentItem: root.contentColumn

        footer: DialogButtonBox {
            // The dialog's own rounded background shows through.
            background: Item {}
            TextButton {
                objectName: "confirm-dialog-cancel"
                text: root.cancelText
                onClicked: root.answer(false)
            }
            TextButton {
                objectName: "confirm-dialog-confirm"
                text: root.confirmText
                Material.foreground: root.destructive ? Theme.error : Theme.primary
                onClicked: root.answer(true)
            }
        }
    }
}
