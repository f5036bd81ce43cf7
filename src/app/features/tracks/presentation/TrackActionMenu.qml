pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velorune

// The per-track menu behind a three-dot button, with the track's offline
// download button before it when asked. Choosing an entry emits `triggered`
// with the action's name (playNow, playNext, ..., pushToXiaoAi); the owner
// binds it to the track workflow. Hiding the track from the library the
// menu does itself. The menu is made the first time it is needed: a list
// shows many rows and opens few menus.
Row {
    id: root

    property string trackId: ""
    property string title: ""
    property string album: ""
    property string artist: ""
    property bool favorite: false
    property bool showDownloadButton: false
    property bool canDeleteDownload: false
    readonly property bool opened: menu !== null && menu.opened
    // The track as its buttons read it: a list holds tracks of one title,
    // an artist's page of one title and artist.
    readonly property string subject: {
        let text = title.trim()
        if (artist.trim().length > 0)
            text += " · " + artist.trim()
        if (album.trim().length > 0)
            text += " · " + album.trim()
        return text
    }

    // The menu, once made.
    property var menu: null

    signal triggered(string action)

    spacing: 0

    // The download button, made when asked for (most lists never show it).
    Item {
        id: downloadSlot
        objectName: "track-menu-download-slot"
        visible: root.showDownloadButton
        implicitWidth: visible ? childrenRect.width : 0
        implicitHeight: childrenRect.height
        width: implicitWidth
        height: implicitHeight
    }

    Component {
        id: downloadButton

        OfflineDownloadButton {
            trackId: root.trackId
            subject: root.subject
        }
    }

    // Made once the row has set its bindings: made while it sets them, the
    // button read `subject` while that was still being worked out.
    property bool built: false
    onShowDownloadButtonChanged: if (root.built) root.makeDownloadButton()
    Component.onCompleted: {
        root.built = true;
        root.makeDownloadButton();
    }

    function makeDownloadButton() {
        if (root.showDownloadButton && downloadSlot.children.length === 0)
            downloadButton.createObject(downloadSlot);
    }

    ToolButton {
        id: button
        objectName: "track-menu-button"
        icon.source: Theme.icon("more_vert")
        icon.color: Theme.textSecondary
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelay
        ToolTip.text: L10n.text["mediaLibrary.moreOptions"]
        Accessible.name: L10n.text["common.inContext"].arg(ToolTip.text).arg(root.subject)
        onClicked: root.open()
    }

    function ensureMenu() {
        if (root.menu === null)
            root.menu = menuComponent.createObject(root);
        return root.menu;
    }

    // How the button held the focus as the menu opened: it has it back so,
    // with its ring after the keyboard, and a page an entry opens sees that
    // it was opened from the keyboard (its first stop takes the focus).
    property int focusReasonBefore: Qt.PopupFocusReason

    function open() {
        root.focusReasonBefore = button.activeFocus ? button.focusReason : Qt.PopupFocusReason;
        const shown = root.ensureMenu();
        shown.entries.refresh();
        // The menu's margins keep it inside the window, below the title bar;
        // a long one scrolls.
        shown.popup(button, 0, button.height);
    }

    // Chooses an entry as a click on it does (for the owner's keyboard
    // handling and tests).
    function choose(action) {
        // The focus back on the button first, as it had it: a page the entry
        // opens at once (the player, the scrape page) sees how it was opened.
        if (root.menu !== null && root.menu.contentItem.activeFocus)
            button.forceActiveFocus(root.focusReasonBefore);
        if (action === "hideFromLibrary")
            root.ensureMenu().entries.hideTrack(root.trackId);
        else
            root.triggered(action);
    }

    Component {
        id: menuComponent

        Menu {
            id: popupMenu
            objectName: "track-action-menu"
            // The overlay is outside the views that carry the theme.
            Material.theme: Theme.dark ? Material.Dark : Material.Light
            Material.foreground: Theme.text
            Material.background: Theme.card
            margins: 8
            topMargin: 40   // the title bar stays visible

            background: Rectangle {
                implicitWidth: 280
                color: Theme.card
                radius: 8
                border.color: Theme.outline
            }

            // The style's list scrolls only past the window's height and shows
            // that it does only while it moves: a menu cut by its margins (a
            // small window) kept entries below its edge, out of reach and with
            // nothing telling of them. This one scrolls whenever it is cut and
            // shows its bar all the while.
            contentItem: ListView {
                objectName: "track-action-menu-list"
                implicitHeight: contentHeight
                model: popupMenu.contentModel
                interactive: contentHeight > height
                clip: true
                currentIndex: popupMenu.currentIndex
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {
                    objectName: "track-action-menu-scroll"
                    // Its size is under one while the list is cut.
                    policy: size < 1 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
                }
            }

            // Closed (Escape, a choice, a click outside) with the focus in
            // it, the focus goes back to the button: a keyboard user goes
            // on from where they were.
            onClosed: {
                const focused = button.Window.activeFocusItem;
                if (!focused || focused === button.Window.contentItem || popupMenu.contentItem === focused
                        || popupMenu.contentItem.activeFocus)
                    button.forceActiveFocus(root.focusReasonBefore);
            }

            // Read as the button that opened it: this track's options.
            PopupName { popup: popupMenu; name: button.Accessible.name }

            readonly property TrackMenuEntries entries: TrackMenuEntries {
                album: root.album
                artist: root.artist
                favorite: root.favorite
                showDownloadButton: root.showDownloadButton
                canDeleteDownload: root.canDeleteDownload
                trackId: root.trackId
            }

            Repeater {
                model: popupMenu.entries.entries

                delegate: MenuItem {
                    id: item
                    required property string actionName
                    required property string iconName
                    required property string label
                    required property bool available
                    required property bool dividerBefore

                    objectName: "track-menu-" + actionName
                    enabled: available
                    height: 48
                    text: label
                    Accessible.name: label
                    topInset: dividerBefore ? 9 : 0
                    topPadding: dividerBefore ? 9 : 0

                    contentItem: Row {
                        spacing: 12
                        leftPadding: 4
                        AppIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: item.iconName
                            size: 20
                            color: item.enabled ? Theme.text : Theme.textSecondary
                        }
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 220
                            text: item.label
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: item.enabled ? Theme.text : Theme.textSecondary
                            Accessible.ignored: true
                        }
                    }

                    Rectangle {
                        visible: item.dividerBefore
                        anchors.top: parent.top
                        width: parent.width
                        height: 1
                        color: Theme.outline
                    }

                    onTriggered: root.choose(actionName)
                }
            }
        }
    }
}
