pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velorune

// Continue listening: the started books and every bookmark. A tap resumes
// there in the full player; a long press on a bookmark (or its menu key)
// offers to delete it.
Page {
    id: page

    property var route: ({})
    property string initialQuery: ""

    objectName: "audiobook-continue-page"
    title: "继续收听"
    background: Rectangle { color: Theme.scaffold }

    AudiobookContinuePageModel {
        id: continueModel
    }

    // Keeps a row reached by Tab in sight.
    function reveal(item) {
        const y = item.mapToItem(content, 0, 0).y
        if (y < flick.contentY)
            flick.contentY = Math.max(0, y - 12)
        else if (y + item.height > flick.contentY + flick.height)
            flick.contentY = y + item.height - flick.height + 12
    }

    // The bookmark the sheet and the dialog are about.
    property string actionBookId: ""
    property string actionBookmarkId: ""
    property string actionTitle: ""
    property string actionLine: ""
    property bool deleteChosen: false
    // Takes the focus back once the sheet or the dialog has closed.
    property Item actionRow: null

    function openActions(row, bookId, bookmarkId, title, line) {
        page.actionRow = row
        page.actionBookId = bookId
        page.actionBookmarkId = bookmarkId
        page.actionTitle = title
        page.actionLine = line
        page.deleteChosen = false
        actionSheet.open()
    }

    AudiobookLoading {
        anchors.centerIn: parent
        visible: continueModel.continuePhase === "loading"
    }

    AudiobookRetry {
        anchors.centerIn: parent
        visible: continueModel.continuePhase === "error"
        onRetryRequested: continueModel.retry()
    }

    Flickable {
        id: flick
        objectName: "audiobook-continue-list"
        anchors.fill: parent
        visible: continueModel.continuePhase === "ready"
        clip: true
        contentWidth: width
        contentHeight: content.implicitHeight + 16 + 32
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: content
            x: 16
            y: 16
            width: flick.width - 32
            spacing: 12

            HeadingText {
                text: "继续收听"
                color: Theme.text
                font.pixelSize: Theme.titleLarge
                font.weight: Font.Bold
            }

            InfoCard {
                objectName: "audiobook-continue-empty"
                visible: continueModel.items.count === 0
                text: "还没有可继续的内容"
            }

            Column {
                objectName: "audiobook-continue-items"
                width: parent.width
                spacing: 10

                Repeater {
                    model: continueModel.items
                    delegate: ItemDelegate {
                        id: card

                        required property int index
                        required property string bookId
                        required property string bookTitle
                        required property string coverSource
                        required property string chapterLine
                        required property double fraction
                        required property string time

                        objectName: "audiobook-continue-item-" + index
                        width: parent ? parent.width : 0
                        height: 116
                        padding: 0
                        focusPolicy: Qt.StrongFocus
                        hoverEnabled: true
                        Accessible.name: bookTitle
                        Accessible.description: chapterLine + " " + time
                        onClicked: continueModel.resume(card.index)
                        onActiveFocusChanged: if (activeFocus) page.reveal(card)

                        background: CardBackground {
                            control: card
                        }

                        contentItem: RowLayout {
                            spacing: 14

                            AudiobookCover {
                                Layout.leftMargin: 14
                                Layout.preferredWidth: 72
                                Layout.preferredHeight: 72
                                bookId: card.bookId
                                coverSource: card.coverSource
                                title: card.bookTitle
                                size: 128
                                radius: 12
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 6

                                Label {
                                    Layout.fillWidth: true
                                    text: card.bookTitle
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    color: Theme.text
                                    font.pixelSize: Theme.bodyLarge
                                    font.weight: Font.DemiBold
                                }
                                Label {
                                    Layout.fillWidth: true
                                    text: card.chapterLine
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    color: Theme.textSecondary
                                    font.pixelSize: Theme.bodyMedium
                                }
                                // The chapter's played part.
                                Rectangle {
                                    objectName: "audiobook-continue-progress"
                                    Layout.fillWidth: true
                                    implicitHeight: 4
                                    radius: 2
                                    color: Theme.surfaceContainerHighest
                                    Accessible.ignored: true
                                    Rectangle {
                                        width: parent.width * card.fraction
                                        height: parent.height
                                        radius: 2
                                        color: Theme.primary
                                    }
                                }
                                Label {
                                    Layout.fillWidth: true
                                    text: card.time
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    color: Theme.textSecondary
                                    font.pixelSize: Theme.labelMedium
                                }
                            }
                            AppIcon {
                                Layout.rightMargin: 16
                                name: "play_arrow"
                                size: 26
                                color: Theme.primary
                                Accessible.ignored: true
                            }
                        }
                    }
                }
            }

            RowLayout {
                width: parent.width
                spacing: 8

                HeadingText {
                    Layout.fillWidth: true
                    text: "我的书签"
                    color: Theme.text
                    font.pixelSize: Theme.titleLarge
                    font.weight: Font.Bold
                }
                ToolButton {
                    objectName: "audiobook-bookmarks-refresh"
                    icon.source: Theme.icon("refresh")
                    icon.color: Theme.text
                    ToolTip.text: "刷新书签"
                    ToolTip.visible: hovered
                    ToolTip.delay: Theme.toolTipDelay
                    Accessible.name: ToolTip.text
                    onClicked: continueModel.refreshBookmarks()
                }
            }

            AudiobookLoading {
                objectName: "audiobook-bookmarks-loading"
                width: parent.width
                visible: continueModel.bookmarksPhase === "loading"
            }

            InfoCard {
                objectName: "audiobook-bookmarks-failed"
                visible: continueModel.bookmarksPhase === "error"
                text: "当前服务端暂不支持聚合书签"
            }

            InfoCard {
                objectName: "audiobook-bookmarks-empty"
                visible: continueModel.bookmarksPhase === "empty"
                text: "还没有添加书签"
            }

            Column {
                objectName: "audiobook-bookmarks"
                width: parent.width
                spacing: 8
                visible: continueModel.bookmarksPhase === "list"

                Repeater {
                    model: continueModel.bookmarks
                    delegate: ItemDelegate {
                        id: row

                        required property int index
                        required property string bookId
                        required property string bookTitle
                        required property string coverSource
                        required property string chapterLine
                        required property string bookmarkId

                        function openActions() {
                            page.openActions(row, row.bookId, row.bookmarkId, row.bookTitle, row.chapterLine)
                        }

                        objectName: "audiobook-bookmark-" + index
                        width: parent ? parent.width : 0
                        implicitHeight: Math.max(78, (contentItem ? contentItem.implicitHeight : 0) + 20)
                        padding: 0
                        focusPolicy: Qt.StrongFocus
                        hoverEnabled: true
                        Accessible.name: bookTitle
                        Accessible.description: chapterLine
                        onClicked: continueModel.resumeBookmark(row.index)
                        onPressAndHold: row.openActions()
                        onActiveFocusChanged: if (activeFocus) page.reveal(row)
                        // The keyboard's way to the long press.
                        Keys.onMenuPressed: row.openActions()
                        Keys.onDeletePressed: row.openActions()

                        background: CardBackground {
                            control: row
                        }

                        contentItem: RowLayout {
                            spacing: 14

                            AudiobookCover {
                                Layout.leftMargin: 12
                                Layout.preferredWidth: 54
                                Layout.preferredHeight: 54
                                bookId: row.bookId
                                coverSource: row.coverSource
                                title: row.bookTitle
                                size: 128
                                radius: 10
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 4

                                Label {
                                    Layout.fillWidth: true
                                    text: row.bookTitle
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    color: Theme.text
                                    font.pixelSize: Theme.bodyLarge
                                }
                                Label {
                                    objectName: "audiobook-bookmark-line"
                                    Layout.fillWidth: true
                                    text: row.chapterLine
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    elide: Text.ElideRight
                                    maximumLineCount: 2
                                    color: Theme.textSecondary
                                    font.pixelSize: Theme.bodyMedium
                                }
                            }
                            AppIcon {
                                Layout.rightMargin: 16
                                name: "play_arrow"
                                size: 24
                                color: Theme.primary
                                Accessible.ignored: true
                            }
                        }
                    }
                }
            }
        }
    }

    BottomSheet {
        id: actionSheet
        objectName: "audiobook-bookmark-sheet"
        topPadding: 12

        onClosed: {
            if (page.deleteChosen)
                confirmDialog.open()
            else if (page.actionRow)
                page.actionRow.forceActiveFocus()
        }

        // The drag handle, above the book's title.
        Rectangle {
            anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
            width: 36
            height: 4
            radius: 2
            color: Theme.outline
            Accessible.ignored: true
        }
        HeadingText {
            width: parent ? parent.width : 0
            text: page.actionTitle
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.text
            font.pixelSize: Theme.titleMedium
            font.weight: Font.Medium
        }
        Label {
            width: parent ? parent.width : 0
            text: page.actionLine
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.textSecondary
            font.pixelSize: Theme.bodyMedium
        }
        FilledButton {
            objectName: "audiobook-bookmark-delete"
            icon.source: Theme.icon("delete")
            text: "删除书签"
            Material.background: Theme.errorContainer
            Material.foreground: Theme.textOnErrorContainer
            onClicked: {
                page.deleteChosen = true
                actionSheet.close()
            }
        }
    }

    AppDialog {
        id: confirmDialog
        objectName: "audiobook-bookmark-confirm"
        title: "删除书签"
        width: Math.min(420, page.width - 48)

        Label {
            width: parent ? parent.width : 0
            text: "确定删除这个书签吗？删除后无法恢复。"
            wrapMode: Text.Wrap
            color: Theme.text
            font.pixelSize: Theme.bodyMedium
        }

        footer: DialogButtonBox {
            background: Item {}
            TextButton {
                objectName: "audiobook-bookmark-confirm-cancel"
                text: "取消"
                onClicked: confirmDialog.reject()
            }
            FilledButton {
                objectName: "audiobook-bookmark-confirm-delete"
                text: "删除"
                Material.background: Theme.error
                Material.foreground: Theme.textOnError
                onClicked: confirmDialog.accept()
            }
        }

        onAccepted: continueModel.deleteBookmark(page.actionBookId, page.actionBookmarkId)
        onClosed: {
            if (page.actionRow)
                page.actionRow.forceActiveFocus()
        }
    }

    // A card that says one thing.
    component InfoCard: Rectangle {
        property alias text: label.text
        width: parent ? parent.width : 0
        implicitHeight: label.implicitHeight + 32
        radius: Theme.cardRadius
        color: Theme.card
        Label {
            id: label
            x: 16
            width: parent.width - 32
            anchors.verticalCenter: parent.verticalCenter
            wrapMode: Text.Wrap
            color: Theme.textSecondary
            font.pixelSize: Theme.bodyMedium
        }
    }

    component CardBackground: Rectangle {
        required property ItemDelegate control
        radius: Theme.cardRadius
        color: Theme.card
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.text
            opacity: parent.control.pressed ? 0.08 : parent.control.hovered ? 0.04 : 0
        }
        FocusFrame {
            visible: parent.control.visualFocus
        }
    }
}
