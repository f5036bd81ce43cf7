import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The download directory: a row that chooses another folder, a notice while
// the chosen folder cannot be reached, and the transfer of the earlier
// downloads into the current folder.
Rectangle {
    id: root

    property string directoryText: ""
    property string directoryNotice: ""
    property bool transferShown: false
    property bool transferring: false
    property string transferLabel: ""

    signal chooseRequested()
    signal transferRequested()

    objectName: "offline-directory-card"
    implicitHeight: column.implicitHeight + 16
    radius: Theme.cardRadius
    color: Theme.card

    ColumnLayout {
        id: column
        x: 0
        y: 8
        width: parent.width
        spacing: 8

        ItemDelegate {
            id: choose
            objectName: "offline-directory-row"
            Layout.fillWidth: true
            enabled: !root.transferring
            // A row takes no focus by default: it opens the chooser, so Tab stops here.
            focusPolicy: Qt.StrongFocus
            Accessible.name: "下载位置 " + root.directoryText
            onClicked: root.chooseRequested()

            FocusFrame {
                visible: choose.visualFocus
            }

            contentItem: RowLayout {
                spacing: 12

                AppIcon {
                    name: "folder"
                    size: 24
                    color: Theme.primary
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2

                    Label {
                        Layout.fillWidth: true
                        text: "下载位置"
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: Theme.text
                        font.pixelSize: Theme.titleMedium
                        font.weight: Font.Medium
                    }

                    Label {
                        objectName: "offline-directory-path"
                        Layout.fillWidth: true
                        text: root.directoryText
                        textFormat: Text.PlainText
                        wrapMode: Text.WrapAnywhere
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        color: Theme.textSecondary
                    }
                }

                AppIcon {
                    name: "chevron_right"
                    size: 24
                    color: Theme.textSecondary
                }
            }
        }

        Label {
            objectName: "offline-directory-notice"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            visible: root.directoryNotice.length > 0
            text: root.directoryNotice
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            color: Theme.error
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            implicitHeight: 1
            visible: root.transferShown
            color: Theme.outline
        }

        Label {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            visible: root.transferShown
            text: "将旧下载位置中的歌曲、歌词和封面转移到当前目录。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.textSecondary
        }

        Button {
            objectName: "offline-transfer-downloads"
            Layout.leftMargin: 16
            Layout.bottomMargin: 8
            visible: root.transferShown
            enabled: !root.transferring
            flat: false
            text: root.transferLabel
            icon.source: root.transferring ? "" : Theme.icon("drive_file_move")
            Accessible.name: text
            onClicked: root.transferRequested()

            AppBusyIndicator {
                visible: root.transferring
                running: visible
                width: 20
                height: 20
                anchors.left: parent.left
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                Accessible.ignored: true
            }
        }
    }
}
