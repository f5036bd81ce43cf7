import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velorune

// The full player's controls block: the error line, the times, the info
// chips, the seek slider (which seeks once, on release) and the row of
// actions around the transport.
Rectangle {
    id: root

    // The mobile form: smaller buttons, and the row may stack.
    property bool compact: false
    property string trackId: ""
    property bool favorite: false
    // Only the mobile layout offers the desktop lyrics switch here.
    property bool desktopLyricsToggle: false
    property bool desktopLyricsOn: false

    signal favoriteToggled()
    signal desktopLyricsToggled()
    signal lyricsRequested()
    signal queueRequested()

    readonly property alias model: controls
    readonly property real secondarySize: compact ? 42 : 46
    readonly property real primarySize: compact ? 64 : 70
    readonly property bool stacked: PlayerFormat.actionRowStacked(compact, desktopLyricsToggle, width - 2 * padding)
    readonly property real padding: compact ? 14 : 18
    // Stacked, the actions wrap in runs of as many as fit the width, so a
    // narrow window never pushes them out of the box.
    readonly property bool hasDownload: trackId.length > 0
    readonly property int actionCount: 5 + (hasDownload ? 1 : 0) + (desktopLyricsToggle ? 1 : 0)
    readonly property int actionsPerRun: Math.max(1, Math.min(actionCount, Math.floor((width - 2 * padding + 2) / 42)))

    function runRow(order: int): int { return stacked ? Math.floor(order / actionsPerRun) : 0 }
    function runColumn(order: int, unstacked: int): int { return stacked ? order % actionsPerRun : unstacked }

    objectName: "player-controls"
    implicitHeight: column.implicitHeight + 2 * padding
    radius: compact ? 25 : 28
    color: Qt.rgba(Theme.card.r, Theme.card.g, Theme.card.b, Theme.dark ? 0.72 : 0.82)
    border.width: 1
    border.color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, 0.25)

    PlaybackControlsModel {
        id: controls
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: root.padding
        spacing: root.compact ? 6 : 8

        Label {
            objectName: "player-error"
            Layout.fillWidth: true
            visible: controls.errorMessage.length > 0
            text: controls.errorMessage
            textFormat: Text.PlainText
            color: Theme.error
            font.pixelSize: Theme.bodyMedium
            maximumLineCount: 1
            elide: Text.ElideRight
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Label {
                objectName: "player-position-time"
                text: PlayerFormat.playbackTime(controls.positionMs)
                color: Theme.textSecondary
                font.pixelSize: Theme.labelMedium
            }
            Item { Layout.fillWidth: true }
            AppBusyIndicator {
                objectName: "player-busy"
                visible: controls.busy
                running: visible
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                padding: 0
                Material.accent: Theme.primary
                Accessible.ignored: true
            }
            Label {
                objectName: "player-duration-time"
                visible: !controls.busy
                text: controls.hasDuration ? PlayerFormat.playbackTime(controls.durationMs) : "--:--"
                color: Theme.textSecondary
                font.pixelSize: Theme.labelMedium
            }
        }

        PlaybackInfoChips {
            objectName: "player-info-chips"
            Layout.fillWidth: true
            // A row kept while the next track's format is not known yet, so
            // the transport below does not jump up and back.
            Layout.preferredHeight: Math.max(implicitHeight, root.compact ? 22 : 26)
            visible: controls.showInfoChips
            audioFormat: controls.audioFormat
            bitrateKbps: controls.bitrateKbps
            sampleRateHz: controls.sampleRateHz
            isTranscoding: controls.isTranscoding
            cachedMilliseconds: controls.shownBufferMs
            compact: root.compact
            xiaoAiActive: controls.xiaoAiActive
            xiaoAiDeviceName: controls.xiaoAiDeviceName
        }

        Slider {
            id: slider
            objectName: "player-progress-slider"
            Layout.fillWidth: true
            Layout.preferredHeight: 28
            from: 0
            to: controls.sliderMaximum
            value: controls.sliderValue
            enabled: controls.seekAllowed
            live: true
            padding: 0
            Accessible.name: L10n.text["player.position"]
            onPressedChanged: {
                if (pressed)
                    controls.beginSeek(value)
                else
                    controls.endSeek(value)
            }
            onMoved: controls.moveSeek(value)
            Keys.onLeftPressed: event => {
                controls.seekBy(-5000)
                event.accepted = true
            }
            Keys.onRightPressed: event => {
                controls.seekBy(5000)
                event.accepted = true
            }

            // The handle moves in whole pixels and the played part ends under
            // its centre, so both change in the same frame, and a position
            // report that moves neither draws none. The buffered part never
            // ends before the played one, so one that the position carries
            // changes with it too.
            readonly property int handleStep: Math.round(visualPosition * (availableWidth - handle.width))
            readonly property real playedWidth: handleStep + handle.width / 2

            background: Item {
                x: slider.leftPadding
                y: slider.topPadding + slider.availableHeight / 2 - 1.5
                width: slider.availableWidth
                height: 3

                Rectangle {
                    anchors.fill: parent
                    radius: 1.5
                    color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.14)
                }
                Rectangle {
                    objectName: "player-progress-buffered"
                    width: Math.max(slider.playedWidth, Math.round(parent.width * (controls.bufferedValue / Math.max(1, slider.to))))
                    height: parent.height
                    radius: 1.5
                    color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.28)
                }
                Rectangle {
                    objectName: "player-progress-played"
                    width: slider.playedWidth
                    height: parent.height
                    radius: 1.5
                    color: slider.enabled ? Theme.primary : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.3)
                }
            }

            handle: Rectangle {
                objectName: "player-progress-handle"
                x: slider.leftPadding + slider.handleStep
                y: slider.topPadding + slider.availableHeight / 2 - height / 2
                implicitWidth: slider.pressed ? 16 : 12
                implicitHeight: implicitWidth
                radius: width / 2
                color: slider.enabled ? Theme.primary : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.3)
                border.width: slider.activeFocus ? 2 : 0
                border.color: Theme.text
            }
        }

        Item {
            id: actionsArea
            objectName: "player-actions-area"
            Layout.fillWidth: true
            implicitHeight: root.stacked ? actions.implicitHeight + actions.rowSpacing + transportRow.implicitHeight
                                         : actions.implicitHeight

            GridLayout {
                id: actions
                objectName: root.compact ? "mobile-player-actions" : "player-actions"
                x: root.stacked ? (parent.width - width) / 2 : 0
                width: root.stacked ? implicitWidth : parent.width
                rowSpacing: 2
                columnSpacing: root.compact ? 0 : 2

                PlayerInlineAction {
                    objectName: "player-playback-mode-toggle"
                    Layout.row: root.runRow(0)
                    Layout.column: root.runColumn(0, 0)
                    tip: controls.modeLabel
                    iconName: controls.modeIcon
                    active: controls.modeActive
                    onClicked: controls.cyclePlaybackMode()
                }

                SleepTimerButton {
                    Layout.row: root.runRow(1)
                    Layout.column: root.runColumn(1, 1)
                    iconSize: 20
                    iconColor: Theme.textSecondary
                }

                Item {
                    Layout.row: 0
                    Layout.column: 2
                    Layout.fillWidth: true
                    visible: !root.stacked
                }

                // The transport's room in one row; the transport itself lies
                // in it centred on the whole row, so what the sides show (a
                // download button arriving with the next track) moves it not,
                // and Tab reaches it between the two sides.
                Item {
                    id: transportSlot
                    Layout.row: 0
                    Layout.column: 3
                    Layout.preferredWidth: transportRow.implicitWidth
                    Layout.preferredHeight: transportRow.implicitHeight
                    visible: !root.stacked
                }

                Item {
                    Layout.row: 0
                    Layout.column: 4
                    Layout.fillWidth: true
                    visible: !root.stacked
                }

                PlayerInlineAction {
                    objectName: "player-favorite-toggle"
                    Layout.row: root.runRow(2)
                    Layout.column: root.runColumn(2, 5)
                    tip: root.favorite ? L10n.text["mediaLibrary.removeFavorite"]
                                       : L10n.text["mediaLibrary.addFavorite"]
                    iconName: root.favorite ? "favorite" : "favorite_border"
                    active: root.favorite
                    activeColor: "#e84a6f"
                    onClicked: root.favoriteToggled()
                }

                // Always in the grid, only its width follows the track: Qt 6.4's
                // layouts miss a child shown late, which then lands on its
                // neighbour and shifts the row.
                Item {
                    // Without a download, a cell of its own past the others.
                    Layout.row: root.hasDownload ? root.runRow(3) : 0
                    Layout.column: root.hasDownload ? root.runColumn(3, 6) : 10
                    Layout.preferredWidth: root.hasDownload ? currentDownload.implicitWidth : 0
                    Layout.preferredHeight: currentDownload.implicitHeight

                    OfflineDownloadButton {
                        id: currentDownload
                        objectName: "player-current-track-download"
                        anchors.fill: parent
                        visible: root.hasDownload
                        trackId: root.trackId
                    }
                }

                PlayerInlineAction {
                    objectName: "mobile-desktop-lyrics-toggle"
                    readonly property int order: root.hasDownload ? 4 : 3
                    Layout.row: root.runRow(order)
                    Layout.column: root.runColumn(order, 7)
                    visible: root.desktopLyricsToggle
                    tip: L10n.text["player.desktopLyrics"]
                    iconName: "subtitles"
                    active: root.desktopLyricsOn
                    onClicked: root.desktopLyricsToggled()
                }

                PlayerInlineAction {
                    objectName: "player-open-lyrics"
                    readonly property int order: root.actionCount - 2
                    Layout.row: root.runRow(order)
                    Layout.column: root.runColumn(order, 8)
                    tip: L10n.text["player.viewLyrics"]
                    iconName: "lyrics"
                    onClicked: root.lyricsRequested()
                }

                PlayerInlineAction {
                    objectName: "player-open-queue"
                    readonly property int order: root.actionCount - 1
                    Layout.row: root.runRow(order)
                    Layout.column: root.runColumn(order, 9)
                    tip: L10n.text["mediaLibrary.queue"]
                    iconName: "queue"
                    onClicked: root.queueRequested()
                }
            }

                RowLayout {
                    id: transportRow
                    objectName: "player-transport"
                    // Below the runs of actions when they wrap (and after them
                    // for Tab), else in its slot of the row.
                    parent: root.stacked ? actionsArea : transportSlot
                    // On whole pixels: a focus ring's lines stay sharp.
                    x: Math.round((actionsArea.width - width) / 2) - (root.stacked ? 0 : transportSlot.x)
                    y: root.stacked ? actions.height + actions.rowSpacing : Math.round((transportSlot.height - height) / 2)
                    spacing: root.compact ? 14 : 18

                    MediaTransportButton {
                        objectName: "player-previous"
                        size: root.secondarySize
                        tooltip: L10n.text["player.previous"]
                        iconName: "skip-previous"
                        actionEnabled: controls.canSkipPrevious && !controls.busy
                        onActivated: controls.previous()
                    }
                    MediaTransportButton {
                        objectName: "player-play-pause"
                        size: root.primarySize
                        iconSize: root.compact ? 35 : 38
                        isPrimary: true
                        tooltip: controls.isPlaying ? L10n.text["common.pause"] : L10n.text["common.play"]
                        iconName: controls.isPlaying ? "pause" : "play_arrow"
                        actionEnabled: !controls.busy
                        onActivated: controls.togglePlayback()
                    }
                    MediaTransportButton {
                        objectName: "player-next"
                        size: root.secondarySize
                        tooltip: L10n.text["player.next"]
                        iconName: "skip-next"
                        actionEnabled: controls.canSkipNext && !controls.busy
                        onActivated: controls.next()
                    }
                }
        }
    }
}
