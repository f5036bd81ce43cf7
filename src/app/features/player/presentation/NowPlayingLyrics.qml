pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Velorune

// A track's lyrics inside the player. Expanded: every cue in a list that
// keeps the active one in the middle, a tap on a timed cue seeks to it.
// Compact: one to three cues around the active one, the active line
// sliding sideways as it is sung when it is wider than the view. A dash
// while the lyrics load and when they fail; "No lyrics" when they hold no
// cue (a lone dash there told nothing).
Item {
    id: root

    property string trackId: ""
    property bool expanded: true
    property int textAlignment: Qt.AlignHCenter
    property color activeColor: Theme.text
    property color inactiveColor: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.46)
    // The lyrics card's larger active text.
    property bool largeStyle: false

    readonly property real activeFontSize: lyrics.fontSize + (largeStyle ? 6 : 4)
    readonly property bool showsDash: lyrics.status !== "data" || !lyrics.hasCues

    objectName: "now-playing-lyrics"
    clip: true

    NowPlayingLyricsModel {
        id: lyrics
        trackId: root.trackId
        activeIndex: root.expanded ? list.activeIndex : timing.activeIndex
    }

    // The compact form's clock; the full list has its own.
    TimedLyricsListModel {
        id: timing
        trackId: root.expanded ? "" : root.trackId
        parsedLyrics: root.expanded ? undefined : lyrics.parsedLyrics
    }

    Label {
        objectName: "now-playing-lyrics-placeholder"
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        visible: root.showsDash
        text: lyrics.status === "data" ? L10n.text["lyrics.noLyrics"] : "\u2014"
        textFormat: Text.PlainText
        elide: Text.ElideRight
        // Not a lyric line: the theme's colour, readable on the card
        // whatever colour the user chose for lyrics.
        color: Theme.textSecondary
        // Loading and failure use the placeholder size, no cue the active one.
        font.pixelSize: lyrics.status === "data" ? root.activeFontSize : lyrics.fontSize + 6
        font.weight: Font.Bold
        lineHeight: 1.35
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: root.textAlignment
        Accessible.role: Accessible.StaticText
        Accessible.name: L10n.text["lyrics.noLyrics"]
    }

    TimedLyricsList {
        id: list
        objectName: "now-playing-lyrics-list"
        anchors.fill: parent
        visible: root.expanded && !root.showsDash
        trackId: root.expanded ? root.trackId : ""
        parsedLyrics: root.expanded ? lyrics.parsedLyrics : undefined
        firstCueByDefault: true
        activeColor: root.activeColor
        inactiveColor: root.inactiveColor
        activeFontSize: root.activeFontSize
        inactiveFontSize: lyrics.fontSize
        textAlignment: root.textAlignment
        translationMaxLines: 2
        edgeMargin: lyrics.inset(height, root.activeFontSize, 1.35)
        Accessible.name: lyrics.activeText
    }

    Column {
        id: compact
        objectName: "compact-lyrics"
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        visible: !root.expanded && !root.showsDash
        spacing: 2
        Accessible.role: Accessible.StaticText
        Accessible.name: lyrics.compactText

        transform: Translate { id: slide }

        Connections {
            target: lyrics
            function onCompactChanged() {
                if (!root.expanded)
                    switcher.restart()
            }
        }

        ParallelAnimation {
            id: switcher
            NumberAnimation { target: compact; property: "opacity"; from: 0; to: 1; duration: 280; easing.type: Easing.OutCubic }
            NumberAnimation { target: slide; property: "y"; from: compact.height * 0.18; to: 0; duration: 280; easing.type: Easing.OutCubic }
        }

        Repeater {
            model: root.expanded ? null : lyrics.compactCues

            delegate: Item {
                id: row

                required property int cueIndex
                required property string text
                required property var line
                required property bool hasLine
                required property string secondText
                required property bool timed
                required property real endTime

                readonly property bool active: cueIndex === lyrics.shownIndex
                readonly property real fontSize: active ? root.activeFontSize : root.activeFontSize - 3
                readonly property color lineColor: active ? root.activeColor
                                                          : Qt.rgba(root.activeColor.r, root.activeColor.g,
                                                                    root.activeColor.b, 0.46)

                objectName: active ? "compact-current-lyric" : "compact-lyric-" + cueIndex
                width: compact.width
                height: lines.implicitHeight + 8
                Accessible.role: timed ? Accessible.Button : Accessible.StaticText
                Accessible.name: text
                Accessible.selected: active

                TapHandler {
                    enabled: row.timed
                    onTapped: timing.seekToCue(row.cueIndex)
                }

                Column {
                    id: lines
                    x: 8
                    y: 4
                    width: row.width - 16
                    spacing: 2

                    Flickable {
                        id: scroller
                        objectName: row.active ? "compact-lyric-horizontal-scroll" : ""
                        width: parent.width
                        height: word.implicitHeight
                        interactive: false
                        clip: true
                        contentWidth: Math.max(word.implicitWidth, width)
                        contentHeight: height
                        contentX: lineScroll.offset

                        LyricLineScroll {
                            id: lineScroll
                            line: row.line
                            position: row.active ? timing.position : 0
                            endTime: row.endTime
                            playing: row.active && timing.playing
                            synthesizeWordTiming: timing.synthesizeWordTiming
                            extent: row.active ? Math.max(0, scroller.contentWidth - scroller.width) : 0
                        }

                        WordByWordLyricsText {
                            id: word
                            width: scroller.contentWidth
                            height: implicitHeight
                            line: row.line
                            position: row.active ? timing.position : 0
                            endTime: row.endTime
                            font.pixelSize: Math.round(row.fontSize)
                            font.weight: row.active ? Font.Bold : Font.Normal
                            color: row.lineColor
                            lineHeight: 1.35
                            horizontalAlignment: Qt.AlignHCenter
                            maximumLineCount: 1
                            elide: !row.active
                            active: row.active
                            playing: timing.playing
                            hasPreferences: true
                            wordByWordEnabled: timing.wordByWordEnabled
                            renderMode: timing.renderMode
                            synthesizeWordTiming: timing.synthesizeWordTiming
                            lyricsColor: timing.lyricsColor
                            wordColor: timing.wordColor
                            Accessible.ignored: true
                        }
                    }

                    // The active line's translation scrolls with the line
                    // when it is wider than the view; the others are cut.
                    Flickable {
                        id: translationScroller
                        objectName: row.active ? "compact-translation-horizontal-scroll" : ""
                        width: parent.width
                        height: translation.implicitHeight
                        visible: row.secondText.length > 0
                        interactive: false
                        clip: true
                        contentWidth: row.active ? Math.max(translation.implicitWidth, width) : width
                        contentHeight: height
                        contentX: translationScroll.offset

                        LyricLineScroll {
                            id: translationScroll
                            line: row.line
                            text: row.secondText
                            position: row.active ? timing.position : 0
                            endTime: row.endTime
                            playing: row.active && timing.playing
                            synthesizeWordTiming: timing.synthesizeWordTiming
                            extent: row.active ? Math.max(0, translationScroller.contentWidth - translationScroller.width) : 0
                        }

                        Label {
                            id: translation
                            width: translationScroller.contentWidth
                            text: row.secondText
                            textFormat: Text.PlainText
                            color: row.lineColor
                            font.pixelSize: Math.round(row.fontSize * 0.72)
                            horizontalAlignment: Text.AlignHCenter
                            maximumLineCount: 1
                            elide: row.active ? Text.ElideNone : Text.ElideRight
                            Accessible.ignored: true
                        }
                    }
                }
            }
        }
    }
}
