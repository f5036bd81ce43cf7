pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Velorune

// The full player on narrow views: a top bar, a two-page stage (overview and
// lyrics) moved sideways by hand, the controls, and the queue and the
// collections in bottom sheets.
Item {
    id: root

    // The page around it (the desktop layout reads its flags; none here).
    property var host: null
    // 0 overview, 1 lyrics: the page the stage is on or settling to.
    property int currentPage: 0
    property int dragStartPage: -1
    property string stageTrackId: ""
    // Opaque white lyrics would vanish on a light page.
    readonly property color lyricsColor: !Theme.dark && player.lyricsColor.a === 1 && player.lyricsColor.r === 1
                                         && player.lyricsColor.g === 1 && player.lyricsColor.b === 1
                                         ? Theme.text : player.lyricsColor
    readonly property bool compactHeight: (Window.window ? Window.window.height : height) < 760

    objectName: "mobile-player-layout"

    // Tab into the other page of the stage brings that page in: what has
    // the focus is in sight.
    function pageHolding(item) {
        for (let up = item; up; up = up.parent) {
            if (up === fullLyrics)
                return 1
            if (up === overview)
                return 0
        }
        return -1
    }

    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() {
            const page = root.pageHolding(root.Window.activeFocusItem)
            if (page >= 0 && page !== root.currentPage)
                root.settlePage(page)
        }
    }

    function settlePage(page) {
        root.currentPage = page
        settle.stop()
        settle.to = page * pager.width
        settle.start()
    }

    PlayerPageModel {
        id: player
        onMessageRequested: text => App.showMessage(text)
        onPlayed: collectionsSheet.close()
        // Another track starts on the overview.
        onTrackChanged: {
            if (player.trackId === root.stageTrackId)
                return
            root.stageTrackId = player.trackId
            settle.stop()
            root.currentPage = 0
            root.dragStartPage = -1
            pager.contentX = 0
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 8
        anchors.bottomMargin: 12
        spacing: 10

        // The top bar.
        RowLayout {
            objectName: "mobile-player-top-bar"
            Layout.fillWidth: true
            spacing: 6
            // Its buttons are read within the bar, named as its title is:
            // the controls below have a queue button of their own.
            Accessible.role: Accessible.Grouping
            Accessible.name: player.hasTrack ? player.title : L10n.text["player.title"]

            PlayerRoundAction {
                objectName: "mobile-player-close"
                tip: L10n.text["common.close"]
                iconName: "expand_more"
                onClicked: player.closeToLibrary()
            }
            // The track, as the desktop top bar names it (the window's
            // own bar already says the program's name).
            HeadingText {
                objectName: "mobile-player-title"
                Layout.fillWidth: true
                text: player.hasTrack ? player.title : L10n.text["player.title"]
                color: Theme.text
                font.pixelSize: Theme.titleMedium
                font.weight: Font.Bold
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
            }
            // Always in the row, only its width follows the track (Qt 6.4's
            // layouts miss a child shown late; it landed on the close button).
            Item {
                Layout.preferredWidth: player.hasTrack ? pushAction.implicitWidth : 0
                Layout.preferredHeight: pushAction.implicitHeight

                PlayerRoundAction {
                    id: pushAction
                    objectName: "mobile-push-xiaoai"
                    anchors.fill: parent
                    visible: player.hasTrack
                    tip: "音频投送 / 遥控 (小爱音箱 / DLNA)"
                    iconName: "speaker"
                    onClicked: player.pushToSpeaker()
                }
            }
            PlayerRoundAction {
                objectName: "mobile-collections"
                tip: L10n.text["player.collections"]
                // Not a heart: the favourite toggle below is the one heart.
                iconName: "collections_bookmark"
                onClicked: {
                    player.openCollections()
                    collectionsSheet.open()
                }
            }
            PlayerRoundAction {
                objectName: "mobile-queue"
                tip: L10n.text["mediaLibrary.queue"]
                iconName: "queue"
                onClicked: queueSheet.open()
            }
        }

        EmptyState {
            objectName: "player-empty-stage"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !player.hasTrack
            icon: Theme.icon("play_circle")
            title: L10n.text["player.nothingPlaying"]
            message: L10n.text["player.nothingPlayingMessage"]
        }

        // The stage: the pager does not scroll by itself; sideways drags anywhere on it move it.
        Item {
            id: stage
            objectName: "mobile-player-stage"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: player.hasTrack

            Flickable {
                id: pager
                objectName: "mobile-player-pager"
                anchors.fill: parent
                interactive: false
                clip: true
                contentWidth: width * 2
                contentHeight: height

                NumberAnimation {
                    id: settle
                    target: pager
                    property: "contentX"
                    duration: 220
                    easing.type: Easing.OutCubic
                }

                Flickable {
                    id: overview
                    objectName: "mobile-player-overview"
                    x: 0
                    width: pager.width
                    height: pager.height
                    contentWidth: width
                    contentHeight: overviewColumn.implicitHeight + 8
                    boundsBehavior: Flickable.DragOverBounds
                    clip: true

                    ColumnLayout {
                        id: overviewColumn
                        // A line of lyrics at least, in sight above the controls.
                        readonly property real lyricsLine: root.compactHeight ? 56 : 72
                        width: overview.width
                        spacing: root.compactHeight ? 10 : 16

                        PlayerTrackArtwork {
                            id: mobileArtwork
                            objectName: "mobile-track-artwork"
                            // The track's names and a line of lyrics stay in sight
                            // below it: a short window takes it down rather than
                            // cut the artist line or leave the lyrics (or "No
                            // lyrics") under the controls.
                            readonly property real side: Math.max(96, Math.min(root.compactHeight
                                ? Math.min(Math.max(overview.width * 0.58, 176), 248)
                                : Math.min(Math.max(overview.width * 0.78, 208), 320),
                                overview.height - identity.implicitHeight - overviewColumn.lyricsLine
                                    - 2 * overviewColumn.spacing - 12))
                            Layout.preferredWidth: side
                            Layout.preferredHeight: side
                            Layout.alignment: Qt.AlignHCenter
                            Layout.topMargin: 4
                            artworkUrl: player.artworkUrl
                            identity: player.trackId
                            title: player.title
                            radius: 34
                            showShadow: true
                            clipByLayer: true
                            followsPlayback: true
                            isPlaying: player.isPlaying
                            size: 1024

                            TapHandler {
                                onTapped: player.openTrackDetails()
                            }
                            // The same from the keyboard and a screen reader.
                            activeFocusOnTab: true
                            Accessible.ignored: false
                            Accessible.role: Accessible.Button
                            Accessible.name: L10n.text["player.trackDetails"]
                            Accessible.onPressAction: player.openTrackDetails()
                            // Space is the page's play key everywhere else.
                            Keys.onShortcutOverride: event => event.accepted = event.key === Qt.Key_Space
                            Keys.onSpacePressed: player.openTrackDetails()
                            Keys.onReturnPressed: player.openTrackDetails()
                            FocusFrame { radius: 34 }
                        }

                        PlayerTrackIdentity {
                            id: identity
                            Layout.fillWidth: true
                            Layout.leftMargin: 8
                            Layout.rightMargin: 4
                            mobile: true
                            // The controls below carry the favourite toggle.
                            favoriteShown: false
                            title: player.title
                            subtitle: player.subtitle
                            favorite: player.isFavorite
                            textAlignment: Qt.AlignLeft
                            onFavoriteToggled: player.toggleFavorite()
                        }

                        Item {
                            objectName: "mobile-compact-lyrics-content"
                            Layout.fillWidth: true
                            // What the artwork leaves, up to three lines.
                            Layout.preferredHeight: Math.max(overviewColumn.lyricsLine,
                                Math.min(root.compactHeight ? 112 : 144,
                                         overview.height - mobileArtwork.side - identity.implicitHeight
                                             - 2 * overviewColumn.spacing - 12))

                            NowPlayingLyrics {
                                anchors.fill: parent
                                trackId: player.trackId
                                expanded: false
                                textAlignment: Qt.AlignHCenter
                                activeColor: root.lyricsColor
                                inactiveColor: Qt.rgba(root.lyricsColor.r, root.lyricsColor.g,
                                                       root.lyricsColor.b, 0.46)
                                enabled: false
                            }

                            TapHandler {
                                onTapped: root.settlePage(1)
                            }
                            activeFocusOnTab: true
                            Accessible.role: Accessible.Button
                            Accessible.name: L10n.text["player.showLyrics"]
                            Accessible.onPressAction: root.settlePage(1)
                            Keys.onShortcutOverride: event => event.accepted = event.key === Qt.Key_Space
                            Keys.onSpacePressed: root.settlePage(1)
                            Keys.onReturnPressed: root.settlePage(1)
                            // On its own edge: the pager cuts off its sides.
                            FocusFrame { anchors.margins: 0; radius: 18 }
                        }
                    }
                }

                Item {
                    id: fullLyrics
                    objectName: "mobile-full-lyrics"
                    x: pager.width
                    width: pager.width
                    height: pager.height

                    PlayerLyricsCard {
                        objectName: "mobile-full-lyrics-card"
                        anchors.fill: parent
                        trackId: player.trackId
                        lyricsColor: player.lyricsColor
                        textAlignment: player.lyricsAlignment
                        onOpenRequested: player.openLyricsPage()
                    }
                }
            }

            DragHandler {
                id: swipe
                target: null
                yAxis.enabled: false
                onActiveChanged: {
                    if (active) {
                        settle.stop()
                        root.dragStartPage = root.currentPage
                    } else {
                        root.finishDrag(swipe.translation.x, swipe.centroid.velocity.x)
                    }
                }
                onTranslationChanged: {
                    if (root.dragStartPage < 0)
                        return
                    pager.contentX = Math.max(0, Math.min(pager.width,
                                                          root.dragStartPage * pager.width - swipe.translation.x))
                }
                onCanceled: root.finishDrag(swipe.translation.x, 0)
            }
        }

        PlayerPlaybackControls {
            Layout.fillWidth: true
            visible: player.hasTrack
            compact: true
            trackId: player.trackId
            favorite: player.isFavorite
            desktopLyricsToggle: true
            desktopLyricsOn: player.desktopLyricsEnabled
            onFavoriteToggled: player.toggleFavorite()
            onDesktopLyricsToggled: player.toggleDesktopLyrics()
            onLyricsRequested: player.openLyricsPage()
            onQueueRequested: queueSheet.open()
        }
    }

    function finishDrag(distance, velocity) {
        const start = root.dragStartPage
        root.dragStartPage = -1
        if (start < 0)
            return
        root.settlePage(PlayerFormat.stageSwipeTarget(start, distance, velocity, pager.width))
    }

    BottomSheet {
        id: queueSheet
        objectName: "mobile-queue-sheet"

        QueuePanel {
            objectName: "mobile-queue-panel"
            width: parent ? parent.width : 0
            height: (Window.window ? Window.window.height : 600) * 0.78 - 40
            inSheet: true
            onCloseRequested: queueSheet.close()
            onCastDevicesRequested: index => player.castFromQueue(index)
        }
    }

    BottomSheet {
        id: collectionsSheet
        objectName: "player-collections-sheet"
        title: L10n.text["player.yourCollection"]
        onClosed: player.closeCollections()

        CollectionCard {
            objectName: "player-collection-favorites"
            iconName: "favorite"
            accent: "#e84a6f"
            title: L10n.text["mediaLibrary.favorites"]
            subtitle: player.favoritesSubtitle
            playable: player.favoriteCount > 0
            onPlayRequested: player.playFavorites()
        }

        Label {
            objectName: "player-collection-empty"
            width: parent ? parent.width : 0
            visible: !player.favoritesKnown && playlistRepeater.count === 0
            text: L10n.text["player.collectionEmpty"]
            color: Theme.textSecondary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        Label {
            visible: playlistRepeater.count > 0
            text: L10n.text["mediaLibrary.playlists"].toUpperCase()
            color: Theme.textSecondary
            font.pixelSize: Theme.labelMedium
            font.weight: Font.Bold
        }

        Repeater {
            id: playlistRepeater
            model: player.playlists

            delegate: CollectionCard {
                required property int index
                required property string playlistId
                required property string name
                required property int trackCount

                objectName: "player-collection-playlist-" + playlistId
                iconName: "queue"
                accent: "#a48be8"
                title: name
                subtitle: player.playlistSubtitle(trackCount, L10n.localeName)
                playable: trackCount > 0
                onPlayRequested: player.playPlaylist(index)
            }
        }
    }

    component CollectionCard: ItemDelegate {
        id: card

        property string iconName: ""
        property color accent: Theme.primary
        property string title: ""
        property string subtitle: ""
        property bool playable: false

        signal playRequested()

        width: parent ? parent.width : 0
        enabled: playable
        Accessible.name: title
        Accessible.description: subtitle
        onClicked: card.playRequested()
        background: Rectangle {
            radius: 18
            color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, card.pressed ? 0.1 : 0.05)
        }
        contentItem: RowLayout {
            spacing: 12
            Rectangle {
                Layout.preferredWidth: 44
                Layout.preferredHeight: 44
                radius: 12
                color: Qt.rgba(card.accent.r, card.accent.g, card.accent.b, 0.18)
                AppIcon {
                    anchors.centerIn: parent
                    name: card.iconName
                    size: 22
                    color: card.accent
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    Layout.fillWidth: true
                    text: card.title
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.weight: Font.Bold
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                Label {
                    Layout.fillWidth: true
                    text: card.subtitle
                    textFormat: Text.PlainText
                    color: Theme.textSecondary
                    font.pixelSize: Theme.labelMedium
                }
            }
            ToolButton {
                enabled: card.playable
                readonly property string tip: L10n.text["player.playCollection"]
                Accessible.name: tip
                ToolTip.visible: hovered
                ToolTip.delay: Theme.toolTipDelay
                ToolTip.text: tip
                onClicked: card.playRequested()
                contentItem: Item {
                    implicitWidth: 24
                    implicitHeight: 24
                    AppIcon {
                        anchors.centerIn: parent
                        name: "play_arrow"
                        size: 20
                        color: card.playable ? Theme.primary : Theme.textSecondary
                    }
                }
            }
        }
    }
}
