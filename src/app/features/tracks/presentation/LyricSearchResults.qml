pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The lyric hits above the all-tracks list: a progress line while the first
// search runs, then the hits as a sideways strip of cards, or expanded as a
// column. Every server text is plain text; the snippet is styled text built
// from escaped pieces.
Rectangle {
    id: root

    required property TracksPageModel pageModel

    signal hitActivated(int row)

    readonly property bool hasHits: pageModel.lyricResults.count > 0

    objectName: "lyric_search_results"
    implicitHeight: hasHits ? column.implicitHeight + 20 : searching.implicitHeight + 16
    radius: hasHits ? 16 : 12
    color: Theme.surfaceContainerHighest

    RowLayout {
        id: searching
        visible: !root.hasHits && root.pageModel.isSearchingLyrics
        x: 12
        y: 8
        spacing: 8

        BusyIndicator {
            implicitWidth: 14
            implicitHeight: 14
            running: parent.visible
            Accessible.ignored: true
        }

        Label {
            text: "正在检索歌词..."
            color: Theme.textSecondary
        }
    }

    ColumnLayout {
        id: column
        visible: root.hasHits
        x: 10
        y: 10
        width: root.width - 20
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Label {
                text: "\u266A"
                font.pixelSize: 18
                color: Theme.primary
                Accessible.ignored: true
            }

            Label {
                text: "歌词模糊匹配"
                font.weight: Font.Medium
                color: Theme.text
            }

            Label {
                objectName: "lyric_results_count"
                text: root.pageModel.lyricResults.count
                color: Theme.textOnPrimaryContainer
                padding: 2
                leftPadding: 6
                rightPadding: 6
                background: Rectangle {
                    radius: 8
                    color: Theme.primaryContainer
                }
            }

            BusyIndicator {
                implicitWidth: 12
                implicitHeight: 12
                visible: root.pageModel.isSearchingLyrics
                running: visible
                Accessible.ignored: true
            }

            Item {
                Layout.fillWidth: true
            }

            Button {
                objectName: "lyric_results_toggle"
                flat: true
                font.capitalization: Font.MixedCase
                text: root.pageModel.lyricResultsExpanded ? "收起横滑 \u2191" : "展开全部 \u2193"
                Accessible.name: text
                onClicked: root.pageModel.lyricResultsExpanded = !root.pageModel.lyricResultsExpanded
            }
        }

        ListView {
            id: hits
            objectName: "lyric_results_list"
            Layout.fillWidth: true
            Layout.preferredHeight: root.pageModel.lyricResultsExpanded ? contentHeight : 126
            orientation: root.pageModel.lyricResultsExpanded ? ListView.Vertical : ListView.Horizontal
            interactive: !root.pageModel.lyricResultsExpanded
            spacing: root.pageModel.lyricResultsExpanded ? 8 : 10
            clip: true
            model: root.pageModel.lyricResults

            delegate: Rectangle {
                id: card
                required property int index
                required property string trackId
                required property string title
                required property string artist
                required property string album
                required property string snippet

                objectName: "lyric_hit_" + trackId
                width: root.pageModel.lyricResultsExpanded ? hits.width : 270
                height: root.pageModel.lyricResultsExpanded ? cardColumn.implicitHeight + 20 : 126
                radius: 12
                color: Theme.card
                Accessible.role: Accessible.ListItem
                Accessible.name: title

                TapHandler {
                    onTapped: root.hitActivated(card.index)
                }

                ColumnLayout {
                    id: cardColumn
                    anchors.fill: parent
                    anchors.margins: 10
                    spacing: 8

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 0

                        Label {
                            Layout.fillWidth: true
                            text: card.title
                            textFormat: Text.PlainText
                            font.weight: Font.Bold
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: Theme.text
                        }

                        Label {
                            Layout.fillWidth: true
                            text: root.pageModel.lyricResultsExpanded
                                  ? card.artist + (card.artist.length > 0 && card.album.length > 0 ? " \u2022 " : "") + card.album
                                  : (card.artist.length > 0 ? card.artist : "未知歌手")
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: Theme.textSecondary
                        }
                    }

                    Label {
                        objectName: "lyric_hit_snippet"
                        Layout.fillWidth: true
                        Layout.fillHeight: !root.pageModel.lyricResultsExpanded
                        text: root.pageModel.snippetMarkup(card.snippet, Theme.primary)
                        textFormat: Text.StyledText
                        wrapMode: Text.Wrap
                        maximumLineCount: root.pageModel.lyricResultsExpanded ? 3 : 2
                        elide: Text.ElideRight
                        lineHeight: root.pageModel.lyricResultsExpanded ? 1.4 : 1.3
                        font.pixelSize: root.pageModel.lyricResultsExpanded ? 12 : 11
                        color: Theme.text
                    }
                }
            }
        }
    }
}
