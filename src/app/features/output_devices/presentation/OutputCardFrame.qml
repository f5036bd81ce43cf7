import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// A card of an output device's control page: an icon in a circle, a title
// and a badge over the card's own content. Without a title it is a plain
// card.
Pane {
    id: root

    property string iconName: ""
    property bool highlighted: false
    property string title: ""
    property string badgeText: ""
    // The badge in green (something is playing).
    property bool badgePositive: false
    default property alias content: body.data
    // Controls at the right end of the title row.
    property alias trailing: trailingRow.data

    padding: 16
    background: Rectangle {
        color: Theme.card
        radius: Theme.cardRadius
    }

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            visible: root.title.length > 0
            spacing: 12

            Rectangle {
                width: 44
                height: 44
                radius: 22
                color: root.highlighted ? Theme.primary : Theme.surfaceContainerHighest
                Accessible.ignored: true

                AppIcon {
                    anchors.centerIn: parent
                    name: root.iconName
                    size: 24
                    color: root.highlighted ? Theme.textOnPrimary : Theme.textSecondary
                }
            }

            HeadingText {
                Layout.fillWidth: true
                text: root.title
                elide: Text.ElideRight
                color: Theme.text
                font.pixelSize: Theme.titleMedium
                font.weight: Font.DemiBold
            }

            Rectangle {
                objectName: "output-card-badge"
                visible: root.badgeText.length > 0
                implicitWidth: badge.implicitWidth + 16
                implicitHeight: badge.implicitHeight + 6
                radius: height / 2
                color: root.badgePositive ? "#2e7d32" : Theme.surfaceContainerHighest

                Label {
                    id: badge
                    anchors.centerIn: parent
                    text: root.badgeText
                    textFormat: Text.PlainText
                    color: root.badgePositive ? "#ffffff" : Theme.textSecondary
                    font.pixelSize: Theme.labelMedium
                    Accessible.name: text
                }
            }

            Row {
                id: trailingRow
                spacing: 4
            }
        }

        ColumnLayout {
            id: body
            Layout.fillWidth: true
            spacing: 8
        }
    }
}
