import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The playing track's title and artist line beside its favourite heart.
RowLayout {
    id: root

    property string title: ""
    property string subtitle: ""
    property bool favorite: false
    // One title line in the mobile form, two larger ones on the desktop.
    property bool mobile: false
    property int textAlignment: Qt.AlignLeft
    // Off where another favourite toggle is in sight.
    property bool favoriteShown: true

    signal favoriteToggled()

    spacing: 8
    // Its heart is read within the track it names, apart from the controls'
    // own toggle below.
    Accessible.role: Accessible.Grouping
    Accessible.name: root.title

    ColumnLayout {
        Layout.fillWidth: true
        // Wrapped text feeds its width back: the row decides it.
        Layout.preferredWidth: 100
        spacing: 4

        HeadingText {
            objectName: root.mobile ? "mobile-track-title" : "player-track-title"
            Layout.fillWidth: true
            Layout.preferredWidth: 100
            text: root.title
            color: Theme.text
            font.pixelSize: root.mobile ? Theme.titleLarge : Theme.titleLarge + 6
            font.weight: Font.Bold
            wrapMode: Text.Wrap
            maximumLineCount: root.mobile ? 1 : 2
            elide: Text.ElideRight
            horizontalAlignment: root.textAlignment
        }

        Label {
            objectName: "player-track-subtitle"
            Layout.fillWidth: true
            Layout.preferredWidth: 100
            text: root.subtitle
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font.pixelSize: Theme.bodyMedium
            maximumLineCount: 1
            elide: Text.ElideRight
            horizontalAlignment: root.textAlignment
        }
    }

    ToolButton {
        objectName: "player-identity-favorite"
        Layout.alignment: Qt.AlignVCenter
        visible: root.favoriteShown
        implicitWidth: 44
        implicitHeight: 44
        padding: 0
        readonly property string tip: root.favorite ? L10n.text["mediaLibrary.removeFavorite"]
                                                    : L10n.text["mediaLibrary.addFavorite"]
        Accessible.name: tip
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelay
        ToolTip.text: tip
        onClicked: root.favoriteToggled()
        FocusFrame {
            radius: width / 2
            visible: parent.visualFocus
        }
        contentItem: Item {
            AppIcon {
                anchors.centerIn: parent
                name: root.favorite ? "favorite" : "favorite_border"
                size: 24
                color: root.favorite ? "#e84a6f" : Theme.textSecondary
            }
        }
    }
}
