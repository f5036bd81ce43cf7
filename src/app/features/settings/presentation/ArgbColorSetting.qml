pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// One lyrics colour: five presets and a field for an ARGB value typed by
// hand ("#AARRGGBB"). A preset shows as selected when it equals the value;
// an invalid text shows the invalid colour text and changes nothing.
ColumnLayout {
    id: root

    property string label: ""
    property double value: 0xFFFFFFFF
    property string fieldKey: ""

    // A name read within this setting's group: four settings share the
    // presets' and the field's own names.
    function inGroup(name) {
        return L10n.text["common.inContext"].arg(root.label).arg(name)
    }

    signal colorChosen(double value)

    function apply(value) {
        const text = SettingsRules.formatArgb(value)
        if (field.text !== text) {
            field.text = text
            field.cursorPosition = text.length
        }
        errorLine.text = ""
        root.colorChosen(value)
    }

    function commit() {
        const value = SettingsRules.parseArgb(field.text)
        if (value < 0) {
            errorLine.text = L10n.text["lyricsSettings.invalidColor"]
            return
        }
        root.apply(value)
    }

    Layout.fillWidth: true
    spacing: 6

    onValueChanged: {
        const text = SettingsRules.formatArgb(root.value)
        if (field.text !== text)
            field.text = text
        errorLine.text = ""
    }

    Label {
        Layout.fillWidth: true
        text: root.label
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: root.enabled ? Theme.text : Theme.textSecondary
        font.pixelSize: Theme.bodyLarge
        Accessible.ignored: true
    }

    Flow {
        Layout.fillWidth: true
        spacing: 8

        Repeater {
            // Each colour is named by its name; its value is the description.
            model: [
                { argb: 0xFFFFFFFF, name: L10n.text["lyricsSettings.colorWhite"] },
                { argb: 0xFF80DEEA, name: L10n.text["lyricsSettings.colorCyan"] },
                { argb: 0xFFFFD166, name: L10n.text["lyricsSettings.colorYellow"] },
                { argb: 0xFFFF8A80, name: L10n.text["lyricsSettings.colorRed"] },
                { argb: 0xFFB39DDB, name: L10n.text["lyricsSettings.colorPurple"] }
            ]

            // A choice of one colour: a radio button, so a screen reader
            // hears which one is chosen (Qt 6.4 reads a button by its own
            // state, whatever it is given). The value says which is chosen.
            delegate: RadioButton {
                id: preset

                required property var modelData
                readonly property double argb: preset.modelData.argb
                readonly property bool selected: preset.argb === root.value

                objectName: root.fieldKey + "-preset-" + SettingsRules.formatArgb(preset.argb)
                width: 36
                height: 36
                padding: 0
                autoExclusive: false
                checked: preset.selected
                indicator: null
                contentItem: null
                ToolTip.text: preset.modelData.name
                ToolTip.visible: preset.hovered
                ToolTip.delay: Theme.toolTipDelay
                Accessible.name: root.inGroup(preset.modelData.name)
                Accessible.description: SettingsRules.formatArgb(preset.argb)
                onClicked: {
                    preset.checked = Qt.binding(() => preset.selected)
                    root.apply(preset.argb)
                }

                background: Rectangle {
                    radius: 18
                    color: SettingsRules.argbColor(preset.argb)
                    border.width: preset.selected ? 3 : 1
                    border.color: preset.selected ? Theme.primary : Theme.outline
                    Behavior on border.width { NumberAnimation { duration: 150 } }
                }

                FocusFrame {
                    visible: preset.visualFocus
                }
            }
        }
    }

    TextField {
        id: field
        objectName: root.fieldKey
        placeholderTextColor: Theme.placeholderText
        Layout.fillWidth: true
        text: SettingsRules.formatArgb(root.value)
        placeholderText: "#FFFFFFFF"
        leftPadding: 40
        rightPadding: 44
        inputMethodHints: Qt.ImhUppercaseOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        selectByMouse: true
        Accessible.name: root.inGroup(L10n.text["lyricsSettings.customColor"])
        Accessible.description: errorLine.text
        onAccepted: root.commit()

        Rectangle {
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            radius: 10
            color: SettingsRules.argbColor(root.value)
            border.width: 1
            border.color: Theme.outline
            Accessible.ignored: true
        }

        ToolButton {
            objectName: root.fieldKey + "-apply"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            enabled: root.enabled
            icon.source: Theme.icon("check")
            icon.color: Theme.primary
            ToolTip.text: L10n.text["lyricsSettings.customColor"]
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            Accessible.name: root.inGroup(ToolTip.text)
            onClicked: root.commit()
        }
    }

    Label {
        id: errorLine
        objectName: root.fieldKey + "-error"
        Layout.fillWidth: true
        visible: text.length > 0
        text: ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.error
        font.pixelSize: Theme.labelMedium
        Accessible.name: text
    }
}
