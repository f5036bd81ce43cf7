import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// A settings switch: its title (with a help button when it has help text)
// and the switch, which shows the given value and only reports a change; the
// stored value moves it.
RowLayout {
    id: root

    property string title: ""
    property string helpText: ""
    property bool checked: false
    property string switchKey: ""
    property string iconName: ""

    signal toggledTo(bool value)

    Layout.fillWidth: true
    spacing: 8

    AppIcon {
        visible: root.iconName.length > 0
        name: root.iconName
        size: 22
        color: Theme.primary
    }

    SettingHelpTitle {
        Layout.fillWidth: true
        visible: root.helpText.length > 0
        title: root.title
        helpText: root.helpText
    }

    Label {
        Layout.fillWidth: true
        visible: root.helpText.length === 0
        text: root.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: root.enabled ? Theme.text : Theme.textSecondary
        font.pixelSize: Theme.bodyLarge
        Accessible.ignored: true
    }

    // The title with its help button takes only its own width: the rest
    // goes here, so every switch of a card stands in one column at its end.
    Item {
        Layout.fillWidth: true
        Layout.preferredWidth: 0
    }

    Switch {
        id: control
        objectName: root.switchKey
        checked: root.checked
        Accessible.name: root.title
        onToggled: {
            const value = control.checked
            control.checked = Qt.binding(() => root.checked)
            root.toggledTo(value)
        }
    }
}
