pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velorune

// The start page: search, the server's recommendations as rails, the daily
// card and the year's listening ranking. Every track plays with one tap.
Page {
    id: page

    property var route: ({})
    property string initialQuery: ""

    readonly property string emptyRailText: L10n.text["discover.emptyRail"]
    // How far a focus ring reaches beyond its control.
    readonly property int ringRoom: 6

    // A track as its card is read, with its artist: the same title can stand
    // twice in one section.
    function subjectOf(title, artist) {
        return artist.length > 0 ? title + " · " + artist : title
    }

    objectName: "discover-page"
    // Its name for a screen reader (a page reads as a named tab).
    title: L10n.text["page.discover"]
    background: Rectangle { color: Theme.scaffold }

    DiscoverPageModel {
        id: discover
    }

    Shortcut {
        sequence: "F5"
        onActivated: discover.refresh()
    }

    LoadingState {
        objectName: "discover-loading"
        anchors.fill: parent
        visible: discover.loading
    }

    component SectionHeading: RowLayout {
        id: heading
        property string title: ""
        property string target: "/tracks"
        spacing: 8

        HeadingText {
            Layout.fillWidth: true
            text: heading.title
            font.pixelSize: Theme.titleMedium
            font.weight: Font.Bold
            color: Theme.text
        }

        TextButton {
            text: L10n.text["discover.viewAll"]
            onClicked: discover.openLocation(heading.target)
        }
    }

    // A heading with what it lists, read as one group named by its heading:
    // a track in two sections is told apart by the section it is in.
    component DiscoverSection: ColumnLayout {
        id: section
        property string title: ""
        property string target: "/tracks"
        Layout.fillWidth: true
        spacing: 14
        Accessible.role: Accessible.Grouping
        Accessible.name: title

        SectionHeading {
            Layout.fillWidth: true
            title: section.title
            target: section.target
        }
    }

    component EmptyCard: Rectangle {
        id: emptyCard
        property string text: ""
        implicitHeight: emptyRow.implicitHeight + 40
        radius: 24
        color: Qt.rgba(Theme.card.r, Theme.card.g, Theme.card.b, 0.94)
        border.color: Theme.outline
        border.width: 1
        Accessible.role: Accessible.StaticText
        Accessible.name: text

        RowLayout {
            id: emptyRow
            anchors.fill: parent
            anchors.margins: 20
            spacing: 12

            AppIcon {
                name: "auto_awesome"
                color: Theme.primary
                size: 22
            }

            Label {
                Layout.fillWidth: true
                text: emptyCard.text
                wrapMode: Text.Wrap
                color: Theme.textSecondary
                Accessible.ignored: true
            }
        }
    }

    component PlayBadge: RoundButton {
        property string trackTitle: ""
        implicitWidth: 32
        implicitHeight: 32
        padding: 0
        icon.source: Theme.icon("play_arrow")
        icon.width: 18
        icon.height: 18
        display: AbstractButton.IconOnly
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelay
        ToolTip.text: L10n.text["common.play"] + " " + trackTitle
        Accessible.name: ToolTip.text
    }

    component TrackRail: Item {
        id: rail
        property string list: ""
        property var tracks: null
        Layout.fillWidth: true
        implicitHeight: tracks && tracks.count > 0 ? 210 : railEmpty.implicitHeight

        EmptyCard {
            id: railEmpty
            width: parent.width
            visible: !rail.tracks || rail.tracks.count === 0
            text: page.emptyRailText
        }

        ListView {
            objectName: "discover-rail-" + rail.list
            RowFocus.enabled: true
            anchors.fill: parent
            // Wider than the rail by the reach of a focus ring, the posters
            // where they were: the first and last poster's rings show whole.
            anchors.leftMargin: -page.ringRoom
            anchors.rightMargin: -page.ringRoom
            leftMargin: page.ringRoom
            rightMargin: page.ringRoom
            visible: rail.tracks && rail.tracks.count > 0
            orientation: ListView.Horizontal
            spacing: 12
            clip: true
            model: rail.tracks

            delegate: Item {
                id: poster
                required property int index
                required property string trackId
                required property string title
                required property string artist
                required property string placeholderText
                required property string placeholderInitial
                required property int placeholderTone

                readonly property string subject: page.subjectOf(title, artist)

                objectName: "discover-poster-" + trackId
                width: 138
                height: 210
                Accessible.role: Accessible.Button
                Accessible.name: subject
                Accessible.onPressAction: discover.play(rail.list, index)
                // A stop of the Tab chain, pressed as a tap is.
                activeFocusOnTab: true
                Keys.onReturnPressed: discover.play(rail.list, index)
                Keys.onEnterPressed: discover.play(rail.list, index)
                Keys.onSpacePressed: discover.play(rail.list, index)

                // Inside the poster's height: the rail cuts off what lies
                // above and below it.
                FocusFrame {
                    anchors.topMargin: 0
                    anchors.bottomMargin: 0
                }

                TapHandler {
                    onTapped: discover.play(rail.list, poster.index)
                }

                ColumnLayout {
                    anchors.fill: parent
                    anchors.topMargin: 8
                    spacing: 4

                    Item {
                        Layout.preferredWidth: 138
                        Layout.preferredHeight: 120

                        TrackArtwork {
                            anchors.horizontalCenter: parent.horizontalCenter
                            trackId: poster.trackId
                            serverBaseUrl: discover.serverBaseUrl
                            size: 108
                            placeholderText: poster.placeholderText
                            placeholderInitial: poster.placeholderInitial
                            placeholderTone: poster.placeholderTone
                        }

                        PlayBadge {
                            objectName: "discover-poster-play-" + poster.trackId
                            x: 15 + 108 - width + 6
                            y: 108 - height + 6
                            trackTitle: poster.subject
                            onClicked: discover.play(rail.list, poster.index)
                        }
                    }

                    Label {
                        Layout.fillWidth: true
                        text: poster.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.weight: Font.Bold
                        color: Theme.text
                        Accessible.ignored: true
                    }

                    Label {
                        Layout.fillWidth: true
                        text: poster.artist
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: Theme.textSecondary
                        font.pixelSize: Theme.labelMedium
                        Accessible.ignored: true
                    }

                    Item {
                        Layout.fillHeight: true
                    }
                }
            }
        }
    }

    Flickable {
        id: flick
        objectName: "discover-content"
        anchors.fill: parent
        visible: !discover.loading
        clip: true
        contentWidth: width
        contentHeight: column.implicitHeight + 40
        boundsBehavior: Flickable.DragAndOvershootBounds
        ScrollBar.vertical: ScrollBar {}

        // Pulled down past the top: refresh.
        onDragEnded: {
            if (verticalOvershoot < -72)
                discover.refresh()
        }

        ColumnLayout {
            id: column
            x: 20
            y: 20
            width: flick.width - 40
            spacing: 14

            TextField {
                id: searchField
                objectName: "discover_search"
                placeholderTextColor: Theme.placeholderText
                Layout.fillWidth: true
                placeholderText: L10n.text["discover.searchHint"]
                leftPadding: 40
                rightPadding: 48
                inputMethodHints: Qt.ImhNoPredictiveText
                Accessible.name: placeholderText
                onAccepted: discover.openSearch(text)

                AppIcon {
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    name: "search"
                    size: 18
                    color: Theme.textSecondary
                }

                ToolButton {
                    objectName: "discover_search_go"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    icon.source: Theme.icon("arrow_forward")
                    icon.color: Theme.textSecondary
                    ToolTip.visible: hovered
                    ToolTip.delay: Theme.toolTipDelay
                    ToolTip.text: L10n.text["navigation.tracks"]
                    // Named by what it does: the tooltip only says where it leads.
                    Accessible.name: L10n.text["discover.searchInTracks"]
                    onClicked: discover.openSearch(searchField.text)
                }
            }

            Rectangle {
                objectName: "discover-fallback-notice"
                Layout.fillWidth: true
                visible: discover.showFallbackNotice
                implicitHeight: noticeText.implicitHeight + 24
                radius: 16
                color: Theme.secondaryContainer

                Label {
                    id: noticeText
                    anchors.fill: parent
                    anchors.margins: 12
                    wrapMode: Text.Wrap
                    text: L10n.text["discover.refreshing"]
                    color: Theme.textOnSecondaryContainer
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            DiscoverSection {
                title: L10n.text["discover.madeForYou"]

                TrackRail {
                    list: "forYou"
                    tracks: discover.forYou
                }
            }

            Rectangle {
                id: dailyCard
                objectName: "discover-daily"
                Layout.fillWidth: true
                // Its tracks are read within it, as a section's are.
                Accessible.role: Accessible.Grouping
                Accessible.name: L10n.text["discover.daily30"]
                implicitHeight: dailyColumn.implicitHeight + 32
                radius: 24
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Theme.primaryContainer }
                    GradientStop { position: 1; color: Theme.secondaryContainer }
                }

                ColumnLayout {
                    id: dailyColumn
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 12

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12

                        Rectangle {
                            implicitWidth: 44
                            implicitHeight: 44
                            radius: 12
                            color: Theme.card

                            AppIcon {
                                anchors.centerIn: parent
                                name: "queue_music"
                                size: 22
                                color: Theme.primary
                            }
                        }

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2

                            HeadingText {
                                text: L10n.text["discover.daily30"]
                                font.pixelSize: Theme.titleMedium
                                font.weight: Font.Bold
                                color: Theme.textOnPrimaryContainer
                            }

                            Label {
                                Layout.fillWidth: true
                                text: L10n.text["discover.daily30Subtitle"]
                                wrapMode: Text.Wrap
                                color: Theme.textOnPrimaryContainer
                                opacity: 0.8
                            }
                        }

                        RoundButton {
                            objectName: "discover-daily-play"
                            enabled: discover.daily.count > 0
                            icon.source: Theme.icon("play_arrow")
                            // The primary fill with its own colour on it.
                            Material.background: Theme.primary
                            Material.foreground: Theme.textOnPrimary
                            icon.color: Theme.textOnPrimary
                            ToolTip.visible: hovered
                            ToolTip.delay: Theme.toolTipDelay
                            ToolTip.text: L10n.text["common.play"]
                            Accessible.name: ToolTip.text
                            onClicked: discover.playDaily()
                        }
                    }

                    EmptyCard {
                        Layout.fillWidth: true
                        visible: discover.daily.count === 0
                        text: page.emptyRailText
                    }

                    ListView {
                        objectName: "discover-daily-list"
                        RowFocus.enabled: true
                        Layout.fillWidth: true
                        Layout.preferredHeight: 78
                        visible: discover.daily.count > 0
                        orientation: ListView.Horizontal
                        spacing: 10
                        clip: true
                        model: discover.daily

                        delegate: Rectangle {
                            id: tile
                            required property int index
                            required property string trackId
                            required property string title
                            required property string artist
                            required property string placeholderText
                            required property string placeholderInitial
                            required property int placeholderTone

                            readonly property string subject: page.subjectOf(title, artist)

                            objectName: "discover-daily-" + trackId
                            width: 220
                            height: 78
                            radius: 16
                            color: Theme.card
                            Accessible.role: Accessible.Button
                            Accessible.name: subject
                            Accessible.onPressAction: discover.play("daily", index)
                            // A stop of the Tab chain, pressed as a tap is.
                            activeFocusOnTab: true
                            Keys.onReturnPressed: discover.play("daily", index)
                            Keys.onEnterPressed: discover.play("daily", index)
                            Keys.onSpacePressed: discover.play("daily", index)

                            KeyboardRow {}

                            TapHandler {
                                onTapped: discover.play("daily", tile.index)
                            }

                            RowLayout {
                                anchors.fill: parent
                                anchors.margins: 10
                                spacing: 10

                                Label {
                                    objectName: "discover-daily-position"
                                    text: (tile.index + 1 < 10 ? "0" : "") + (tile.index + 1)
                                    font.weight: Font.Bold
                                    color: Theme.primary
                                    Accessible.ignored: true
                                }

                                TrackArtwork {
                                    trackId: tile.trackId
                                    serverBaseUrl: discover.serverBaseUrl
                                    size: 50
                                    placeholderText: tile.placeholderText
                                    placeholderInitial: tile.placeholderInitial
                                    placeholderTone: tile.placeholderTone
                                }

                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 2

                                    Label {
                                        Layout.fillWidth: true
                                        text: tile.title
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                        font.weight: Font.Bold
                                        color: Theme.text
                                        Accessible.ignored: true
                                    }

                                    Label {
                                        Layout.fillWidth: true
                                        text: tile.artist
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                        color: Theme.textSecondary
                                        font.pixelSize: Theme.labelMedium
                                        Accessible.ignored: true
                                    }
                                }
                            }
                        }
                    }
                }
            }

            DiscoverSection {
                title: "最近入库"

                TrackRail {
                    list: "recentlyAdded"
                    tracks: discover.recentlyAdded
                }
            }

            DiscoverSection {
                title: L10n.text["discover.ranking"]
                target: "/report"

                EmptyCard {
                    objectName: "discover-ranking-empty"
                    Layout.fillWidth: true
                    visible: discover.ranking.count === 0
                    text: L10n.text["discover.rankingEmpty"]
                }

                Rectangle {
                    objectName: "discover-ranking"
                    Layout.fillWidth: true
                    visible: discover.ranking.count > 0
                    implicitHeight: rankingColumn.implicitHeight + 16
                    radius: 24
                    color: Theme.card

                    Column {
                        id: rankingColumn
                        y: 8
                        width: parent.width

                        Repeater {
                            model: discover.ranking

                            delegate: Item {
                                id: rankRow
                                required property int index
                                required property string trackId
                                required property string title
                                required property string artist

                                readonly property string subject: page.subjectOf(title, artist)

                                objectName: "discover-rank-" + (index + 1)
                                width: rankingColumn.width
                                implicitHeight: 60
                                Accessible.role: Accessible.Button
                                Accessible.name: subject
                                Accessible.onPressAction: discover.play("ranking", index)
                                // A stop of the Tab chain, pressed as a tap is.
                                activeFocusOnTab: true
                                Keys.onReturnPressed: discover.play("ranking", index)
                                Keys.onEnterPressed: discover.play("ranking", index)
                                Keys.onSpacePressed: discover.play("ranking", index)

                                FocusFrame {}

                                TapHandler {
                                    onTapped: discover.play("ranking", rankRow.index)
                                }

                                RowLayout {
                                    anchors.fill: parent
                                    anchors.leftMargin: 16
                                    anchors.rightMargin: 16
                                    spacing: 14

                                    Label {
                                        objectName: "discover-rank-number"
                                        Layout.preferredWidth: 30
                                        text: rankRow.index + 1
                                        font.weight: Font.Bold
                                        font.pixelSize: Theme.titleMedium
                                        color: rankRow.index < 3 ? "#D5C8FF" : Theme.textSecondary
                                        Accessible.ignored: true
                                    }

                                    ColumnLayout {
                                        Layout.fillWidth: true
                                        spacing: 2

                                        Label {
                                            Layout.fillWidth: true
                                            text: rankRow.title
                                            textFormat: Text.PlainText
                                            elide: Text.ElideRight
                                            maximumLineCount: 1
                                            color: Theme.text
                                            Accessible.ignored: true
                                        }

                                        Label {
                                            Layout.fillWidth: true
                                            text: rankRow.artist
                                            textFormat: Text.PlainText
                                            elide: Text.ElideRight
                                            maximumLineCount: 1
                                            color: Theme.textSecondary
                                            font.pixelSize: Theme.labelMedium
                                            Accessible.ignored: true
                                        }
                                    }

                                    PlayBadge {
                                        trackTitle: rankRow.subject
                                        onClicked: discover.play("ranking", rankRow.index)
                                    }
                                }

                                Rectangle {
                                    objectName: "discover-rank-divider"
                                    visible: rankRow.index < discover.ranking.count - 1
                                    x: 60
                                    anchors.bottom: parent.bottom
                                    width: parent.width - 60
                                    height: 1
                                    color: Theme.outline
                                    opacity: 0.5
                                }
                            }
                        }
                    }
                }
            }

            DiscoverSection {
                title: L10n.text["discover.recentPicks"]

                TrackRail {
                    list: "recent"
                    tracks: discover.recent
                }
            }

            DiscoverSection {
                title: L10n.text["discover.moreSongs"]

                TrackRail {
                    list: "more"
                    tracks: discover.more
                }
            }
        }
    }
}
