import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// One download task: artwork, title, delete, details, progress, status with
// its pause or resume action, and the last failure. It follows its own task
// only; a finished card plays its track on a tap.
Rectangle {
    id: card

    property string taskId: ""
    // Off while a list keeps the card in its pool.
    property bool active: true

    // The delete button was pressed with the focus on it, which goes with
    // the card: the list hands the focus on first.
    signal removingFocused(int reason)

    objectName: "offline-task-" + card.taskId
    implicitHeight: task.exists ? column.implicitHeight + 24 : 0
    radius: Theme.cardRadius
    color: Theme.card
    activeFocusOnTab: task.exists
    Accessible.role: Accessible.ListItem
    Accessible.name: task.title
    Accessible.onPressAction: task.play()
    Keys.onReturnPressed: task.play()
    Keys.onEnterPressed: task.play()
    Keys.onSpacePressed: task.play()

    OfflineDownloadTaskModel {
        id: task
        trackId: card.taskId
    }

    // Whose a card's buttons are: every card has them, and two tracks can
    // share a title.
    readonly property string whose: task.details.length > 0 ? task.title + " · " + task.details : task.title

    KeyboardRow {}

    MouseArea {
        anchors.fill: parent
        enabled: task.completed
        cursorShape: task.completed ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: task.play()
    }

    ColumnLayout {
        id: column
        x: 12
        y: 12
        width: parent.width - 24
        visible: task.exists
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            Item {
                implicitWidth: 42
                implicitHeight: 42

                TrackArtwork {
                    visible: task.hasArtwork
                    active: card.active && visible
                    trackId: card.taskId
                    serverBaseUrl: task.serverBaseUrl
                    placeholderText: task.title
                    size: 42
                }

                AppIcon {
                    anchors.centerIn: parent
                    visible: !task.hasArtwork
                    name: "music_note"
                    size: 28
                    color: Theme.textSecondary
                }
            }

            // The names beside the artwork: a card a line shorter, so a
            // small window shows more tasks.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Label {
                    objectName: "offline-task-title"
                    Layout.fillWidth: true
                    text: task.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.text
                    font.weight: Font.Medium
                }

                Label {
                    objectName: "offline-task-details"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: task.details
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.textSecondary
                }
            }

            ToolButton {
                id: deleteButton
                objectName: "offline-task-delete"
                icon.source: Theme.icon("delete_outline")
                icon.color: Theme.textSecondary
                ToolTip.visible: hovered
                ToolTip.delay: Theme.toolTipDelay
                ToolTip.text: "删除本地文件"
                Accessible.name: ToolTip.text + "：" + card.whose
                onClicked: {
                    if (deleteButton.activeFocus)
                        card.removingFocused(deleteButton.focusReason)
                    task.remove()
                }
            }
        }

        ProgressBar {
            objectName: "offline-task-progress"
            Layout.fillWidth: true
            from: 0
            to: 1
            indeterminate: task.progress < 0
            value: Math.max(0, task.progress)
            Accessible.name: task.statusText
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Label {
                objectName: "offline-task-status"
                Layout.fillWidth: true
                text: task.statusText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.textSecondary
            }

            // Always in the layout: a button shown late can land on its neighbour.
            Item {
                implicitWidth: action.visible ? action.implicitWidth : 0
                implicitHeight: action.visible ? action.implicitHeight : 0

                TextButton {
                    id: action
                    objectName: "offline-task-action"
                    visible: task.action.length > 0
                    text: task.action === "pause" ? "暂停" : "继续"
                    icon.source: Theme.icon(task.action === "pause" ? "pause" : "play_arrow")
                    Accessible.name: text + "：" + card.whose
                    onClicked: task.action === "pause" ? task.pause() : task.resume()
                }
            }
        }

        Label {
            objectName: "offline-task-error"
            Layout.fillWidth: true
            visible: text.length > 0
            text: task.errorMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.error
        }
    }
}
