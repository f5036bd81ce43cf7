import QtQuick
import QtQuick.Controls
import Velorune

// One track's lyrics: the timed list that follows playback, the whole text
// when the lyrics have no time stamps, or the empty state; the app bar opens
// the lyrics timing controls of the track shown.
PageFrame {
    id: page

    property var route: ({})
    // Under the player the page shows the current track; otherwise route's.
    property bool followCurrentTrack: false

    objectName: "lyrics-page"
    title: L10n.text["lyrics.title"]

    actions: [
        ToolButton {
            objectName: "open-lyrics-offset-controls"
            icon.source: Theme.icon("settings")
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            ToolTip.text: L10n.text["lyrics.calibrate"]
            Accessible.name: ToolTip.text
            onClicked: {
                lyricsPage.openOffsetSheet()
                offsetSheet.open()
            }
        }
    ]

    LyricsPageModel {
        id: lyricsPage
        trackId: page.route && page.route.pathParameters && page.route.pathParameters.trackId
                 ? String(page.route.pathParameters.trackId) : ""
        followCurrentTrack: page.followCurrentTrack
    }

    AsyncValueView {
        id: asyncView
        anchors.fill: parent
        asyncValue: lyricsPage.state
    }

    EmptyState {
        objectName: "lyrics-empty"
        anchors.fill: parent
        visible: asyncView.phase === "data" && lyricsPage.contentKind === "empty"
        icon: "lyrics"
        title: L10n.text["lyrics.noLyrics"]
        message: L10n.text["lyrics.emptyMessage"]
    }

    // A new track gives a new list.
    Loader {
        id: timedLoader
        objectName: "lyrics-timed"
        anchors.fill: parent
        active: asyncView.phase === "data" && lyricsPage.contentKind === "timed"
        sourceComponent: Component {
            TimedLyricsList {}
        }
    }

    Binding {
        target: timedLoader.item
        property: "trackId"
        value: lyricsPage.shownTrackId
        when: timedLoader.item !== null
    }

    Binding {
        target: timedLoader.item
        property: "parsedLyrics"
        value: lyricsPage.parsedLyrics
        when: timedLoader.item !== null
    }

    Flickable {
        id: untimed
        objectName: "lyrics-untimed"
        anchors.fill: parent
        visible: asyncView.phase === "data" && lyricsPage.contentKind === "untimed"
        clip: true
        contentWidth: width
        contentHeight: untimedColumn.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: untimedColumn
            x: 24
            y: 24
            width: untimed.width - 48
            spacing: 16

            AppIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "notes"
                size: 48
                color: Theme.primary
            }

            Label {
                objectName: "lyrics-untimed-notice"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                color: Theme.textSecondary
                text: L10n.text["lyrics.untimed"]
            }

            TextEdit {
                objectName: "lyrics-untimed-text"
                width: parent.width
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                text: lyricsPage.displayText
                color: Theme.text
                selectionColor: Theme.primaryContainer
                selectedTextColor: Theme.textOnPrimaryContainer
                font.pixelSize: Theme.bodyLarge
                horizontalAlignment: lyricsPage.textAlignment
                Accessible.name: text
            }
        }
    }

    BottomSheet {
        id: offsetSheet
        objectName: "lyrics-offset-sheet"
        onClosed: lyricsPage.closeOffsetSheet()

        Row {
            objectName: "lyrics-offset-controls"
            spacing: 8
            height: 56
            Accessible.role: Accessible.Grouping
            Accessible.name: offsetTitle.text

            Label {
                id: offsetTitle
                anchors.verticalCenter: parent.verticalCenter
                text: L10n.text["lyrics.offset"]
                textFormat: Text.PlainText
                font.pixelSize: Theme.titleMedium
                color: Theme.text
            }

            ToolButton {
                objectName: "decrease-lyrics-offset"
                anchors.verticalCenter: parent.verticalCenter
                icon.source: Theme.icon("remove")
                enabled: lyricsPage.offsetLoaded
                ToolTip.visible: hovered
                ToolTip.delay: Theme.toolTipDelay
                ToolTip.text: L10n.text["lyrics.delay"]
                Accessible.name: ToolTip.text
                onClicked: lyricsPage.changeOffset(-500)
            }

            Label {
                objectName: "lyrics-offset-value"
                anchors.verticalCenter: parent.verticalCenter
                text: lyricsPage.offsetLabel
                textFormat: Text.PlainText
                font.pixelSize: Theme.titleMedium
                color: Theme.text
            }

            ToolButton {
                objectName: "increase-lyrics-offset"
                anchors.verticalCenter: parent.verticalCenter
                icon.source: Theme.icon("add")
                enabled: lyricsPage.offsetLoaded
                ToolTip.visible: hovered
                ToolTip.delay: Theme.toolTipDelay
                ToolTip.text: L10n.text["lyrics.advance"]
                Accessible.name: ToolTip.text
                onClicked: lyricsPage.changeOffset(500)
            }

            ToolButton {
                objectName: "close-lyrics-offset-controls"
                anchors.verticalCenter: parent.verticalCenter
                icon.source: Theme.icon("close")
                ToolTip.visible: hovered
                ToolTip.delay: Theme.toolTipDelay
                ToolTip.text: L10n.text["lyrics.done"]
                Accessible.name: ToolTip.text
                onClicked: offsetSheet.close()
            }
        }
    }
}
