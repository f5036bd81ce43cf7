pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velorune

// Duplicate detection: a keep strategy, a scan of the library, the groups
// of copies of one song with every surplus copy selected, and the hide of
// the selection or of one copy. This page's texts are Chinese only; titles,
// artists and paths come from the server and show as plain text.
PageFrame {
    id: page

    property var route: ({})

    objectName: "deduplication-page"
    title: "查重去重"
    fallbackLocation: "/plugins"

    DeduplicationPageModel {
        id: dedup
        onMessage: text => App.showMessage(text)
    }

    ListView {
        id: list
        objectName: "deduplication-list"
        RowFocus.enabled: true
        anchors.fill: parent
        clip: true
        reuseItems: true
        leftMargin: 16
        rightMargin: 16
        topMargin: head.height
        bottomMargin: 16
        boundsBehavior: Flickable.StopAtBounds
        model: dedup.rows
        ScrollBar.vertical: ScrollBar {}

        // The cards above the groups: items in the list's margins (a bound
        // list refuses header components).
        Column {
            id: head
            parent: list.contentItem
            x: 0
            y: list.originY - height
            width: list.width - 32
            topPadding: 16
            bottomPadding: 8
            spacing: 12

            Rectangle {
                objectName: "deduplication-controls"
                width: parent.width
                implicitHeight: controls.implicitHeight + 32
                radius: Theme.cardRadius
                color: Theme.card

                Column {
                    id: controls
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 10

                    HeadingText {
                        width: parent.width
                        text: "曲库查重去重"
                        color: Theme.text
                        font.pixelSize: Theme.titleMedium
                        font.weight: Font.Medium
                    }

                    Label {
                        width: parent.width
                        text: "按“同一歌手 + 相同歌名”智能识别重复歌曲。选择保留策略并一键隐藏多余重复项，隐藏项可由管理员在设置中永久物理删除。"
                        wrapMode: Text.Wrap
                        color: Theme.textSecondary
                        Accessible.name: text
                    }

                    Label {
                        text: "保留策略"
                        color: Theme.textSecondary
                        font.pixelSize: Theme.labelMedium
                        Accessible.ignored: true
                    }

                    AppComboBox {
                        id: strategyPicker
                        objectName: "deduplication-strategy"
                        width: parent.width
                        enabled: !dedup.scanning && !dedup.hiding
                        model: dedup.strategyLabels
                        currentIndex: dedup.strategyIndex
                        Accessible.name: "保留策略"
                        onActivated: index => dedup.chooseStrategy(index)
                    }

                    FilledButton {
                        objectName: "deduplication-scan"
                        width: parent.width
                        enabled: !dedup.scanning && !dedup.hiding
                        busy: dedup.scanning
                        icon.source: dedup.scanning ? "" : Theme.icon("search")
                        text: dedup.scanning ? "正在扫描曲库…" : "扫描重复歌曲"
                        onClicked: dedup.scan()
                    }
                }
            }

            Rectangle {
                objectName: "deduplication-error"
                width: parent.width
                visible: dedup.errorText !== ""
                implicitHeight: visible ? errorLabel.implicitHeight + 24 : 0
                radius: Theme.cardRadius
                color: Theme.errorContainer

                Label {
                    id: errorLabel
                    objectName: "deduplication-error-text"
                    x: 12
                    y: 12
                    width: parent.width - 24
                    text: dedup.errorText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.textOnErrorContainer
                    Accessible.name: text
                }
            }

            Column {
                objectName: "deduplication-clean"
                width: parent.width
                visible: dedup.hasResult && dedup.rows.count === 0
                spacing: 8
                topPadding: 24

                AppIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "check_circle"
                    size: 48
                    color: Theme.primary
                }

                Label {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "曲库非常干净，未发现任何重复歌曲！"
                    wrapMode: Text.Wrap
                    color: Theme.text
                    Accessible.name: text
                }
            }

            Rectangle {
                objectName: "deduplication-summary"
                width: parent.width
                visible: dedup.hasResult && dedup.rows.count > 0
                implicitHeight: visible ? summary.implicitHeight + 24 : 0
                radius: Theme.cardRadius
                color: Theme.secondaryContainer

                RowLayout {
                    id: summary
                    x: 16
                    y: 12
                    width: parent.width - 32
                    spacing: 8

                    Column {
                        Layout.fillWidth: true
                        spacing: 2

                        Label {
                            objectName: "deduplication-group-count"
                            width: parent.width
                            text: "发现 " + dedup.totalGroups + " 组重复"
                            elide: Text.ElideRight
                            color: Theme.textOnSecondaryContainer
                            font.weight: Font.Medium
                            Accessible.name: text
                        }

                        Label {
                            objectName: "deduplication-track-count"
                            width: parent.width
                            text: "共 " + dedup.totalDuplicateTracks + " 首待处理重复项"
                            elide: Text.ElideRight
                            color: Theme.textOnSecondaryContainer
                            Accessible.name: text
                        }
                    }

                    TextButton {
                        objectName: "deduplication-select-all"
                        enabled: !dedup.hiding
                        text: dedup.allSelected ? "取消全选" : "全选"
                        onClicked: dedup.toggleSelectAll()
                    }

                    FilledButton {
                        objectName: "deduplication-hide-selected"
                        enabled: !dedup.hiding && !dedup.scanning && dedup.selectedCount > 0
                        busy: dedup.hiding
                        text: dedup.hiding ? "处理中…" : "隐藏选中 (" + dedup.selectedCount + ")"
                        Material.background: enabled ? Theme.error : Theme.surfaceContainerHighest
                        Material.foreground: enabled ? Theme.textOnError : Theme.textSecondary
                        onClicked: dedup.hideSelected()
                    }
                }
            }
        }

        delegate: Item {
            id: row

            required property bool isGroup
            required property string title
            required property string artist
            required property int duplicateCount
            required property string trackId
            required property string trackTitle
            required property string details
            required property string path
            required property bool selected
            // What tells one copy from another: its details and path as the
            // row shows them (every copy has the song's title).
            readonly property string copyName: row.trackTitle + (row.details !== "" ? " · " + row.details : "")
                                              + (row.path !== "" ? " · " + row.path : "")

            width: ListView.view ? ListView.view.width - 32 : 0
            height: body.implicitHeight + (row.isGroup ? 12 : 0)

            ListView.onPooled: row.visible = false
            ListView.onReused: row.visible = true

            Rectangle {
                anchors.fill: parent
                anchors.topMargin: row.isGroup ? 12 : 0
                color: Theme.card
                Accessible.ignored: true
            }

            Column {
                id: body
                y: row.isGroup ? 12 : 0
                x: 12
                width: parent.width - 24
                topPadding: 8
                bottomPadding: 8
                spacing: 6

                // A group's head: its song, the number of copies and the kept one.
                RowLayout {
                    width: parent.width
                    visible: row.isGroup
                    spacing: 8

                    HeadingText {
                        Layout.fillWidth: true
                        text: row.title + " · " + row.artist
                        elide: Text.ElideRight
                        color: Theme.text
                        font.weight: Font.Medium
                    }

                    Label {
                        text: "重复: " + row.duplicateCount + " 首"
                        color: Theme.textOnErrorContainer
                        font.pixelSize: Theme.labelMedium
                        padding: 4
                        background: Rectangle { color: Theme.errorContainer; radius: 6 }
                        Accessible.name: text
                    }
                }

                Rectangle {
                    width: parent.width
                    visible: row.isGroup
                    height: visible ? keep.implicitHeight + 16 : 0
                    radius: 8
                    color: Theme.primaryContainer

                    Column {
                        id: keep
                        x: 8
                        y: 8
                        width: parent.width - 16
                        spacing: 2

                        Label {
                            text: "保留项"
                            color: Theme.textOnPrimaryContainer
                            font.pixelSize: Theme.labelMedium
                            font.weight: Font.Bold
                            Accessible.name: text
                        }

                        TrackLines {
                            width: parent.width
                            textColor: Theme.textOnPrimaryContainer
                            trackTitle: row.trackTitle
                            details: row.details
                            path: row.path
                        }
                    }
                }

                // One surplus copy.
                RowLayout {
                    width: parent.width
                    visible: !row.isGroup
                    spacing: 8

                    CheckBox {
                        objectName: "deduplication-check-" + row.trackId
                        checked: row.selected
                        enabled: !dedup.hiding
                        Accessible.name: row.copyName
                        onToggled: dedup.setSelected(row.trackId, checked)
                    }

                    Column {
                        Layout.fillWidth: true
                        spacing: 2

                        Label {
                            text: "重复项"
                            color: Theme.textSecondary
                            font.pixelSize: Theme.labelMedium
                            Accessible.name: text
                        }

                        TrackLines {
                            width: parent.width
                            textColor: Theme.text
                            trackTitle: row.trackTitle
                            details: row.details
                            path: row.path
                        }
                    }

                    TextButton {
                        objectName: "deduplication-hide-" + row.trackId
                        enabled: !dedup.hiding && !dedup.scanning
                        text: "隐藏"
                        Accessible.name: text + "：" + row.copyName
                        onClicked: dedup.hideOne(row.trackId)
                    }
                }
            }
        }
    }

    component TrackLines: Column {
        property string trackTitle
        property string details
        property string path
        property color textColor

        spacing: 2

        Label {
            width: parent.width
            text: parent.trackTitle
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: parent.textColor
            Accessible.name: text
        }

        Label {
            width: parent.width
            visible: text !== ""
            text: parent.details
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: parent.textColor
            font.pixelSize: Theme.labelMedium
            Accessible.name: text
        }

        Label {
            width: parent.width
            visible: text !== ""
            text: parent.path
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            color: parent.textColor
            font.pixelSize: Theme.labelMedium
            Accessible.name: text
        }
    }
}
