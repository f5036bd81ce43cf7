import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// One tappable row of a settings card: a leading icon (or a small progress
// circle while `busy`), a title, an optional second line and a trailing mark.
ItemDelegate {
    id: root

    property string iconName: ""
    property string subtitle: ""
    property bool busy: false
    // A chevron by default; "open_in_new" for a link, "" for none.
    property string trailingIcon: "chevron_right"

    Layout.fillWidth: true
    padding: 12
    // A row takes no focus by default: it opens something, so Tab stops here.
    focusPolicy: Qt.StrongFocus
    Accessible.name: root.text
    Accessible.description: root.subtitle

    contentItem: RowLayout {
        spacing: 16

        Item {
            implicitWidth: 24
            implicitHeight: 24

            AppIcon {
                anchors.centerIn: parent
                visible: !root.busy
                name: root.iconName
                size: 24
                color: root.enabled ? Theme.primary : Theme.textSecondary
            }

            AppBusyIndicator {
                anchors.centerIn: parent
                visible: root.busy
                running: visible
                width: 24
                height: 24
                Accessible.ignored: true
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Label {
                Layout.fillWidth: true
                text: root.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: root.enabled ? Theme.text : Theme.textSecondary
                font.pixelSize: Theme.bodyLarge
                Accessible.ignored: true
            }

            Label {
                Layout.fillWidth: true
                visible: root.subtitle.length > 0
                text: root.subtitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                color: Theme.textSecondary
                font.pixelSize: Theme.bodyMedium
                Accessible.ignored: true
            }
        }

        AppIcon {
            visible: root.trailingIcon.length > 0
            name: root.trailingIcon.length > 0 ? root.trailingIcon : "chevron_right"
            size: 20
            color: Theme.textSecondary
        }
    }

    FocusFrame {
        anchors.fill: parent
        visible: root.visualFocus
    }
}
