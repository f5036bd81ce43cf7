pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velorune

// The music queue: play, remove, reorder (by the handle), add and clear
// entries, and jump back to the one that plays. On opening it shows the
// current entry once; later changes of the current track leave the list
// where the user put it. The host gives it a bounded height.
Rectangle {
    id: root

    // Inside the compact layout's bottom sheet rather than the desktop column.
    property bool inSheet: false
    // The list's row height; the reveal relies on every row having it.
    readonly property int rowHeight: 62
    property bool initialRevealDone: false

    // The close button.
    signal closeRequested()
    // The output-device button: the host opens its device chooser for the
    // current track and the queue.
    // With the panel's current queue index.
    signal castDevicesRequested(int index)

    objectName: "queue-panel"
    implicitWidth: 380
    implicitHeight: 560
    radius: inSheet ? 28 : 30
    color: Theme.card
    border.width: inSheet ? 0 : 1
    border.color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, Theme.dark ? 0.3 : 0.35)

    QueuePanelModel {
        id: queue
        onCurrentChanged: root.scheduleInitialReveal()
        onCountChanged: root.scheduleInitialReveal()
    }

    // Puts the row's middle at 42 % of the list's height, as near as the list allows.
    function reveal(row: int, animated: bool) {
        if (!root.visible || row < 0 || row >= queue.count || list.height <= 0)
            return
        list.forceLayout()
        const maxOffset = Math.max(0, queue.count * root.rowHeight + list.bottomMargin - list.height)
        const target = list.originY + queue.revealOffset(row, list.height, maxOffset)
        revealAnimation.stop()
        if (animated) {
            revealAnimation.to = target
            revealAnimation.start()
        } else {
            list.contentY = target
        }
    }

    function scheduleInitialReveal() {
        if (!root.initialRevealDone && queue.currentIndex >= 0)
            revealLater.restart()
    }

    function initialReveal() {
        if (root.initialRevealDone || queue.currentIndex < 0 || !list.visible || list.height <= 0)
            return
        root.initialRevealDone = true
        root.reveal(queue.currentIndex, false)
    }

    Component.onCompleted: scheduleInitialReveal()

    // The first reveal waits for the turn of the event loop after the list
    // is laid out.
    Timer {
        id: revealLater
        interval: 0
        onTriggered: root.initialReveal()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: root.inSheet ? 14 : 18
        spacing: root.inSheet ? 8 : 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            Rectangle {
                Layout.preferredWidth: 38
                Layout.preferredHeight: 38
                radius: 12
                color: Theme.primaryContainer
                AppIcon {
                    anchors.centerIn: parent
                    name: "queue-music"
                    size: 22
                    color: Theme.textOnPrimaryContainer
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                HeadingText {
                    objectName: "queue-title"
                    Layout.fillWidth: true
                    text: L10n.text["mediaLibrary.queue"]
                    elide: Text.ElideRight
                    color: Theme.text
                    font.pixelSize: Theme.titleMedium
                    font.weight: Font.DemiBold
                }
                Label {
                    objectName: "queue-summary"
                    Layout.fillWidth: true
                    text: queue.summary
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.textSecondary
                    font.pixelSize: Theme.labelMedium
                    Accessible.name: text
                }
            }

            QueueIconButton {
                objectName: "queue-close"
                iconName: "close"
                tooltip: L10n.text["common.close"]
                onClicked: root.closeRequested()
            }
        }

        // A Row, not a layout: Qt 6.4's layouts miss a button shown late, and
        // the cast and clear buttons come with the first track.
        Item {
            Layout.fillWidth: true
            implicitHeight: queueActions.height

            Row {
                id: queueActions
                anchors.right: parent.right
                spacing: 2

                QueueIconButton {
                    objectName: "queue-locate-current"
                    iconName: "my-location"
                    tooltip: L10n.text["queue.nowPlaying"]
                    enabled: queue.currentIndex >= 0
                    onClicked: root.reveal(queue.currentIndex, true)
                }
                QueueIconButton {
                    objectName: "queue-add-tracks"
                    iconName: "playlist-add"
                    tooltip: L10n.text["mediaLibrary.addToQueue"]
                    onClicked: addSheet.open()
                }
                QueueIconButton {
                    objectName: "queue-cast-devices"
                    iconName: "cast"
                    tooltip: "音频投送 / 遥控"
                    visible: queue.count > 0
                    onClicked: root.castDevicesRequested(queue.currentIndex)
                }
                QueueIconButton {
                    objectName: "queue-clear"
                    iconName: "delete-sweep"
                    tooltip: L10n.text["mediaLibrary.clearQueue"]
                    visible: queue.count > 0
                    onClicked: queue.clear()
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            QueueEmptyMessage {
                anchors.fill: parent
                visible: queue.count === 0
            }

            ListView {
                id: list

                // The row being dragged by its handle, and how far.
                property int dragFrom: -1
                property real dragOffset: 0
                readonly property int dropRow: dragFrom < 0 ? -1
                    : Math.max(0, Math.min(queue.count - 1, dragFrom + Math.round(dragOffset / root.rowHeight)))

                objectName: "queue-list"
                RowFocus.enabled: true
                anchors.fill: parent
                visible: queue.count > 0
                clip: true
                model: queue.entries
                bottomMargin: 6
                boundsBehavior: Flickable.StopAtBounds
                interactive: dragFrom < 0
                keyNavigationEnabled: true
                onHeightChanged: root.scheduleInitialReveal()
                ScrollBar.vertical: ScrollBar {}

                NumberAnimation {
                    id: revealAnimation
                    target: list
                    property: "contentY"
                    duration: 240
                    easing.type: Easing.OutCubic
                }

                // Where a dragged entry would land.
                Rectangle {
                    parent: list.contentItem
                    visible: list.dragFrom >= 0 && list.dropRow !== list.dragFrom
                    x: 8
                    width: list.width - 16
                    height: 3
                    radius: 1.5
                    color: Theme.primary
                    y: (list.dropRow > list.dragFrom ? list.dropRow + 1 : list.dropRow) * root.rowHeight - 1.5
                    z: 3
                }

                delegate: ItemDelegate {
                    id: row

                    required property int index
                    required property string trackId
                    required property string title
                    required property string artist
                    required property string artworkUrl
                    required property bool loaded

                    readonly property bool current: index === queue.currentIndex
                    readonly property bool dragged: list.dragFrom === index
                    // The row as its buttons read it, as it shows: a queue
                    // can hold one track twice.
                    readonly property string subject: (index + 1) + " · " + title
                                                      + (artist.length > 0 ? " · " + artist : "")

                    objectName: "queue-" + trackId + "-" + index
                    width: ListView.view ? ListView.view.width : 0
                    height: root.rowHeight
                    padding: 0
                    leftPadding: 6
                    rightPadding: 2
                    z: dragged ? 2 : 0
                    focusPolicy: Qt.StrongFocus
                    hoverEnabled: true
                    Accessible.name: title
                    Accessible.description: artist
                    transform: Translate { y: row.dragged ? list.dragOffset : 0 }

                    Component.onCompleted: if (!row.loaded) queue.hydrate(row.index)
                    onClicked: queue.playAt(row.index)
                    Keys.onDeletePressed: queue.removeAt(row.index)
                    // Reordering without a mouse: Ctrl+Up and Ctrl+Down.
                    Keys.onUpPressed: event => {
                        event.accepted = (event.modifiers & Qt.ControlModifier) && row.index > 0
                        if (event.accepted)
                            queue.moveItem(row.index, row.index - 1)
                    }
                    Keys.onDownPressed: event => {
                        event.accepted = (event.modifiers & Qt.ControlModifier) && row.index < queue.count - 1
                        if (event.accepted)
                            queue.moveItem(row.index, row.index + 1)
                    }

                    // A fetch of the record failed: ask again while the row shows.
                    Connections {
                        target: queue
                        enabled: !row.loaded
                        function onRetryHydration() { queue.hydrate(row.index) }
                    }

                    // The moves of the handle's menu.
                    Menu {
                        id: moveMenu
                        objectName: "queue-move-menu-" + row.index
                        // Read as the handle that opens it.
                        PopupName {
                            popup: moveMenu
                            name: L10n.text["common.inContext"].arg(L10n.text["queue.reorder"]).arg(row.subject)
                        }
                        MenuItem {
                            objectName: "queue-move-up-" + row.index
                            text: L10n.text["queue.moveUp"]
                            Accessible.name: text
                            enabled: row.index > 0
                            onTriggered: queue.moveItem(row.index, row.index - 1)
                        }
                        MenuItem {
                            objectName: "queue-move-down-" + row.index
                            text: L10n.text["queue.moveDown"]
                            Accessible.name: text
                            enabled: row.index < queue.count - 1
                            onTriggered: queue.moveItem(row.index, row.index + 1)
                        }
                    }

                    background: Rectangle {
                        radius: 16
                        color: row.dragged ? Theme.surfaceContainerHighest : "transparent"
                        Rectangle {
                            anchors.fill: parent
                            radius: parent.radius
                            color: Theme.primaryContainer
                            opacity: row.current ? 0.7 : 0
                            Behavior on opacity { NumberAnimation { duration: 200 } }
                        }
                        Rectangle {
                            anchors.fill: parent
                            radius: parent.radius
                            color: Theme.text
                            opacity: row.pressed ? 0.08 : row.hovered || row.visualFocus ? 0.04 : 0
                        }
                    }

                    contentItem: RowLayout {
                        spacing: 10

                        Item {
                            Layout.preferredWidth: 22
                            Layout.preferredHeight: 22
                            AppIcon {
                                objectName: "queue-current-icon"
                                anchors.centerIn: parent
                                visible: row.current
                                name: queue.isPlaying ? "equalizer" : "pause-circle"
                                size: 20
                                color: Theme.primary
                            }
                            Label {
                                anchors.centerIn: parent
                                visible: !row.current
                                text: String(row.index + 1)
                                color: Theme.textSecondary
                                font.pixelSize: Theme.labelMedium
                                Accessible.ignored: true
                            }
                        }

                        PlayerTrackArtwork {
                            Layout.preferredWidth: 42
                            Layout.preferredHeight: 42
                            visible: row.loaded
                            artworkUrl: row.artworkUrl
                            identity: row.trackId
                            title: row.title
                            radius: 12
                            size: 128
                        }

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 1
                            Label {
                                Layout.fillWidth: true
                                text: row.title
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                color: row.current ? Theme.primary : Theme.text
                                font.pixelSize: Theme.bodyLarge
                                font.weight: row.current ? Font.Bold : Font.Normal
                                Accessible.ignored: true
                            }
                            Label {
                                Layout.fillWidth: true
                                visible: row.loaded
                                text: row.artist
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                color: Theme.textSecondary
                                font.pixelSize: Theme.labelMedium
                                Accessible.ignored: true
                            }
                        }

                        QueueIconButton {
                            objectName: "queue-remove-" + row.index
                            visible: row.loaded
                            iconName: "remove-circle"
                            iconColor: Theme.textSecondary
                            tooltip: L10n.text["mediaLibrary.removeFromQueue"]
                            subject: row.subject
                            onClicked: queue.removeAt(row.index)
                        }

                        // Reorders at once on press; the list itself does not drag rows.
                        // Pressed without dragging (or from the keyboard) it
                        // offers the moves a screen reader can reach.
                        QueueIconButton {
                            objectName: "queue-drag-" + row.index
                            visible: row.loaded
                            Layout.preferredWidth: 36
                            Layout.preferredHeight: 44
                            iconName: "drag-handle"
                            iconColor: Theme.textSecondary
                            tooltip: L10n.text["queue.reorder"]
                            subject: row.subject
                            onClicked: moveMenu.popup(row.width - moveMenu.implicitWidth, row.height)

                            DragHandler {
                                target: null
                                xAxis.enabled: false
                                dragThreshold: 0
                                cursorShape: Qt.ClosedHandCursor
                                onActiveChanged: {
                                    if (active) {
                                        list.dragOffset = 0
                                        list.dragFrom = row.index
                                    } else if (list.dragFrom === row.index) {
                                        const to = list.dropRow
                                        list.dragFrom = -1
                                        list.dragOffset = 0
                                        queue.moveItem(row.index, to)
                                    }
                                }
                                onTranslationChanged: {
                                    if (active)
                                        list.dragOffset = translation.y
                                }
                            }
                            HoverHandler {
                                cursorShape: Qt.OpenHandCursor
                            }
                        }
                    }
                }
            }
        }
    }

    QueueAddSheet {
        id: addSheet
    }
}
