pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// What the track actions show over a screen: their transient messages (one
// at a time, some with an action), the playlist sheet, the new-playlist
// prompt, the metadata editor and their questions. Every dialog answers
// once; closing it any other way answers "nothing".
Item {
    id: root

    property TrackWorkflowUi ui: null

    readonly property string messageText: messageBar.message
    readonly property bool sheetOpen: sheet.opened
    readonly property bool namePromptOpen: namePrompt.opened
    readonly property bool metadataEditorOpen: metadataEditor.opened

    Connections {
        target: root.ui
        function onMessageRequested(text, actionLabel, actionPath, durationMs, error) {
            messageBar.show(text, actionLabel, actionPath, durationMs, error);
        }
        function onPlaylistSheetRequested() {
            sheet.answered = false;
            sheet.open();
        }
        function onPlaylistNameRequested() {
            nameField.text = "";
            namePrompt.answered = false;
            namePrompt.open();
            nameField.forceActiveFocus();
        }
        function onMetadataRequested(title, artist, album, genre) {
            titleField.text = title;
            artistField.text = artist;
            albumField.text = album;
            genreField.text = genre;
            metadataEditor.answered = false;
            metadataEditor.open();
        }
        function onConfirmRequested(title, text, confirmLabel) {
            confirm.ask({ title: title, message: text, confirmText: confirmLabel, destructive: true },
                        accepted => root.ui.answerConfirm(accepted));
        }
    }

    // Messages ------------------------------------------------------------
    Rectangle {
        id: messageBar
        objectName: "track-workflow-message"

        property string message: ""
        property string actionLabel: ""
        property string actionPath: ""
        property bool error: false

        function show(text, label, path, ms, isError) {
            message = text;
            actionLabel = label;
            actionPath = path;
            error = isError;
            hideTimer.stop();
            hideTimer.duration = ms > 0 ? ms : 4000;
            hideTimer.start();
        }

        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        width: Math.min(messageRow.implicitWidth + 32, Math.max(0, root.width - 32))
        height: messageRow.implicitHeight + 16
        radius: 8
        z: 10
        visible: message.length > 0
        color: error ? Theme.error : Theme.inverseSurface
        Accessible.role: Accessible.AlertMessage
        Accessible.name: message

        PauseAnimation {
            id: hideTimer
            duration: 4000
            onFinished: messageBar.message = ""
        }

        RowLayout {
            id: messageRow
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 8
            spacing: 8

            Label {
                objectName: "track-workflow-message-text"
                Layout.fillWidth: true
                Layout.maximumWidth: 480
                text: messageBar.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: messageBar.error ? Theme.textOnError : Theme.textOnInverseSurface
            }

            Button {
                objectName: "track-workflow-message-action"
                visible: messageBar.actionLabel.length > 0
                flat: true
                text: messageBar.actionLabel
                palette.buttonText: messageBar.error ? "white" : Theme.primaryContainer
                Accessible.name: text
                onClicked: {
                    const path = messageBar.actionPath;
                    messageBar.message = "";
                    if (App.router && path.length > 0)
                        App.router.push(path);
                }
            }
        }
    }

    // Playlist sheet ---------------------------------------------------------
    BottomSheet {
        id: sheet
        objectName: "playlist-sheet"

        property bool answered: true

        function choose(choice) {
            if (answered)
                return;
            answered = true;
            close();
            root.ui.answerPlaylistSheet(choice);
        }

        // The entries, in order: "new playlist" when offered, then the playlists.
        function entryCount() {
            return (newEntry.visible ? 1 : 0) + playlistEntries.count;
        }

        function entryAt(index) {
            if (newEntry.visible)
                return index === 0 ? newEntry : playlistEntries.itemAt(index - 1);
            return playlistEntries.itemAt(index);
        }

        // Up and Down move between the entries as Backtab and Tab do.
        function step(from, by) {
            for (let at = 0; at < entryCount(); ++at) {
                if (entryAt(at) !== from)
                    continue;
                const target = at + by >= 0 && at + by < entryCount() ? entryAt(at + by) : null;
                if (target)
                    target.forceActiveFocus(by > 0 ? Qt.TabFocusReason : Qt.BacktabFocusReason);
                return;
            }
        }

        title: L10n.text["mediaLibrary.addToPlaylist"]
        onClosed: choose(-1)
        // The first entry takes the focus, shown, so the keys choose at once
        // (on the sheet itself they did nothing but close it).
        onOpened: {
            if (entryCount() > 0)
                entryAt(0).forceActiveFocus(Qt.TabFocusReason);
        }

        ItemDelegate {
            id: newEntry
            objectName: "playlist-sheet-new"
            width: parent.width
            visible: root.ui !== null && root.ui.offerNewPlaylist
            focusPolicy: Qt.StrongFocus
            text: "+  " + L10n.text["mediaLibrary.newPlaylist"]
            Accessible.name: L10n.text["mediaLibrary.newPlaylist"]
            Keys.onUpPressed: sheet.step(newEntry, -1)
            Keys.onDownPressed: sheet.step(newEntry, 1)
            onClicked: sheet.choose(-2)

            FocusFrame { visible: newEntry.visualFocus }
        }

        Label {
            objectName: "playlist-sheet-empty"
            width: parent.width
            visible: root.ui !== null && root.ui.playlistEntries.count === 0
            text: L10n.text["mediaLibrary.noPlaylists"]
            color: Theme.textSecondary
        }

        Repeater {
            id: playlistEntries
            model: root.ui ? root.ui.playlistEntries : null

            delegate: ItemDelegate {
                id: entry
                required property int index
                required property string playlistId
                required property string name
                required property string subtitle
                required property bool holdsTrack

                objectName: "playlist-sheet-" + playlistId
                width: sheet.availableWidth
                focusPolicy: Qt.StrongFocus
                Accessible.name: name
                Keys.onUpPressed: sheet.step(entry, -1)
                Keys.onDownPressed: sheet.step(entry, 1)
                onClicked: sheet.choose(index)

                FocusFrame { visible: entry.visualFocus }

                contentItem: RowLayout {
                    spacing: 12
                    AppIcon {
                        name: entry.holdsTrack ? "check" : "queue_music"
                        size: 20
                        color: Theme.primary
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 0
                        Label {
                            Layout.fillWidth: true
                            text: entry.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.text
                        }
                        Label {
                            Layout.fillWidth: true
                            text: entry.subtitle
                            textFormat: Text.PlainText
                            color: Theme.textSecondary
                            font.pixelSize: Theme.labelMedium
                        }
                    }
                }
            }
        }
    }

    // New playlist prompt ---------------------------------------------------
    AppDialog {
        id: namePrompt
        objectName: "playlist-name-dialog"

        property bool answered: true

        function finish(value) {
            if (answered)
                return;
            answered = true;
            close();
            root.ui.answerPlaylistName(value);
        }

        title: L10n.text["mediaLibrary.newPlaylist"]
        width: Math.min(420, (root.Window.window ? root.Window.window.width : 420) - 48)
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: finish(null)

        // Made outside the popup's deferred content, where an id would not
        // be deferred, yet owned by the popup, so that it is deleted with the
        // popup and not before it while the closed popup still holds it: with
        // a screen reader listening, leaving the page then crashed.
        readonly property TextField nameInput: TextField {
            id: nameField
            objectName: "playlist-name-field"
            placeholderTextColor: Theme.placeholderText
            placeholderText: L10n.text["mediaLibrary.playlistName"]
            Accessible.name: placeholderText
            inputMethodHints: Qt.ImhNone
            onAccepted: namePrompt.finish(text)
        }

        contentItem: namePrompt.nameInput

        footer: DialogButtonBox {
            background: Item {}
            TextButton {
                objectName: "playlist-name-cancel"
                text: L10n.text["common.cancel"]
                onClicked: namePrompt.finish(null)
            }
            TextButton {
                objectName: "playlist-name-create"
                text: L10n.text["mediaLibrary.create"]
                onClicked: namePrompt.finish(nameField.text)
            }
        }
    }

    // Metadata editor -----------------------------------------------------------
    AppDialog {
        id: metadataEditor
        objectName: "metadata-editor"

        property bool answered: true

        function finish(save) {
            if (answered)
                return;
            answered = true;
            close();
            root.ui.answerMetadata(save, titleField.text, artistField.text, albumField.text, genreField.text);
        }

        title: "编辑歌曲信息"
        width: Math.min(460, (root.Window.window ? root.Window.window.width : 460) - 48)
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: finish(false)

        // Owned by the popup, as the name field is.
        readonly property ScrollView metadataFields: ScrollView {
            implicitHeight: Math.min(fields.implicitHeight, 360)
            contentWidth: availableWidth

            ColumnLayout {
                id: fields
                width: parent.width
                spacing: 8

                TextField {
                    id: titleField
                    objectName: "metadata-title"
                    placeholderTextColor: Theme.placeholderText
                    Layout.fillWidth: true
                    placeholderText: "标题"
                    Accessible.name: placeholderText
                }
                TextField {
                    id: artistField
                    objectName: "metadata-artist"
                    placeholderTextColor: Theme.placeholderText
                    Layout.fillWidth: true
                    placeholderText: "艺术家"
                    Accessible.name: placeholderText
                }
                TextField {
                    id: albumField
                    objectName: "metadata-album"
                    placeholderTextColor: Theme.placeholderText
                    Layout.fillWidth: true
                    placeholderText: "专辑"
                    Accessible.name: placeholderText
                }
                TextField {
                    id: genreField
                    objectName: "metadata-genre"
                    placeholderTextColor: Theme.placeholderText
                    Layout.fillWidth: true
                    placeholderText: "流派（逗号分隔）"
                    Accessible.name: placeholderText
                }
            }
        }

        contentItem: metadataEditor.metadataFields

        footer: DialogButtonBox {
            background: Item {}
            TextButton {
                objectName: "metadata-cancel"
                text: "取消"
                onClicked: metadataEditor.finish(false)
            }
            FilledButton {
                objectName: "metadata-save"
                text: "保存"
                onClicked: metadataEditor.finish(true)
            }
        }
    }

    ConfirmDialog {
        id: confirm
        objectName: "track-workflow-confirm"
        cancelText: L10n.text["common.cancel"]
    }
}
