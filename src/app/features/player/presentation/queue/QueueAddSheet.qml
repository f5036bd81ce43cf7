pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velorune

// Appends one library track to the end of the music queue: the tracks not
// queued yet, favourites first, filtered by the search text. Choosing one
// appends it and closes the sheet.
Popup {
    id: root

    parent: Overlay.overlay
    modal: true
    // Escape closes a popup only while it holds the focus.
    focus: true
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    x: 0
    y: 0
    padding: 0
    closePolicy: Popup.CloseOnEscape
    Overlay.modal: ModalDim {}
    background: Item {}

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.accent: Theme.primary
    Material.foreground: Theme.text

    onAboutToShow: search.text = ""

    QueueAddSheetModel {
        id: sheet
        searchText: search.text
        onAppended: root.close()
    }

    // A press beside the surface closes the sheet.
    MouseArea {
        anchors.fill: parent
        Accessible.ignored: true
        onClicked: root.close()
    }

    Rectangle {
        id: surface
        objectName: "queue-add-sheet"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 10
        height: root.height * 0.72
        radius: 28
        color: Theme.card

        // Presses on the surface stay on it.
        MouseArea {
            anchors.fill: parent
            Accessible.ignored: true
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.leftMargin: 18
            anchors.rightMargin: 18
            anchors.topMargin: 10
            anchors.bottomMargin: 14
            spacing: 10

            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 34
                Layout.preferredHeight: 4
                radius: 2
                color: Theme.outline
                opacity: 0.6
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    HeadingText {
                        Layout.fillWidth: true
                        text: L10n.text["mediaLibrary.addToQueue"]
                        elide: Text.ElideRight
                        color: Theme.text
                        font.pixelSize: Theme.titleMedium
                        font.weight: Font.DemiBold
                    }
                    Label {
                        objectName: "queue-add-subtitle"
                        Layout.fillWidth: true
                        text: sheet.hasFavorites ? L10n.text["mediaLibrary.favoritesFirst"]
                                                 : L10n.text["mediaLibrary.yourLibrary"]
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: Theme.textSecondary
                        font.pixelSize: Theme.labelMedium
                        Accessible.name: text
                    }
                }
                QueueIconButton {
                    objectName: "queue-add-close"
                    iconName: "close"
                    tooltip: L10n.text["common.close"]
                    onClicked: root.close()
                }
            }

            TextField {
                id: search
                objectName: "queue-add-search"
                placeholderTextColor: Theme.placeholderText
                Layout.fillWidth: true
                leftPadding: 44
                rightPadding: clearButton.visible ? 44 : 12
                placeholderText: L10n.text["mediaLibrary.searchHint"]
                inputMethodHints: Qt.ImhNoPredictiveText
                EnterKey.type: Qt.EnterKeySearch
                selectByMouse: true
                Accessible.name: placeholderText

                AppIcon {
                    anchors.left: parent.left
                    anchors.leftMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    name: "search"
                    size: 20
                    color: Theme.textSecondary
                }
                QueueIconButton {
                    id: clearButton
                    objectName: "queue-add-search-clear"
                    anchors.right: parent.right
                    anchors.rightMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    visible: search.text.length > 0
                    iconName: "close"
                    iconSize: 18
                    tooltip: L10n.text["search.clear"]
                    onClicked: search.clear()
                }
            }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                QueueEmptyMessage {
                    anchors.fill: parent
                    visible: !sheet.hasCandidates
                }

                Label {
                    objectName: "queue-add-no-matches"
                    anchors.centerIn: parent
                    visible: sheet.hasCandidates && candidates.count === 0
                    text: L10n.text["mediaLibrary.noMatchingTracks"]
                    textFormat: Text.PlainText
                    color: Theme.textSecondary
                    font.pixelSize: Theme.bodyLarge
                    Accessible.name: text
                }

                ListView {
                    id: candidates
                    objectName: "queue-add-list"
                    RowFocus.enabled: true
                    anchors.fill: parent
                    visible: count > 0
                    clip: true
                    spacing: 4
                    model: sheet.tracks
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {}

                    delegate: ItemDelegate {
                        id: candidate

                        required property int index
                        required property string trackId
                        required property string title
                        required property string artist
                        required property bool favorite

                        objectName: "queue-add-track-" + trackId
                        width: ListView.view ? ListView.view.width : 0
                        height: 58
                        leftPadding: 12
                        rightPadding: 12
                        hoverEnabled: true
                        Accessible.name: title
                        Accessible.description: artist
                        onClicked: sheet.appendAt(candidate.index)

                        background: Rectangle {
                            radius: 16
                            color: Theme.text
                            opacity: candidate.pressed ? 0.08 : candidate.hovered || candidate.visualFocus ? 0.05 : 0.025
                        }

                        contentItem: RowLayout {
                            spacing: 12
                            AppIcon {
                                objectName: "queue-add-icon"
                                name: candidate.favorite ? "favorite" : "music-note"
                                size: 22
                                // The light lavender is too faint on a light surface: darker there.
                                color: candidate.favorite ? Qt.rgba(1, 145 / 255, 182 / 255, 1)
                                     : Theme.dark ? Qt.rgba(200 / 255, 186 / 255, 1, 1) : Qt.rgba(124 / 255, 104 / 255, 214 / 255, 1)
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 1
                                Label {
                                    Layout.fillWidth: true
                                    text: candidate.title
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    color: Theme.text
                                    font.pixelSize: Theme.bodyLarge
                                    Accessible.ignored: true
                                }
                                Label {
                                    Layout.fillWidth: true
                                    text: candidate.artist
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    color: Theme.textSecondary
                                    font.pixelSize: Theme.labelMedium
                                    Accessible.ignored: true
                                }
                            }
                            AppIcon {
                                name: "add-circle"
                                size: 22
                                color: Theme.primary
                            }
                        }
                    }
                }
            }
        }
    }
}
