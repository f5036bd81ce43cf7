pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Velorune

// The timed lyrics of one track following playback: the active cue is
// highlighted and kept at the vertical centre, its first line fills word by
// word, and tapping a timed cue seeks to it. Rows are built lazily.
ListView {
    id: list

    property string trackId: ""
    // A ParsedLyrics from LyricsPageModel.
    property var parsedLyrics: undefined
    // The cue most recently centred: a user who scrolled away is brought back
    // only when the active cue changes.
    property int centredIndex: -1

    objectName: "timed-lyrics-list"
    clip: true
    model: lyricsModel.cues
    topMargin: height * 0.35
    bottomMargin: height * 0.35
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    function centre(index, animate) {
        if (index < 0 || index >= count || height <= 0 || index === centredIndex)
            return
        scrollAnimation.stop()
        const from = contentY
        positionViewAtIndex(index, ListView.Center)
        const to = contentY
        centredIndex = index
        if (animate && Math.abs(to - from) >= 1) {
            contentY = from
            scrollAnimation.from = from
            scrollAnimation.to = to
            scrollAnimation.start()
        }
    }

    onHeightChanged: centre(lyricsModel.activeIndex, false)
    Component.onCompleted: centre(lyricsModel.activeIndex, false)

    NumberAnimation {
        id: scrollAnimation
        target: list
        property: "contentY"
        duration: 240
        easing.type: Easing.OutCubic
        // The active row has grown meanwhile: settle it at the centre.
        onFinished: {
            if (list.centredIndex >= 0 && !list.dragging && !list.flicking)
                list.positionViewAtIndex(list.centredIndex, ListView.Center)
        }
    }

    TimedLyricsListModel {
        id: lyricsModel
        trackId: list.trackId
        parsedLyrics: list.parsedLyrics
        onCuesChanged: list.centredIndex = -1
        onCentreRequested: (index, animate) => list.centre(index, animate)
    }

    delegate: Item {
        id: row

        required property int index
        required property string text
        required property var line
        required property bool hasLine
        required property string secondText
        required property bool timed
        required property real endTime

        readonly property bool active: index === lyricsModel.activeIndex
        // 0 plain, 1 active: the style moves between the two in 180 ms.
        property real activeness: active ? 1 : 0
        readonly property color styleColor: Qt.rgba(
            Theme.textSecondary.r + (Theme.primary.r - Theme.textSecondary.r) * activeness,
            Theme.textSecondary.g + (Theme.primary.g - Theme.textSecondary.g) * activeness,
            Theme.textSecondary.b + (Theme.primary.b - Theme.textSecondary.b) * activeness,
            Theme.textSecondary.a + (Theme.primary.a - Theme.textSecondary.a) * activeness)
        readonly property real fontSize: lyricsModel.fontSize * (1 + 0.12 * activeness)

        Behavior on activeness {
            NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
        }

        objectName: "timed-lyric-" + index
        width: list.width
        height: column.implicitHeight + 16
        Accessible.role: timed ? Accessible.Button : Accessible.StaticText
        Accessible.name: text
        Accessible.selected: active

        Rectangle {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            radius: 12
            color: tap.pressed && row.timed ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.08)
                                            : "transparent"
        }

        TapHandler {
            id: tap
            enabled: row.timed
            onTapped: lyricsModel.seekToCue(row.index)
        }

        Column {
            id: column
            x: 24
            y: 8
            width: row.width - 48
            spacing: 2

            WordByWordLyricsText {
                objectName: "timed-lyric-text-" + row.index
                visible: row.hasLine
                width: parent.width
                height: visible ? implicitHeight : 0
                line: row.line
                position: row.active ? lyricsModel.position : 0
                endTime: row.endTime
                font.pixelSize: Math.round(row.fontSize)
                font.weight: row.active ? Font.Bold : Font.Normal
                color: row.styleColor
                lineHeight: 1.4
                horizontalAlignment: Qt.AlignHCenter
                maximumLineCount: 2
                elide: true
                active: row.active
                playing: lyricsModel.playing
                hasPreferences: true
                wordByWordEnabled: lyricsModel.wordByWordEnabled
                renderMode: lyricsModel.renderMode
                synthesizeWordTiming: lyricsModel.synthesizeWordTiming
                lyricsColor: lyricsModel.lyricsColor
                wordColor: lyricsModel.wordColor
                Accessible.ignored: true
            }

            Text {
                visible: !row.hasLine || row.secondText.length > 0
                width: parent.width
                text: row.hasLine ? row.secondText : row.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: Math.round(row.fontSize)
                font.weight: row.active ? Font.Bold : Font.Normal
                lineHeight: 1.4
                color: row.styleColor
                Accessible.ignored: true
            }
        }
    }
}
