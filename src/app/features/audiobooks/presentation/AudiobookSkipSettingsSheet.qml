pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velorune

// How many seconds of intro and outro the player skips for the open book,
// whether the first chapter keeps its intro, and whether the values become
// the default. The values live only while the sheet is open; "保存" hands
// them on and the opener closes the sheet once they are stored (a failed
// save leaves it open with its values).
BottomSheet {
    id: root

    // Set by the opener while a save runs.
    property bool saving: false
    property bool keepFirstIntro: false
    property bool saveAsDefault: false

    signal submitted(int introSeconds, int outroSeconds, bool keepFirstIntro, bool saveAsDefault)

    readonly property var choices: [0, 15, 30, 45, 60, 90]

    function startFrom(intro, outro, keepFirst) {
        form.start(intro, outro)
        introSection.fieldText = String(form.introSeconds)
        outroSection.fieldText = String(form.outroSeconds)
        keepFirstIntro = keepFirst
        saveAsDefault = false
    }

    function submit() {
        if (saving)
            return
        submitted(form.introSeconds, form.outroSeconds, keepFirstIntro, saveAsDefault)
    }

    objectName: "audiobook-skip-settings-sheet"
    topPadding: 10
    height: Math.min(scroller.contentHeight + topPadding + bottomPadding + 4 + Theme.spacing,
                     parent ? parent.height * 0.9 : 600)

    AudiobookSkipSettingsForm {
        id: form
    }

    Rectangle {
        x: (parent.width - width) / 2
        width: 36
        height: 4
        radius: 2
        color: Theme.outline
    }

    Flickable {
        id: scroller
        width: parent.width
        height: root.availableHeight - 4 - Theme.spacing
        contentHeight: content.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: content
            width: scroller.width
            spacing: 10

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2

                    HeadingText {
                        Layout.fillWidth: true
                        text: "跳过片头片尾设置"
                        color: Theme.text
                        font.pixelSize: Theme.titleMedium
                        font.weight: Font.Bold
                        wrapMode: Text.Wrap
                    }
                    Label {
                        Layout.fillWidth: true
                        text: "自定义当前书籍播放时自动跳过的秒数"
                        color: Theme.textSecondary
                        font.pixelSize: Theme.bodyMedium
                        wrapMode: Text.Wrap
                    }
                }
                ToolButton {
                    objectName: "audiobook-skip-settings-close"
                    implicitWidth: 40
                    implicitHeight: 40
                    padding: 0
                    Accessible.name: "关闭"
                    ToolTip.visible: hovered
                    ToolTip.delay: Theme.toolTipDelay
                    ToolTip.text: "关闭"
                    onClicked: root.close()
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

            SkipSection {
                id: introSection
                Layout.fillWidth: true
                kind: "intro"
                heading: "片头跳过时长："
                customLabel: "自定义片头："
                seconds: form.introSeconds
                onChosen: value => form.chooseIntro(value)
                onTyped: text => form.typeIntro(text)
            }

            Divider {}

            SkipSection {
                id: outroSection
                Layout.fillWidth: true
                kind: "outro"
                heading: "片尾跳过时长："
                customLabel: "自定义片尾："
                seconds: form.outroSeconds
                onChosen: value => form.chooseOutro(value)
                onTyped: text => form.typeOutro(text)
            }

            Divider {}

            SkipCheck {
                objectName: "audiobook-keep-first-intro"
                title: "保留首章片头"
                line: "第 1 章（引子/序言）不执行跳过"
                checked: root.keepFirstIntro
                onToggled: root.keepFirstIntro = checked
            }
            SkipCheck {
                objectName: "audiobook-save-as-default"
                title: "保存为全局默认偏好"
                line: "其他未单独配置的有声书默认生效"
                checked: root.saveAsDefault
                onToggled: root.saveAsDefault = checked
            }

            Row {
                Layout.alignment: Qt.AlignRight
                spacing: 8

                TextButton {
                    objectName: "audiobook-skip-settings-cancel"
                    text: "取消"
                    enabled: !root.saving
                    onClicked: root.close()
                }
                FilledButton {
                    objectName: "audiobook-skip-settings-save"
                    text: "保存"
                    enabled: !root.saving
                    // The ring takes the text's place while saving.
                    contentItem: Label {
                        opacity: root.saving ? 0 : 1
                        text: "保存"
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        color: Theme.textOnPrimary
                        font.pixelSize: Theme.bodyMedium
                        font.weight: Font.DemiBold
                    }
                    AppBusyIndicator {
                        objectName: "audiobook-skip-settings-saving"
                        anchors.centerIn: parent
                        visible: root.saving
                        running: visible
                        width: 18
                        height: 18
                        padding: 0
                        Material.accent: Theme.textSecondary
                        Accessible.ignored: true
                    }
                    onClicked: root.submit()
                }
            }
        }
    }

    // The heading, the chips and the custom field of one end.
    component SkipSection: ColumnLayout {
        id: section

        property string kind: ""
        property string heading: ""
        property string customLabel: ""
        property int seconds: 0
        property alias fieldText: customField.text

        signal chosen(int value)
        signal typed(string text)

        spacing: 8

        Label {
            objectName: "audiobook-" + section.kind + "-heading"
            Layout.fillWidth: true
            text: section.heading + form.secondsText(section.seconds)
            color: Theme.text
            font.pixelSize: Theme.bodyLarge
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }

        Flow {
            Layout.fillWidth: true
            spacing: 8

            Repeater {
                model: root.choices
                delegate: SkipChip {
                    required property int modelData
                    objectName: "audiobook-" + section.kind + "-chip-" + modelData
                    text: form.chipText(modelData)
                    selected: modelData === section.seconds
                    onClicked: {
                        section.chosen(modelData)
                        customField.text = String(modelData)
                    }
                }
            }
        }

        Row {
            id: customRow
            spacing: 8

            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: section.customLabel
                color: Theme.text
                font.pixelSize: Theme.bodyMedium
            }
            TextField {
                id: customField
                objectName: "audiobook-" + section.kind + "-field"
                placeholderTextColor: Theme.placeholderText
                width: 90
                height: 40
                topPadding: 8
                bottomPadding: 8
                horizontalAlignment: Text.AlignHCenter
                inputMethodHints: Qt.ImhFormattedNumbersOnly
                font.pixelSize: Theme.bodyMedium
                Accessible.name: section.customLabel
                onTextEdited: section.typed(customField.text)
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: "秒"
                color: Theme.textSecondary
                font.pixelSize: Theme.bodyMedium
            }
        }
    }

    component SkipChip: Button {
        id: chip

        property bool selected: false

        leftPadding: 14
        rightPadding: 14
        font.capitalization: Font.MixedCase
        Accessible.name: text
        Accessible.checkable: true
        Accessible.checked: selected
        contentItem: Label {
            text: chip.text
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: chip.selected ? Theme.textOnPrimaryContainer : Theme.text
            font.pixelSize: Theme.bodyMedium
            font.weight: chip.selected ? Font.DemiBold : Font.Normal
        }
        background: Rectangle {
            implicitHeight: 36
            radius: 10
            color: chip.selected ? Theme.primaryContainer : "transparent"
            border.width: 1
            border.color: chip.selected ? Theme.primary : Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, 0.7)
            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                color: Theme.text
                opacity: chip.pressed ? 0.1 : chip.hovered ? 0.05 : 0
            }
        }
    }

    component SkipCheck: CheckBox {
        id: check

        property string title: ""
        property string line: ""

        Layout.fillWidth: true
        leftPadding: 0
        // The box in front: the style centres it on a box without text.
        text: title
        Accessible.name: title
        Accessible.description: line
        contentItem: Column {
            leftPadding: check.indicator.width + 6
            spacing: 2

            Label {
                width: parent.width - parent.leftPadding
                text: check.title
                color: Theme.text
                font.pixelSize: Theme.bodyMedium
                wrapMode: Text.Wrap
            }
            Label {
                width: parent.width - parent.leftPadding
                text: check.line
                color: Theme.textSecondary
                font.pixelSize: Theme.labelMedium
                wrapMode: Text.Wrap
            }
        }
    }

    component Divider: Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: 1
        color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, 0.4)
    }
}
