import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// A settings row's title with its help button beside it; it takes only the
// width it needs, and the title wraps when space is short.
RowLayout {
    id: root

    property string title: ""
    property string helpText: ""
    property alias font: titleLabel.font
    property alias color: titleLabel.color

    spacing: 4

    Label {
        id: titleLabel
        objectName: "setting-help-title"
        Layout.fillWidth: true
        Layout.maximumWidth: implicitWidth
        text: root.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.text
        font.pixelSize: Theme.bodyLarge
        Accessible.name: text
    }

    SettingHelpButton {
        Layout.alignment: Qt.AlignVCenter
        title: root.title
        helpText: root.helpText
    }
}
