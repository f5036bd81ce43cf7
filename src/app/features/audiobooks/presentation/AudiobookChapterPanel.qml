pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velorune

// The open book's chapters with a search over their titles; the current
// chapter is marked, a row opens its chapter playing and the panel stays.
// The query lives as long as the panel.
Rectangle {
    id: root

    signal closeRequested()

    objectName: "audiobook-chapter-panel"
    implicitWidth: 328
    implicitHeight: 480
    radius: 24
    color: Theme.card
    border.width: 1
    border.color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, 0.25)

    AudiobookChapterPanelModel {
        id: panel
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 6
            spacing: 4

            HeadingText {
                Layout.fillWidth: true
                text: "章节列表"
                color: Theme.text
                font.pixelSize: Theme.titleMedium
                font.weight: Font.Bold
                elide: Text.ElideRight
            }
            ToolButton {
                id: closeButton
                objectName: "audiobook-chapter-panel-close"
                implicitWidth: 40
                implicitHeight: 40
                padding: 0
                Accessible.name: "关闭"
                ToolTip.visible: hovered
                ToolTip.delay: Theme.toolTipDelay
                ToolTip.text: "关闭"
                onClicked: root.closeRequested()
                contentItem: Item {
                    AppIcon {
                        anchors.centerIn: parent
                        name: "close"
                        size: 20
                        color: Theme.text
                    }
                }
            }
        }

        TextField {
            id: search
            objectName: "audiobook-chapter-search"
            placeholderTextColor: Theme.placeholderText
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            placeholderText: "搜索章节"
            leftPadding: 36
            topPadding: 8
            bottomPadding: 8
            font.pixelSize: Theme.bodyMedium
            inputMethodHints: Qt.ImhNoPredictiveText
            Accessible.name: placeholderText
            onTextChanged: panel.query = text

            AppIcon {
                anchors.left: parent.left
                anchors.leftMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                name: "search"
                size: 18
                color: Theme.textSecondary
            }
        }

        ListView {
            id: list
            objectName: "audiobook-chapter-list"
            RowFocus.enabled: true
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            reuseItems: true
            spacing: 2
            model: panel.chapters
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            delegate: Rectangle {
                id: row

                required property int chapterIndex
                required property int number
                required property string title
                required property string detail
                required property bool current

                objectName: "audiobook-chapter-row-" + chapterIndex
                width: ListView.view.width
                height: Math.max(56, texts.implicitHeight + 16)
                radius: 14
                color: current ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.14)
                               : hover.hovered ? Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.05) : "transparent"
                activeFocusOnTab: true
                Accessible.role: Accessible.ListItem
                Accessible.name: title
                Accessible.description: detail
                Accessible.selected: current
                Accessible.onPressAction: panel.open(chapterIndex)
                Keys.onReturnPressed: panel.open(chapterIndex)
                Keys.onEnterPressed: panel.open(chapterIndex)
                Keys.onSpacePressed: panel.open(chapterIndex)
                ListView.onPooled: row.visible = false
                ListView.onReused: row.visible = true

                HoverHandler {
                    id: hover
                }
                TapHandler {
                    onTapped: panel.open(row.chapterIndex)
                }
                KeyboardRow {
                    radius: row.radius
                    visible: row.activeFocus
                }

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    spacing: 10

                    Rectangle {
                        Layout.preferredWidth: 30
                        Layout.preferredHeight: 30
                        radius: 15
                        color: row.current ? Theme.primary : Theme.surfaceContainerHighest

                        Label {
                            anchors.centerIn: parent
                            text: row.number
                            color: row.current ? Theme.textOnPrimary : Theme.text
                            font.pixelSize: Theme.labelMedium
                            font.weight: Font.DemiBold
                        }
                    }

                    Column {
                        id: texts
                        Layout.fillWidth: true
                        spacing: 2

                        Label {
                            width: parent.width
                            text: row.title
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            color: Theme.text
                            font.pixelSize: Theme.bodyMedium
                            font.weight: row.current ? Font.Bold : Font.Normal
                        }
                        Label {
                            width: parent.width
                            text: row.detail
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.textSecondary
                            font.pixelSize: Theme.labelMedium
                        }
                    }

                    AppIcon {
                        name: row.current ? "graphic_eq" : "play_arrow"
                        size: 20
                        color: row.current ? Theme.primary : Theme.textSecondary
                    }
                }
            }
        }
    }
}
