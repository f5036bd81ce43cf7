pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// Batch metadata scraping of audiobooks, for administrators: tick books,
// search the chosen plug-in for candidates, pick one per book and apply
// them on the server. Texts from the server show as plain text.
PageFrame {
    id: page

    property var route: ({})

    objectName: "audiobook-scrape-page"
    title: "有声书刮削"
    fallbackLocation: "/plugins"

    AudiobookScrapePageModel {
        id: scrape
        onMessage: text => App.showMessage(text, 4000)
    }

    AudiobookLoading {
        anchors.fill: parent
        visible: scrape.loading
    }

    AudiobookRetry {
        anchors.fill: parent
        visible: scrape.failed
        onRetryRequested: scrape.retry()
    }

    Flickable {
        id: flick
        objectName: "audiobook-scrape-list"
        anchors.fill: parent
        visible: !scrape.loading && !scrape.failed
        clip: true
        contentWidth: width
        contentHeight: column.implicitHeight + 32
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            x: 16
            y: 16
            width: flick.width - 32
            spacing: 12

            Label {
                text: "刮削插件"
                color: Theme.textSecondary
                font.pixelSize: Theme.labelMedium
                Accessible.ignored: true
            }

            AppComboBox {
                id: pluginPicker
                objectName: "audiobook-scrape-plugin"
                width: parent.width
                model: scrape.pluginLabels
                currentIndex: scrape.pluginIndex
                Accessible.name: "刮削插件"
                onActivated: index => scrape.choosePlugin(index)
            }

            Rectangle {
                objectName: "audiobook-scrape-books"
                width: parent.width
                implicitHeight: bookColumn.implicitHeight + 16
                radius: Theme.cardRadius
                color: Theme.card

                Column {
                    id: bookColumn
                    y: 8
                    width: parent.width

                    Repeater {
                        model: scrape.books
                        delegate: CheckDelegate {
                            id: bookRow
                            required property int index
                            required property string title
                            required property string author
                            required property bool selected

                            objectName: "audiobook-scrape-book-" + index
                            width: bookColumn.width
                            checked: selected
                            text: title
                            Accessible.name: author !== "" ? title + "，" + author : title
                            onToggled: scrape.toggleBook(index)

                            contentItem: Column {
                                rightPadding: bookRow.indicator ? bookRow.indicator.width + bookRow.spacing : 0
                                Label {
                                    width: parent.width - parent.rightPadding
                                    text: bookRow.title
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    color: Theme.text
                                }
                                Label {
                                    width: parent.width - parent.rightPadding
                                    visible: bookRow.author !== ""
                                    text: bookRow.author
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    color: Theme.textSecondary
                                    font.pixelSize: Theme.labelMedium
                                }
                            }
                        }
                    }
                }
            }

            FilledButton {
                objectName: "audiobook-scrape-search"
                icon.source: Theme.icon("search")
                text: "搜索候选"
                enabled: scrape.canSearch
                onClicked: scrape.search()
            }

            Column {
                width: parent.width
                spacing: 8

                Repeater {
                    model: scrape.candidates
                    // A ticked book's heading, or one of its candidates.
                    delegate: Item {
                        id: entry
                        required property int index
                        required property string bookId
                        required property int candidate
                        required property string title
                        required property string detail
                        required property bool chosen

                        width: parent ? parent.width : 0
                        implicitHeight: candidate < 0 ? heading.implicitHeight : matchRow.implicitHeight

                        HeadingText {
                            id: heading
                            objectName: "audiobook-scrape-heading-" + entry.bookId
                            width: parent.width
                            visible: entry.candidate < 0
                            topPadding: 8
                            text: entry.title
                            elide: Text.ElideRight
                            font.weight: Font.Bold
                            color: Theme.text
                        }

                        RadioDelegate {
                            id: matchRow
                            objectName: "audiobook-scrape-candidate-" + entry.bookId + "-" + entry.candidate
                            width: parent.width
                            visible: entry.candidate >= 0
                            checked: entry.chosen
                            autoExclusive: false
                            text: entry.title
                            Accessible.name: entry.detail !== "" ? entry.title + "，" + entry.detail : entry.title
                            onClicked: scrape.choose(entry.bookId, entry.candidate)
                            background: Rectangle {
                                radius: Theme.cardRadius
                                color: entry.chosen ? Theme.primaryContainer : Theme.card
                            }
                            contentItem: Column {
                                rightPadding: matchRow.indicator ? matchRow.indicator.width + matchRow.spacing : 0
                                Label {
                                    width: parent.width - parent.rightPadding
                                    text: entry.title
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    color: entry.chosen ? Theme.textOnPrimaryContainer : Theme.text
                                }
                                Label {
                                    width: parent.width - parent.rightPadding
                                    visible: entry.detail !== ""
                                    text: entry.detail
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    color: entry.chosen ? Theme.textOnPrimaryContainer : Theme.textSecondary
                                    font.pixelSize: Theme.labelMedium
                                }
                            }
                        }
                    }
                }
            }

            FilledButton {
                objectName: "audiobook-scrape-apply"
                icon.source: Theme.icon("done_all")
                text: "批量应用 " + scrape.applyCount + " 项"
                enabled: !scrape.busy && scrape.applyCount > 0
                onClicked: scrape.apply()
            }
        }
    }
}
