pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velorune

// One audiobook: cover, title, author and narrator, "继续播放", the
// description and the chapters a page at a time. A chapter card opens the
// full player on that chapter.
Page {
    id: page

    property var route: ({})
    readonly property string bookId: route && route.pathParameters && route.pathParameters.bookId
                                     ? String(route.pathParameters.bookId) : ""
    // Above 760 the cover sits beside the details.
    readonly property bool wide: width > 760

    objectName: "audiobook-book-page"
    title: bookModel.title.length > 0 ? bookModel.title : "有声书"
    background: Rectangle { color: Theme.scaffold }

    AudiobookBookPageModel {
        id: bookModel
        bookId: page.bookId
    }

    function goBack() {
        if (App.router)
            App.router.popOr("/tracks")
    }

    // Escape leaves as the back button does, only while the page is in the
    // window (a page taken off the stack lives on a while outside it). A
    // tooltip shown claims Escape too, which makes it ambiguous.
    Shortcut {
        sequence: "Escape"
        enabled: page.visible && page.Window.window !== null
        onActivated: page.goBack()
        onActivatedAmbiguously: page.goBack()
    }

    // Keeps a card reached by Tab in sight.
    function reveal(item) {
        const y = item.mapToItem(content, 0, 0).y
        if (y < flick.contentY)
            flick.contentY = Math.max(0, y - 12)
        else if (y + item.height > flick.contentY + flick.height)
            flick.contentY = y + item.height - flick.height + 12
    }

    AudiobookLoading {
        anchors.centerIn: parent
        visible: bookModel.phase === "loading"
    }

    AudiobookRetry {
        anchors.centerIn: parent
        visible: bookModel.phase === "error"
        onRetryRequested: bookModel.retry()
    }

    Flickable {
        id: flick
        objectName: "audiobook-book-list"
        anchors.fill: parent
        visible: bookModel.phase === "ready"
        clip: true
        contentWidth: width
        contentHeight: content.implicitHeight + 12 + 32
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: content
            x: 16
            y: 12
            width: flick.width - 32
            spacing: 16

            RowLayout {
                spacing: 4

                ToolButton {
                    objectName: "audiobook-book-back"
                    icon.source: Theme.icon("arrow_back")
                    icon.color: Theme.text
                    ToolTip.text: "返回"
                    ToolTip.visible: hovered
                    ToolTip.delay: Theme.toolTipDelay
                    Accessible.name: ToolTip.text
                    onClicked: page.goBack()
                }
                Label {
                    text: "返回书架"
                    color: Theme.text
                    font.pixelSize: Theme.bodyLarge
                }
            }

            // The header: side by side above 760, else the cover above.
            GridLayout {
                Layout.fillWidth: true
                columns: page.wide ? 2 : 1
                columnSpacing: 24
                rowSpacing: 16

                AudiobookCover {
                    objectName: "audiobook-book-cover"
                    readonly property int edge: page.wide ? 250 : 220
                    Layout.preferredWidth: edge
                    Layout.preferredHeight: edge
                    Layout.alignment: Qt.AlignTop
                    bookId: bookModel.bookId
                    coverSource: bookModel.coverSource
                    title: bookModel.title
                    size: 256
                    radius: 18
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    spacing: 10

                    HeadingText {
                        objectName: "audiobook-book-title"
                        Layout.fillWidth: true
                        text: bookModel.title
                        wrapMode: Text.Wrap
                        color: Theme.text
                        font.pixelSize: Theme.titleLarge * 1.25
                        font.weight: Font.Black
                    }
                    Label {
                        objectName: "audiobook-book-people"
                        Layout.fillWidth: true
                        visible: text.length > 0
                        text: bookModel.people
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.textSecondary
                        font.pixelSize: Theme.bodyLarge
                    }
                    FilledButton {
                        objectName: "audiobook-book-resume"
                        enabled: !bookModel.resuming
                        icon.source: Theme.icon("play_arrow")
                        text: "继续播放"
                        onClicked: bookModel.resume()
                    }
                    Label {
                        objectName: "audiobook-book-description"
                        Layout.fillWidth: true
                        visible: text.length > 0
                        text: bookModel.description
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: 6
                        elide: Text.ElideRight
                        color: Theme.text
                        font.pixelSize: Theme.bodyMedium
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 12

                HeadingText {
                    objectName: "audiobook-book-chapter-heading"
                    Layout.fillWidth: true
                    text: "章节 · " + bookModel.chapterCount
                    color: Theme.text
                    font.pixelSize: Theme.titleMedium
                    font.weight: Font.DemiBold
                }
                AppComboBox {
                    id: sizeBox
                    objectName: "audiobook-book-page-size"
                    model: [20, 50, 100]
                    currentIndex: model.indexOf(bookModel.pageSize)
                    displayText: bookModel.pageSize + " / 页"
                    Accessible.name: displayText
                    onActivated: index => bookModel.setPageSize(sizeBox.model[index])
                    delegate: ItemDelegate {
                        required property int modelData
                        required property int index
                        width: sizeBox.width
                        text: modelData + " / 页"
                        highlighted: sizeBox.highlightedIndex === index
                        Accessible.name: text
                    }
                }
            }

            Column {
                objectName: "audiobook-book-chapters"
                Layout.fillWidth: true
                spacing: 8

                Repeater {
                    model: bookModel.chapters
                    delegate: ItemDelegate {
                        id: card

                        // In the whole book.
                        required property int chapterIndex
                        required property string title
                        required property string kindLabel
                        readonly property int number: chapterIndex + 1

                        objectName: "audiobook-book-chapter-" + chapterIndex
                        width: parent ? parent.width : 0
                        height: 64
                        padding: 0
                        focusPolicy: Qt.StrongFocus
                        hoverEnabled: true
                        Accessible.name: number + " " + title
                        Accessible.description: kindLabel
                        onClicked: bookModel.playChapter(card.chapterIndex)
                        onActiveFocusChanged: if (activeFocus) page.reveal(card)

                        background: Rectangle {
                            radius: Theme.cardRadius
                            color: Theme.card
                            Rectangle {
                                anchors.fill: parent
                                radius: parent.radius
                                color: Theme.text
                                opacity: card.pressed ? 0.08 : card.hovered ? 0.04 : 0
                            }
                            FocusFrame {
                                visible: card.visualFocus
                            }
                        }

                        contentItem: RowLayout {
                            spacing: 12

                            Rectangle {
                                Layout.leftMargin: 12
                                Layout.preferredWidth: 36
                                Layout.preferredHeight: 36
                                radius: 18
                                color: Theme.primaryContainer
                                Accessible.ignored: true
                                Label {
                                    anchors.centerIn: parent
                                    text: card.number
                                    color: Theme.textOnPrimaryContainer
                                    font.pixelSize: Theme.labelMedium
                                    font.weight: Font.DemiBold
                                }
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                Label {
                                    Layout.fillWidth: true
                                    text: card.title
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    color: Theme.text
                                    font.pixelSize: Theme.bodyLarge
                                }
                                Label {
                                    Layout.fillWidth: true
                                    text: card.kindLabel
                                    elide: Text.ElideRight
                                    color: Theme.textSecondary
                                    font.pixelSize: Theme.labelMedium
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

            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 8

                ToolButton {
                    objectName: "audiobook-book-previous-page"
                    enabled: bookModel.shownPage > 0
                    icon.source: Theme.icon("chevron_left")
                    icon.color: enabled ? Theme.text : Theme.textSecondary
                    ToolTip.text: "上一页"
                    ToolTip.visible: hovered
                    ToolTip.delay: Theme.toolTipDelay
                    Accessible.name: ToolTip.text
                    onClicked: bookModel.previousPage()
                }
                Label {
                    objectName: "audiobook-book-pager"
                    text: "第 " + (bookModel.shownPage + 1) + " / " + bookModel.pageCount + " 页"
                    color: Theme.text
                    font.pixelSize: Theme.bodyMedium
                }
                ToolButton {
                    objectName: "audiobook-book-next-page"
                    enabled: bookModel.shownPage + 1 < bookModel.pageCount
                    icon.source: Theme.icon("chevron_right")
                    icon.color: enabled ? Theme.text : Theme.textSecondary
                    ToolTip.text: "下一页"
                    ToolTip.visible: hovered
                    ToolTip.delay: Theme.toolTipDelay
                    Accessible.name: ToolTip.text
                    onClicked: bookModel.nextPage()
                }
            }
        }
    }
}
