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
    // Untimed lyrics and positions before every cue highlight the first cue.
    property bool firstCueByDefault: false
    // The look; the lyrics page keeps the defaults.
    property color activeColor: Theme.primary
    property color inactiveColor: Theme.textSecondary
    property real inactiveFontSize: lyricsModel.fontSize
    property real activeFontSize: lyricsModel.fontSize * 1.12
    property int textAlignment: Qt.AlignHCenter
    property real edgeMargin: height * 0.35
    // 0: as many lines as the translation has.
    property int translationMaxLines: 0
    readonly property int activeIndex: lyricsModel.activeIndex >= 0 || !firstCueByDefault || count === 0
                                       ? lyricsModel.activeIndex : 0
    readonly property alias lyricsModel: lyricsModel

    objectName: "timed-lyrics-list"
    clip: true
    model: lyricsModel.cues
    topMargin: edgeMargin
    bottomMargin: edgeMargin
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

    onHeightChanged: centre(activeIndex, false)
    onEdgeMarginChanged: {
        const index = centredIndex
        centredIndex = -1
        centre(index, false)
    }
    Component.onCompleted: centre(activeIndex, false)
    // New cues with none active yet: the first one stands in the middle.
    onCountChanged: {
        if (firstCueByDefault && lyricsModel.activeIndex < 0)
            centre(activeIndex, false)
    }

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

        readonly property bool active: index === list.activeIndex
        // 0 plain, 1 active: the style moves between the two in 180 ms.
        property real activeness: active ? 1 : 0
        readonly property color styleColor: Qt.rgba(
            list.inactiveColor.r + (list.activeColor.r - list.inactiveColor.r) * activeness,
            list.inactiveColor.g + (list.activeColor.g - list.inactiveColor.g) * activeness,
            list.inactiveColor.b + (list.activeColor.b - list.inactiveColor.b) * activeness,
            list.inactiveColor.a + (list.activeColor.a - list.inactiveColor.a) * activeness)
        readonly property real fontSize: list.inactiveFontSize + (list.activeFontSize - list.inactiveFontSize) * activeness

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
                horizontalAlignment: list.textAlignment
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
                maximumLineCount: list.translationMaxLines > 0 ? list.translationMaxLines : 100000
                elide: list.translationMaxLines > 0 ? Text.ElideRight : Text.ElideNone
                horizontalAlignment: list.textAlignment
                font.pixelSize: Math.round(row.fontSize)
                font.weight: row.active ? Font.Bold : Font.Normal
                lineHeight: 1.4
                color: row.styleColor
                Accessible.ignored: true
            }
        }
    }
}
