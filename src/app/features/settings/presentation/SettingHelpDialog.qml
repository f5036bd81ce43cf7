import QtQuick
import QtQuick.Controls
import Velorune

// The explanation of one settings row; its only action closes it.
// SettingHelpButton makes one per press, opened at once.
AppDialog {
    id: root

    property string helpText: ""
    // Set by the button that makes it.
    property bool openWhenMade: false

    objectName: "setting-help-dialog"
    width: Math.min(440, (Overlay.overlay ? Overlay.overlay.width : 488) - 48)
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    Component.onCompleted: {
        if (root.openWhenMade)
            root.open()
    }

    readonly property ScrollView helpContent: ScrollView {
        implicitHeight: Math.min(helpLabel.implicitHeight, (Overlay.overlay ? Overlay.overlay.height : 480) * 0.5)
        clip: true
        contentWidth: availableWidth

        Label {
            id: helpLabel
            objectName: "setting-help-text"
            width: parent.width
            text: root.helpText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.text
            font.pixelSize: Theme.bodyMedium
            Accessible.name: text
        }
    }

    contentItem: root.helpContent

    footer: DialogButtonBox {
        background: Item {}
        Button {
            objectName: "setting-help-close"
            text: L10n.text["common.close"]
            flat: true
            Accessible.name: text
            onClicked: root.close()
        }
    }
}
