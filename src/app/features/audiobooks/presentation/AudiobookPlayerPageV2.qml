pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The full audiobook player ("/audiobooks/player"): the book and chapter the
// audiobook player holds, and its controls. From 960 wide the desktop layout
// with the chapter list beside it (framed by its own rail unless a frame
// around it draws one); narrower, the compact layout, whose chapter list is
// a sheet. Without a chapter, only a line that says so.
Item {
    id: page

    property var route: ({})
    // The desktop chapter panel and the page's own rail: every visit starts
    // with the panel shown and the rail open.
    property bool chapterPanelVisible: true
    property bool navigationCollapsed: false

    readonly property bool desktop: width >= 960
    readonly property bool frameAround: PlayerDesktopNavigationScope.found
    readonly property bool railCollapsed: frameAround ? PlayerDesktopNavigationScope.collapsed : navigationCollapsed
    // A page taken off the stack can live on a while outside the window:
    // its shortcut must not act there.
    readonly property bool onScreen: visible && Window.window !== null

    function openSkipSettings() {
        if (!book.hasChapter)
            return
        skipSheet.startFrom(book.introSeconds, book.outroSeconds, book.keepFirstIntro)
        skipSheet.open()
    }

    function toggleChapters() {
        if (page.desktop)
            page.chapterPanelVisible = !page.chapterPanelVisible
        else
            chapterSheet.open()
    }

    objectName: "audiobook-player-page"
    clip: true

    AudiobookPlayerPageModel {
        id: book
        onSkipSettingsSaved: skipSheet.close()
    }

    // Escape leaves the page, as it leaves the music player (a sheet or
    // menu open over it takes Escape first). A tooltip shown claims Escape
    // too, which makes it ambiguous.
    Shortcut {
        sequence: "Escape"
        enabled: page.onScreen
        onActivated: book.goBack()
        onActivatedAmbiguously: book.goBack()
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.scaffold
    }

    Label {
        objectName: "audiobook-player-empty"
        anchors.centerIn: parent
        visible: !book.hasChapter
        text: "尚未选择有声书"
        color: Theme.textSecondary
        font.pixelSize: Theme.bodyLarge
    }

    // Without a chapter the frame and its rail are not built either.
    PlayerDesktopNavigationScaffold {
        anchors.fill: parent
        visible: book.hasChapter
        frameShown: book.hasChapter && page.desktop && !page.frameAround
        compact: page.navigationCollapsed
        collapsed: page.navigationCollapsed
        hasUtilityHandler: true
        hasModeSwitch: true
        hasCollapse: true
        hasExpand: true
        onDestinationSelected: name => navigation.selectDestination(name, "")
        onUtilityRouteSelected: route => navigation.pushRoute(route)
        onModeSwitchRequested: book.switchMode()
        onCollapseRequested: page.navigationCollapsed = !page.navigationCollapsed
        onExpandRequested: page.navigationCollapsed = false

        // One layout at a time, built only while it shows.
        Repeater {
            model: book.hasChapter && page.desktop ? 1 : 0
            delegate: desktopLayout
        }
        Repeater {
            model: book.hasChapter && !page.desktop ? 1 : 0
            delegate: compactLayout
        }
    }

    NavigationChromeModel {
        id: navigation
    }

    Component {
        id: desktopLayout

        RowLayout {
            objectName: "audiobook-desktop-player-layout"
            width: parent ? parent.width : 0
            height: parent ? parent.height : 0
            spacing: 0

            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.leftMargin: 28
                Layout.rightMargin: 10
                Layout.topMargin: 18
                Layout.bottomMargin: 22
                spacing: 14

                RowLayout {
                    objectName: "audiobook-player-header"
                    Layout.fillWidth: true
                    // Its actions are read within the book, apart from the
                    // controls' own cast and bookmark buttons.
                    Accessible.role: Accessible.Grouping
                    Accessible.name: book.bookTitle
                    // Room for the collapsed rail's expand button.
                    Layout.leftMargin: page.railCollapsed ? 52 : 0
                    spacing: 10

                    HeadingText {
                        objectName: "audiobook-player-book-title"
                        Layout.fillWidth: true
                        text: book.bookTitle
                        color: Theme.text
                        font.pixelSize: Theme.titleLarge
                        font.weight: Font.ExtraBold
                        maximumLineCount: 1
                        elide: Text.ElideRight
                    }
                    HeaderActions {}
                }

                AudiobookPlayerStage {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    areaWidth: page.width
                    areaHeight: page.height
                    bookId: book.bookId
                    coverSource: book.coverSource
                    bookTitle: book.bookTitle
                    chapterTitle: book.chapterTitle
                    chapterCounter: book.chapterCounter
                }

                AudiobookPlayerControls {
                    Layout.fillWidth: true
                    onHandOverRequested: book.handOver()
                    onBookmarkRequested: book.addBookmark()
                    onSkipSettingsRequested: page.openSkipSettings()
                }
            }

            // The chapter panel slides in and out; it exists only while shown.
            Item {
                id: panelSlot
                objectName: "audiobook-chapter-panel-slot"
                Layout.fillHeight: true
                Layout.preferredWidth: page.chapterPanelVisible ? 328 + 18 : 0
                Layout.topMargin: 18
                Layout.bottomMargin: 22
                Layout.rightMargin: page.chapterPanelVisible ? 18 : 0
                clip: true

                Behavior on Layout.preferredWidth {
                    NumberAnimation { duration: 220; easing.type: Easing.OutCubic }
                }

                Repeater {
                    model: page.chapterPanelVisible || panelSlot.width > 0 ? 1 : 0
                    delegate: AudiobookChapterPanel {
                        objectName: "audiobook-chapter-side-panel"
                        x: 18
                        width: 328
                        height: panelSlot.height
                        onCloseRequested: page.chapterPanelVisible = false
                    }
                }
            }
        }
    }

    Component {
        id: compactLayout

        ColumnLayout {
            objectName: "audiobook-compact-player-layout"
            width: parent ? parent.width : 0
            height: parent ? parent.height : 0
            spacing: 10

            RowLayout {
                objectName: "audiobook-player-header"
                Layout.fillWidth: true
                // As the desktop header: read within the book.
                Accessible.role: Accessible.Grouping
                Accessible.name: book.bookTitle
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                Layout.topMargin: 10
                spacing: 4

                PlayerRoundAction {
                    objectName: "audiobook-player-back"
                    tip: "返回"
                    iconName: "keyboard_arrow_down"
                    onClicked: book.goBack()
                }
                HeadingText {
                    objectName: "audiobook-player-book-title"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: book.bookTitle
                    color: Theme.text
                    font.pixelSize: Theme.titleMedium
                    font.weight: Font.Bold
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                HeaderActions {
                    spacing: 4
                }
            }

            AudiobookPlayerStage {
                Layout.fillWidth: true
                Layout.fillHeight: true
                areaWidth: page.width
                areaHeight: page.height
                bookId: book.bookId
                coverSource: book.coverSource
                bookTitle: book.bookTitle
                chapterTitle: book.chapterTitle
                chapterCounter: book.chapterCounter
            }

            AudiobookPlayerControls {
                Layout.fillWidth: true
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                Layout.bottomMargin: 12
                compact: true
                onHandOverRequested: book.handOver()
                onBookmarkRequested: book.addBookmark()
                onSkipSettingsRequested: page.openSkipSettings()
            }
        }
    }

    // The header's three actions.
    component HeaderActions: Row {
        spacing: 10

        PlayerRoundAction {
            objectName: "audiobook-player-cast"
            tip: "音频投送 / 遥控"
            iconName: "cast"
            onClicked: book.handOver()
        }
        PlayerRoundAction {
            objectName: "audiobook-player-bookmark"
            tip: "添加书签"
            iconName: "bookmark_add"
            onClicked: book.addBookmark()
        }
        PlayerRoundAction {
            objectName: "audiobook-player-chapters"
            tip: "章节列表"
            iconName: "queue_music"
            active: page.desktop && page.chapterPanelVisible
            onClicked: page.toggleChapters()
        }
    }

    // The compact layout's chapter list; choosing a chapter keeps it open.
    BottomSheet {
        id: chapterSheet
        objectName: "audiobook-chapter-sheet"
        height: parent ? parent.height * 0.82 : 0
        topPadding: 10
        padding: 0

        Rectangle {
            objectName: "audiobook-chapter-sheet-handle"
            x: (parent.width - width) / 2
            width: 36
            height: 4
            radius: 2
            color: Theme.outline
        }

        Item {
            width: parent.width
            height: chapterSheet.availableHeight - 4 - Theme.spacing

            Repeater {
                model: chapterSheet.visible ? 1 : 0
                delegate: AudiobookChapterPanel {
                    objectName: "audiobook-chapter-sheet-panel"
                    width: chapterSheet.availableWidth
                    height: chapterSheet.availableHeight - 4 - Theme.spacing
                    onCloseRequested: chapterSheet.close()
                }
            }
        }
    }

    AudiobookSkipSettingsSheet {
        id: skipSheet
        saving: book.savingSkipSettings
        onSubmitted: (intro, outro, keepFirstIntro, saveAsDefault) => book.saveSkipSettings(intro, outro, keepFirstIntro,
                                                                                           saveAsDefault)
    }

    // The output device sheet, loaded with the page: the cast buttons open it.
    Loader {
        objectName: "audiobook-player-cast-sheet-host"
        anchors.fill: parent
        z: 10
        source: App.pageUrl("CastDeviceSheet")
    }
}
