import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// One entry of the plug-in centre: icon, title (with the "官方" badge for
// an official plug-in), subtitle and a forward arrow. A disabled card shows
// greyed and does not react.
ItemDelegate {
    id: card

    property string iconName: "extension"
    property string subtitle: ""
    property bool official: false

    implicitHeight: contentItem.implicitHeight + 24
    opacity: enabled ? 1 : 0.5
    // A row takes no focus by default: each entry opens a page, so Tab stops here.
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: card.text + " " + card.subtitle

    background: Rectangle {
        radius: Theme.cardRadius
        color: Theme.card
        border.width: card.visualFocus ? 2 : 0
        border.color: Theme.primary
    }

    contentItem: RowLayout {
        spacing: 12

        AppIcon {
            name: card.iconName
            size: 28
            color: Theme.primary
        }

        Column {
            Layout.fillWidth: true
            spacing: 2

            Row {
                spacing: 6

                Label {
                    text: card.text
                    color: Theme.text
                    font.weight: Font.Medium
                    Accessible.ignored: true
                }

                Label {
                    visible: card.official
                    text: "官方"
                    color: Theme.textOnPrimaryContainer
                    font.pixelSize: Theme.labelMedium
                    leftPadding: 6
                    rightPadding: 6
                    background: Rectangle { color: Theme.primaryContainer; radius: 6 }
                    Accessible.ignored: true
                }
            }

            Label {
                width: parent.width
                text: card.subtitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.textSecondary
                Accessible.ignored: true
            }
        }

        AppIcon {
            name: "chevron_right"
            size: 24
            color: Theme.textSecondary
        }
    }
}
