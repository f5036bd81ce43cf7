pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velorune

// One track: artwork and names, the play and queue actions, its file facts,
// the favourite button and the track menu. A track passed with the
// navigation shows at once; the server's copy replaces it when it arrives.
PageFrame {
    id: page

    property var route: ({})

    objectName: "track-details-page"
    title: L10n.text["mediaLibrary.songInformation"]

    TrackDetailsPageModel {
        id: details
        trackId: page.route && page.route.pathParameters && page.route.pathParameters.trackId
                 ? String(page.route.pathParameters.trackId) : ""
        initialTrack: page.route ? page.route.extra : undefined
    }

    AsyncValueView {
        id: asyncView
        anchors.fill: parent
        asyncValue: details.state
    }

    Flickable {
        id: flick
        objectName: "track-details-content"
        anchors.fill: parent
        visible: asyncView.phase === "data" && details.shownTrackId.length > 0
        clip: true
        contentWidth: width
        contentHeight: column.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            // Its reading width, in the middle of a wide window.
            x: Math.max(16, (flick.width - width) / 2)
            y: 16
            width: Math.min(flick.width - 32, 760)
            spacing: 12

            Rectangle {
                objectName: "track-details-summary"
                Layout.fillWidth: true
                implicitHeight: summary.implicitHeight + 32
                radius: Theme.cardRadius
                color: Theme.card

                ColumnLayout {
                    id: summary
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 8

                    TrackArtwork {
                        Layout.alignment: Qt.AlignHCenter
                        trackId: details.shownTrackId
                        serverBaseUrl: details.serverBaseUrl
                        size: 208
                        placeholderText: details.placeholderText
                        placeholderInitial: details.placeholderInitial
                        placeholderTone: details.placeholderTone
                    }

                    HeadingText {
                        objectName: "track-details-title"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: details.title
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        color: Theme.text
                        font.pixelSize: 26
                        font.weight: Font.Bold
                    }

                    Label {
                        objectName: "track-details-artist"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: details.artist
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: Theme.text
                        font.pixelSize: Theme.titleMedium
                        Accessible.name: text
                    }

                    Label {
                        objectName: "track-details-album"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        visible: details.album.length > 0
                        text: details.album
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: Theme.textSecondary
                        Accessible.name: text
                    }

                    FilledButton {
                        objectName: "track-details-play"
                        Layout.fillWidth: true
                        text: L10n.text["mediaLibrary.playNow"]
                        icon.source: Theme.icon("play_arrow")
                        Accessible.name: L10n.text["mediaLibrary.playNow"]
                        onClicked: details.runAction("playNow")
                    }

                    Flow {
                        Layout.fillWidth: true
                        spacing: 8

                        Button {
                            objectName: "track-details-play-next"
                            flat: false
                            font.capitalization: Font.MixedCase
                            text: L10n.text["mediaLibrary.playNext"]
                            icon.source: Theme.icon("skip_next")
                            Accessible.name: L10n.text["mediaLibrary.playNext"]
                            onClicked: details.runAction("playNext")
                        }

                        Button {
                            objectName: "track-details-add-to-queue"
                            font.capitalization: Font.MixedCase
                            text: L10n.text["mediaLibrary.addToQueue"]
                            icon.source: Theme.icon("queue_music")
                            Accessible.name: L10n.text["mediaLibrary.addToQueue"]
                            onClicked: details.runAction("addToQueue")
                        }

                        Button {
                            objectName: "track-details-add-to-playlist"
                            font.capitalization: Font.MixedCase
                            text: L10n.text["mediaLibrary.addToPlaylist"]
                            icon.source: Theme.icon("playlist_add")
                            Accessible.name: L10n.text["mediaLibrary.addToPlaylist"]
                            onClicked: details.runAction("addToPlaylist")
                        }
                    }
                }
            }

            Rectangle {
                objectName: "track-details-facts"
                Layout.fillWidth: true
                implicitHeight: facts.implicitHeight + 8
                radius: Theme.cardRadius
                color: Theme.card

                Column {
                    id: facts
                    y: 4
                    width: parent.width

                    Repeater {
                        model: details.facts

                        delegate: Item {
                            id: fact
                            required property int index
                            required property string key
                            required property string icon
                            required property string label
                            required property string value
                            required property string action
                            required property bool isLast

                            readonly property bool tappable: action.length > 0

                            objectName: "track-fact-" + key
                            width: facts.width
                            implicitHeight: factRow.implicitHeight + 20
                            Accessible.role: tappable ? Accessible.Button : Accessible.ListItem
                            Accessible.name: label + ": " + value
                            Accessible.onPressAction: details.openFact(index)
                            // A stop of the Tab chain, pressed as a tap is.
                            activeFocusOnTab: tappable
                            Keys.onReturnPressed: details.openFact(index)
                            Keys.onEnterPressed: details.openFact(index)
                            Keys.onSpacePressed: details.openFact(index)

                            FocusFrame {}

                            TapHandler {
                                enabled: fact.tappable
                                onTapped: details.openFact(fact.index)
                            }

                            RowLayout {
                                id: factRow
                                x: 16
                                y: 10
                                width: parent.width - 32
                                spacing: 16

                                AppIcon {
                                    name: fact.icon
                                    size: 22
                                    color: Theme.primary
                                }

                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 2

                                    Label {
                                        objectName: "track-fact-label"
                                        Layout.fillWidth: true
                                        text: fact.label
                                        color: Theme.textSecondary
                                        font.pixelSize: Theme.labelMedium
                                        Accessible.ignored: true
                                    }

                                    Label {
                                        objectName: "track-fact-value"
                                        Layout.fillWidth: true
                                        text: fact.value
                                        textFormat: Text.PlainText
                                        wrapMode: Text.WrapAnywhere
                                        color: Theme.text
                                        Accessible.ignored: true
                                    }
                                }

                                AppIcon {
                                    visible: fact.tappable
                                    name: "chevron_right"
                                    size: 22
                                    color: Theme.textSecondary
                                }
                            }

                            Rectangle {
                                visible: !fact.isLast
                                x: 56
                                anchors.bottom: parent.bottom
                                width: parent.width - 56
                                height: 1
                                color: Theme.outline
                                opacity: 0.5
                            }
                        }
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                Button {
                    id: favoriteButton
                    readonly property bool favorite: details.actions.favoritesRevision >= 0
                                                     && details.actions.isFavorite(details.shownTrackId)
                    readonly property string label: favorite ? L10n.text["mediaLibrary.removeFavorite"]
                                                             : L10n.text["mediaLibrary.addFavorite"]

                    objectName: "track-details-favorite"
                    Layout.fillWidth: true
                    font.capitalization: Font.MixedCase
                    text: label
                    icon.source: Theme.icon(favorite ? "favorite" : "favorite_border")
                    Material.foreground: favorite ? Theme.primary : Theme.text
                    Accessible.name: label
                    onClicked: details.runAction("toggleFavorite")
                }

                TrackActionMenu {
                    trackId: details.shownTrackId
                    title: details.title
                    album: details.album
                    artist: details.hasArtist ? details.artist : ""
                    favorite: favoriteButton.favorite
                    showDownloadButton: true
                    onTriggered: action => details.runAction(action)
                }
            }
        }
    }

    TrackWorkflowDialogs {
        objectName: "track_workflow_dialogs"
        anchors.fill: parent
        ui: details.actions.ui
    }
}
