import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// A library or a folder as a row: its cover (or the folder placeholder),
// its name, an optional line under it and a chevron.
ItemDelegate {
    id: row

    property string label: ""
    property string subtitle: ""
    property string coverBookId: ""
    property string coverSource: ""
    property string coverTitle: ""
    property bool coverActive: true

    padding: 12
    // A row that opens something is a stop of the Tab chain (a Controls row
    // takes no focus unless asked: the libraries were out of reach).
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: subtitle !== "" ? label + "，" + subtitle : label

    background: Rectangle {
        radius: Theme.cardRadius
        color: Theme.card
    }

    // On the row's own edge: its list clips at the rows' sides.
    FocusFrame {
        anchors.margins: 0
        radius: Theme.cardRadius
        visible: row.visualFocus
    }

    contentItem: RowLayout {
        spacing: 12

        Item {
            Layout.preferredWidth: 54
            Layout.preferredHeight: 54

            AudiobookCoverTile {
                anchors.fill: parent
                visible: row.coverBookId !== ""
                bookId: row.coverBookId
                coverSource: row.coverSource
                title: row.coverTitle
                size: 128
                radius: 10
                active: row.coverActive && visible
            }

            AudiobookFolderPlaceholder {
                anchors.fill: parent
                visible: row.coverBookId === ""
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Label {
                Layout.fillWidth: true
                text: row.label
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.text
                font.weight: Font.Medium
                Accessible.ignored: true
            }
            Label {
                Layout.fillWidth: true
                visible: row.subtitle !== ""
                text: row.subtitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.textSecondary
                font.pixelSize: Theme.labelMedium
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
