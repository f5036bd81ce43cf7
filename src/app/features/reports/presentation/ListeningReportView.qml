pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The shared body of the yearly reports: the headline figure, the metric
// tiles, the year's heatmap and the ranking sections, in a list that is
// pulled down (or F5) to refresh. Its fixed texts are Chinese in every locale.
Item {
    id: root

    // What to show; a report page's view-model owns it.
    property ListeningReportViewState report: null

    readonly property int metricsPerRow: column.width >= 760 ? 4 : 2
    readonly property real metricWidth: (column.width - (metricsPerRow - 1) * 10) / metricsPerRow

    // The colour of a heatmap day: between the primary container colour and
    // the primary colour at `level`, or the empty-day colour below 0.
    function heatColour(level) {
        if (level < 0)
            return Theme.surfaceContainerHighest
        const from = Theme.primaryContainer
        const to = Theme.primary
        return Qt.rgba(from.r + (to.r - from.r) * level, from.g + (to.g - from.g) * level,
                       from.b + (to.b - from.b) * level, from.a + (to.a - from.a) * level)
    }

    function refresh() {
        if (root.report)
            root.report.refresh()
    }

    Shortcut {
        sequence: "F5"
        onActivated: root.refresh()
    }

    AppBusyIndicator {
        objectName: "report-refresh-indicator"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 8
        z: 1
        width: 36
        height: 36
        visible: root.report !== null && root.report.refreshing
        running: visible
        Accessible.ignored: true
    }

    Flickable {
        id: flick
        objectName: "report-view"
        anchors.fill: parent
        clip: true
        contentWidth: width
        // Always scrollable, so a short report can be pulled too.
        contentHeight: Math.max(height + 1, column.implicitHeight + 40)
        boundsBehavior: Flickable.DragAndOvershootBounds
        ScrollBar.vertical: ScrollBar {}

        onDragEnded: {
            if (verticalOvershoot < -72)
                root.refresh()
        }

        ColumnLayout {
            id: column
            x: 20
            y: 20
            width: flick.width - 40
            spacing: 14

            Rectangle {
                objectName: "report-hero"
                Layout.fillWidth: true
                implicitHeight: heroRow.implicitHeight + 40
                radius: 24
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Theme.primaryContainer }
                    GradientStop { position: 1; color: Theme.secondaryContainer }
                }
                Accessible.role: Accessible.StaticText
                Accessible.name: root.report ? root.report.heroLabel + " " + root.report.heroValue : ""

                RowLayout {
                    id: heroRow
                    x: 20
                    y: 20
                    width: parent.width - 40
                    spacing: 16

                    AppIcon {
                        name: "headphones"
                        size: 40
                        color: Theme.textOnPrimaryContainer
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4

                        Label {
                            objectName: "report-hero-label"
                            Layout.fillWidth: true
                            text: root.report ? root.report.heroLabel : ""
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.textOnPrimaryContainer
                            opacity: 0.8
                            Accessible.ignored: true
                        }

                        Label {
                            objectName: "report-hero-value"
                            Layout.fillWidth: true
                            text: root.report ? root.report.heroValue : ""
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.textOnPrimaryContainer
                            font.pixelSize: 40
                            font.weight: Font.Black
                            Accessible.ignored: true
                        }
                    }
                }
            }

            Flow {
                objectName: "report-metrics"
                Layout.fillWidth: true
                spacing: 10

                Repeater {
                    model: root.report ? root.report.metrics : null

                    delegate: Rectangle {
                        id: tile
                        required property int index
                        required property string icon
                        required property string label
                        required property string value

                        objectName: "report-metric-" + index
                        width: root.metricWidth
                        implicitHeight: tileColumn.implicitHeight + 28
                        radius: 18
                        color: Theme.card
                        border.color: Theme.outline
                        border.width: 1
                        Accessible.role: Accessible.StaticText
                        Accessible.name: label + ": " + value

                        ColumnLayout {
                            id: tileColumn
                            x: 14
                            y: 14
                            width: parent.width - 28
                            spacing: 6

                            AppIcon {
                                name: tile.icon
                                size: 22
                                color: Theme.primary
                            }

                            Label {
                                objectName: "report-metric-value"
                                Layout.fillWidth: true
                                text: tile.value
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: Theme.text
                                font.pixelSize: 24
                                font.weight: Font.Bold
                                Accessible.ignored: true
                            }

                            Label {
                                Layout.fillWidth: true
                                text: tile.label
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                color: Theme.textSecondary
                                Accessible.ignored: true
                            }
                        }
                    }
                }
            }

            HeadingText {
                Layout.fillWidth: true
                text: "聆听热力图"
                font.pixelSize: Theme.titleMedium
                font.weight: Font.Bold
                color: Theme.text
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: heatmap.height + 32
                radius: 18
                color: Theme.card
                border.color: Theme.outline
                border.width: 1

                Flickable {
                    id: heatmap
                    objectName: "report-heatmap"
                    x: 16
                    y: 16
                    width: parent.width - 32
                    height: 112
                    clip: true
                    contentWidth: cells.width
                    contentHeight: height
                    flickableDirection: Flickable.HorizontalFlick
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.horizontal: ScrollBar {}
                    Accessible.role: Accessible.Graphic
                    Accessible.name: "聆听热力图"

                    Item {
                        id: cells
                        width: root.report ? Math.max(0, root.report.heatmapColumns * 15 - 4) : 0
                        height: 7 * 15 - 4

                        Repeater {
                            model: root.report ? root.report.heatCells : null

                            delegate: Rectangle {
                                required property int column
                                required property int row
                                required property real level

                                x: column * 15
                                y: row * 15
                                width: 11
                                height: 11
                                radius: 3
                                color: root.heatColour(level)
                            }
                        }

                        MouseArea {
                            id: hover
                            anchors.fill: parent
                            hoverEnabled: true
                            acceptedButtons: Qt.NoButton
                            readonly property int cellIndex: {
                                if (!containsMouse || !root.report)
                                    return -1
                                const column = Math.floor(mouseX / 15)
                                const row = Math.floor(mouseY / 15)
                                const index = column * 7 + row
                                return row < 7 && index < root.report.heatCells.count ? index : -1
                            }

                            readonly property string tip: cellIndex >= 0 ? root.report.heatTooltip(cellIndex) : ""

                            // A tip of its own over the hovered cell: the shared
                            // attached one opened over the whole map before its
                            // text came, an empty box.
                            ToolTip {
                                parent: hover
                                visible: hover.tip.length > 0
                                delay: 200
                                text: hover.tip
                                x: Math.floor(hover.mouseX / 15) * 15 + 5 - width / 2
                                y: Math.floor(hover.mouseY / 15) * 15 - height - 4
                            }
                        }
                    }
                }
            }

            Rectangle {
                objectName: "report-empty-notice"
                Layout.fillWidth: true
                visible: root.report !== null && root.report.isEmpty
                implicitHeight: emptyRow.implicitHeight + 32
                radius: 18
                color: Theme.card
                border.color: Theme.outline
                border.width: 1
                Accessible.role: Accessible.StaticText
                Accessible.name: "还没有收听记录。开始播放后，这里会按照真实连续播放时长生成报告。"

                RowLayout {
                    id: emptyRow
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 12

                    AppIcon {
                        name: "insights"
                        size: 28
                        color: Theme.primary
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4

                        Label {
                            Layout.fillWidth: true
                            text: "还没有收听记录"
                            font.weight: Font.Bold
                            color: Theme.text
                            Accessible.ignored: true
                        }

                        Label {
                            Layout.fillWidth: true
                            text: "开始播放后，这里会按照真实连续播放时长生成报告。"
                            wrapMode: Text.Wrap
                            color: Theme.textSecondary
                            Accessible.ignored: true
                        }
                    }
                }
            }

            // A Column, not the layout: the sections change with the year, and a
            // Qt 6.4 layout can keep a dropped one.
            Column {
                Layout.fillWidth: true
                spacing: parent.spacing
                visible: sectionRepeater.count > 0
                Repeater {
                    id: sectionRepeater
                    model: root.report ? root.report.sections : null

                    delegate: ColumnLayout {
                        id: section
                        required property int index
                        required property string title
                        required property var items

                        objectName: "report-section-" + index
                        width: parent ? parent.width : 0
                        spacing: 10

                        HeadingText {
                            Layout.fillWidth: true
                            text: section.title
                            font.pixelSize: Theme.titleMedium
                            font.weight: Font.Bold
                            color: Theme.text
                        }

                        Rectangle {
                            objectName: "report-ranking-empty"
                            Layout.fillWidth: true
                            visible: !section.items || section.items.count === 0
                            implicitHeight: noRanking.implicitHeight + 32
                            radius: 18
                            color: Theme.card
                            border.color: Theme.outline
                            border.width: 1
                            Accessible.role: Accessible.StaticText
                            Accessible.name: "暂无排行。继续收听后会自动生成排行。"

                            ColumnLayout {
                                id: noRanking
                                x: 16
                                y: 16
                                width: parent.width - 32
                                spacing: 4

                                Label {
                                    Layout.fillWidth: true
                                    text: "暂无排行"
                                    font.weight: Font.Bold
                                    color: Theme.text
                                    Accessible.ignored: true
                                }

                                Label {
                                    Layout.fillWidth: true
                                    text: "继续收听后会自动生成排行。"
                                    wrapMode: Text.Wrap
                                    color: Theme.textSecondary
                                    Accessible.ignored: true
                                }
                            }
                        }

                        Rectangle {
                            objectName: "report-ranking"
                            Layout.fillWidth: true
                            visible: section.items && section.items.count > 0
                            implicitHeight: rows.implicitHeight
                            radius: 18
                            color: Theme.card
                            border.color: Theme.outline
                            border.width: 1

                            Column {
                                id: rows
                                width: parent.width

                                Repeater {
                                    model: section.items

                                    delegate: ItemDelegate {
                                        id: rankRow
                                        required property int index
                                        required property string title
                                        required property string subtitle
                                        required property string trailing
                                        required property string trackId
                                        required property string placeholderText
                                        required property string placeholderInitial
                                        required property int placeholderTone
                                        required property string leadingIcon
                                        required property bool tappable

                                        objectName: "report-rank-" + section.index + "-" + index
                                        width: rows.width
                                        padding: 0
                                        implicitHeight: 64
                                        focusPolicy: tappable ? Qt.StrongFocus : Qt.NoFocus
                                        hoverEnabled: tappable
                                        Accessible.role: tappable ? Accessible.Button : Accessible.ListItem
                                        // Named as shown, the line under the title too: rows
                                        // of one title (a song several artists sang) read apart.
                                        Accessible.name: subtitle.length > 0 ? title + " · " + subtitle : title
                                        Accessible.description: trailing
                                        onClicked: {
                                            if (tappable)
                                                root.report.activate(section.index, index)
                                        }

                                        background: Rectangle {
                                            color: rankRow.hovered || rankRow.visualFocus
                                                   ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.08)
                                                   : "transparent"
                                            radius: 18
                                        }

                                        contentItem: RowLayout {
                                            spacing: 12

                                            Label {
                                                Layout.leftMargin: 16
                                                Layout.preferredWidth: 22
                                                horizontalAlignment: Text.AlignHCenter
                                                text: String(rankRow.index + 1)
                                                font.weight: Font.Bold
                                                color: Theme.primary
                                                Accessible.ignored: true
                                            }

                                            Item {
                                                Layout.preferredWidth: 36
                                                Layout.preferredHeight: 36

                                                TrackArtwork {
                                                    anchors.fill: parent
                                                    visible: rankRow.trackId.length > 0
                                                    active: visible
                                                    trackId: rankRow.trackId
                                                    serverBaseUrl: root.report ? root.report.serverBaseUrl : ""
                                                    size: 36
                                                    placeholderText: rankRow.placeholderText
                                                    placeholderInitial: rankRow.placeholderInitial
                                                    placeholderTone: rankRow.placeholderTone
                                                }

                                                AppIcon {
                                                    anchors.centerIn: parent
                                                    visible: rankRow.trackId.length === 0
                                                    name: rankRow.leadingIcon
                                                    size: 28
                                                    color: Theme.primary
                                                }
                                            }

                                            ColumnLayout {
                                                Layout.fillWidth: true
                                                spacing: 2

                                                Label {
                                                    objectName: "report-rank-title"
                                                    Layout.fillWidth: true
                                                    text: rankRow.title
                                                    textFormat: Text.PlainText
                                                    elide: Text.ElideRight
                                                    maximumLineCount: 1
                                                    color: Theme.text
                                                    Accessible.ignored: true
                                                }

                                                Label {
                                                    Layout.fillWidth: true
                                                    text: rankRow.subtitle
                                                    textFormat: Text.PlainText
                                                    elide: Text.ElideRight
                                                    maximumLineCount: 1
                                                    color: Theme.textSecondary
                                                    font.pixelSize: Theme.labelMedium
                                                    Accessible.ignored: true
                                                }
                                            }

                                            Label {
                                                objectName: "report-rank-trailing"
                                                Layout.rightMargin: 16
                                                text: rankRow.trailing
                                                textFormat: Text.PlainText
                                                color: Theme.textSecondary
                                                Accessible.ignored: true
                                            }
                                        }

                                        Rectangle {
                                            visible: rankRow.index > 0
                                            x: 16
                                            width: parent.width - 32
                                            height: 1
                                            color: Theme.outline
                                            opacity: 0.5
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
