import QtQuick
import QtQuick.Controls
import Velorune

// The small help button of a settings row: its dialog shows the row's
// explanation and only closes. Found by its row's title
// ("setting-help-" + title).
ToolButton {
    id: root

    property string title: ""
    property string helpText: ""

    objectName: "setting-help-" + root.title
    implicitWidth: 32
    implicitHeight: 32
    width: 32
    height: 32
    padding: 0
    topInset: 0
    bottomInset: 0
    leftInset: 0
    rightInset: 0
    icon.source: Theme.icon("help_outline")
    icon.width: 18
    icon.height: 18
    icon.color: Theme.textSecondary
    ToolTip.text: root.title
    ToolTip.visible: hovered
    ToolTip.delay: Theme.toolTipDelay
    Accessible.name: L10n.text["settings.helpFor"].arg(root.title)

    // A dialog made per press, not per button: a settings page has dozens
    // of these buttons.
    onClicked: {
        dialogLoader.active = false
        dialogLoader.setSource(Qt.resolvedUrl("SettingHelpDialog.qml"),
                               { title: root.title, helpText: root.helpText, openWhenMade: true })
        dialogLoader.active = true
    }

    Loader {
        id: dialogLoader
        active: false
    }
}
