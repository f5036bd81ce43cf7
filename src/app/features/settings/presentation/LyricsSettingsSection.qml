pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// Every lyrics preference: word-by-word lyrics, the four colours, lines,
// opacity, font sizes, alignments, the desktop line mode, keep-awake, reset
// and lock of the desktop lyrics. It reads and writes through the settings
// page's model.
SettingsCard {
    id: root

    // The page's ServerSettingsPageModel.
    property var settings: null
    readonly property var prefs: root.settings ? root.settings.preferences : ({})
    readonly property bool wordByWord: root.prefs.wordByWordEnabled === true

    objectName: "lyrics-settings-section"
    rowSpacing: 10

    HeadingText {
        Layout.fillWidth: true
        text: L10n.text["lyricsSettings.title"]
        color: Theme.text
        font.pixelSize: Theme.titleMedium
        font.weight: Font.DemiBold
    }

    SettingsSectionTitle { text: L10n.text["lyricsSettings.wordByWordGroup"] }

    SettingSwitchRow {
        title: L10n.text["lyricsSettings.wordByWord"]
        switchKey: "word-by-word-lyrics-switch"
        checked: root.prefs.wordByWordEnabled === true
        onToggledTo: value => root.settings.setPreference("wordByWordEnabled", value)
    }

    Label {
        Layout.fillWidth: true
        text: "逐字渲染方式"
        textFormat: Text.PlainText
        color: root.wordByWord ? Theme.text : Theme.textSecondary
        Accessible.ignored: true
    }

    SettingsChoiceRow {
        objectName: "word-by-word-render-mode"
        Layout.maximumWidth: 280
        Layout.fillWidth: true
        segmentWidth: 112
        enabled: root.wordByWord
        options: [{ value: "colorFade", label: "渐变变色" }, { value: "leftToRightFill", label: "从左至右填充" }]
        current: root.prefs.wordByWordRenderMode !== undefined ? root.prefs.wordByWordRenderMode : ""
        onChosen: value => root.settings.setRenderMode(value)
    }

    SettingSwitchRow {
        title: L10n.text["lyricsSettings.desktopWordByWord"]
        helpText: L10n.text["lyricsSettings.desktopWordByWordHelp"]
        switchKey: "desktop-word-by-word-lyrics-switch"
        checked: root.prefs.desktopWordByWordEnabled === true
        onToggledTo: value => root.settings.setPreference("desktopWordByWordEnabled", value)
    }

    SettingSwitchRow {
        enabled: root.wordByWord
        title: L10n.text["lyricsSettings.synthesize"]
        helpText: L10n.text["lyricsSettings.synthesizeHelp"]
        switchKey: "synthesize-word-timing-switch"
        checked: root.prefs.synthesizeWordTimingEnabled === true
        onToggledTo: value => root.settings.setPreference("synthesizeWordTimingEnabled", value)
    }

    SettingsSectionTitle { text: L10n.text["lyricsSettings.colorsGroup"] }

    ArgbColorSetting {
        objectName: "in-app-lyrics-base-color-setting"
        fieldKey: "in-app-lyrics-base-color-argb"
        label: L10n.text["lyricsSettings.inAppBaseColor"]
        value: root.prefs.inAppLyricsColorArgb !== undefined ? root.prefs.inAppLyricsColorArgb : 0xFFFFFFFF
        onColorChosen: value => root.settings.setPreference("inAppLyricsColorArgb", value)
    }

    ArgbColorSetting {
        objectName: "in-app-word-lyrics-color-setting"
        fieldKey: "in-app-word-lyrics-color-argb"
        enabled: root.wordByWord
        label: L10n.text["lyricsSettings.inAppWordColor"]
        value: root.prefs.inAppWordLyricsColorArgb !== undefined ? root.prefs.inAppWordLyricsColorArgb : 0xFF4FC3F7
        onColorChosen: value => root.settings.setPreference("inAppWordLyricsColorArgb", value)
    }

    ArgbColorSetting {
        objectName: "desktop-lyrics-base-color-setting"
        fieldKey: "desktop-lyrics-base-color-argb"
        label: L10n.text["lyricsSettings.desktopBaseColor"]
        value: root.settings ? root.settings.desktopColor : 0xFFFFFFFF
        onColorChosen: value => root.settings.setDesktopColor(value)
    }

    ArgbColorSetting {
        objectName: "desktop-word-lyrics-color-setting"
        fieldKey: "desktop-word-lyrics-color-argb"
        enabled: root.prefs.desktopWordByWordEnabled === true
        label: L10n.text["lyricsSettings.desktopWordColor"]
        value: root.prefs.desktopWordLyricsColorArgb !== undefined ? root.prefs.desktopWordLyricsColorArgb : 0xFF4FC3F7
        onColorChosen: value => root.settings.setPreference("desktopWordLyricsColorArgb", value)
    }

    SettingsSectionTitle { text: L10n.text["lyricsSettings.layoutGroup"] }

    Label {
        Layout.fillWidth: true
        text: L10n.text["lyricsSettings.playerLines"]
        textFormat: Text.PlainText
        color: Theme.text
        Accessible.ignored: true
    }

    SettingsChoiceRow {
        objectName: "in-app-lyrics-line-count"
        Layout.fillWidth: true
        options: [{ value: "1", label: L10n.text["lyricsSettings.oneLine"] },
                  { value: "2", label: L10n.text["lyricsSettings.twoLines"] },
                  { value: "3", label: L10n.text["lyricsSettings.threeLines"] }]
        current: root.prefs.inAppLyricsLineCount !== undefined ? String(root.prefs.inAppLyricsLineCount) : ""
        onChosen: value => root.settings.setPreference("inAppLyricsLineCount", Number(value))
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        Label {
            Layout.fillWidth: true
            text: L10n.text["lyricsSettings.opacity"]
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.text
            Accessible.ignored: true
        }

        Label {
            objectName: "desktop-lyrics-background-opacity-label"
            text: SettingsRules.opacityText(opacitySlider.value)
            color: Theme.textSecondary
            Accessible.name: text
        }
    }

    Slider {
        id: opacitySlider
        objectName: "desktop-lyrics-background-opacity"
        Layout.fillWidth: true
        from: 0
        to: 1
        stepSize: 0.05
        snapMode: Slider.SnapAlways
        value: root.settings ? Math.max(0, Math.min(1, root.settings.desktopOpacity)) : 0.35
        Accessible.name: L10n.text["lyricsSettings.opacity"]
        onMoved: {
            const v = opacitySlider.value
            opacitySlider.value = Qt.binding(() => root.settings ? Math.max(0, Math.min(1, root.settings.desktopOpacity)) : 0.35)
            root.settings.setDesktopOpacity(v)
        }
    }

    component FontSizeStepper: RowLayout {
        id: stepper

        property string label: ""
        property real size: 22
        property string keyPrefix: ""
        property string keySuffix: ""

        signal stepped(int direction)

        Layout.fillWidth: true
        spacing: 4

        Label {
            Layout.fillWidth: true
            text: stepper.label
            textFormat: Text.PlainText
            color: Theme.text
            Accessible.ignored: true
        }

        ToolButton {
            objectName: "decrease-" + stepper.keySuffix
            enabled: stepper.size > 14
            icon.source: Theme.icon("remove")
            ToolTip.text: "Decrease lyrics font size"
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            // Two steppers share the tooltips: the name says which size.
            Accessible.name: L10n.text["common.inContext"].arg(stepper.label).arg(ToolTip.text)
            onClicked: stepper.stepped(-1)
        }

        Label {
            objectName: stepper.keySuffix + "-value"
            text: Math.round(stepper.size).toString()
            color: Theme.text
            Accessible.name: stepper.label + " " + text
        }

        ToolButton {
            objectName: "increase-" + stepper.keySuffix
            enabled: stepper.size < 36
            icon.source: Theme.icon("add")
            ToolTip.text: "Increase lyrics font size"
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            Accessible.name: L10n.text["common.inContext"].arg(stepper.label).arg(ToolTip.text)
            onClicked: stepper.stepped(1)
        }
    }

    FontSizeStepper {
        label: L10n.text["lyricsSettings.inAppFontSize"]
        keySuffix: "in-app-lyrics-font-size"
        size: root.prefs.inAppLyricsFontSize !== undefined ? root.prefs.inAppLyricsFontSize : 22
        onStepped: direction => root.settings.stepFontSize(false, direction)
    }

    FontSizeStepper {
        label: L10n.text["lyricsSettings.desktopFontSize"]
        keySuffix: "desktop-lyrics-font-size"
        size: root.prefs.desktopLyricsFontSize !== undefined ? root.prefs.desktopLyricsFontSize : 22
        onStepped: direction => root.settings.stepFontSize(true, direction)
    }

    Label {
        Layout.fillWidth: true
        text: L10n.text["lyricsSettings.inAppAlignment"]
        textFormat: Text.PlainText
        color: Theme.text
        Accessible.ignored: true
    }

    SettingsChoiceRow {
        objectName: "in-app-lyrics-alignment"
        Layout.fillWidth: true
        groupName: L10n.text["lyricsSettings.inAppAlignment"]
        options: [{ value: "left", icon: "format_align_left", tip: L10n.text["lyricsSettings.alignLeft"] },
                  { value: "center", icon: "format_align_center", tip: L10n.text["lyricsSettings.alignCenter"] },
                  { value: "right", icon: "format_align_right", tip: L10n.text["lyricsSettings.alignRight"] }]
        current: root.prefs.inAppLyricsAlignment !== undefined ? root.prefs.inAppLyricsAlignment : ""
        onChosen: value => root.settings.setPreference("inAppLyricsAlignment", value)
    }

    Label {
        Layout.fillWidth: true
        text: L10n.text["lyricsSettings.desktopAlignment"]
        textFormat: Text.PlainText
        color: Theme.text
        Accessible.ignored: true
    }

    SettingsChoiceRow {
        objectName: "desktop-lyrics-alignment"
        Layout.fillWidth: true
        groupName: L10n.text["lyricsSettings.desktopAlignment"]
        options: [{ value: "left", icon: "format_align_left", tip: L10n.text["lyricsSettings.alignLeft"] },
                  { value: "center", icon: "format_align_center", tip: L10n.text["lyricsSettings.alignCenter"] },
                  { value: "right", icon: "format_align_right", tip: L10n.text["lyricsSettings.alignRight"] },
                  { value: "split", icon: "format_align_justify", tip: L10n.text["lyricsSettings.alignSplit"] }]
        current: root.settings ? root.settings.desktopAlignment : ""
        onChosen: value => root.settings.setDesktopAlignment(value)
    }

    Label {
        Layout.fillWidth: true
        text: L10n.text["lyricsSettings.desktopLines"]
        textFormat: Text.PlainText
        color: Theme.text
        Accessible.ignored: true
    }

    SettingsChoiceRow {
        Layout.fillWidth: true
        options: [{ value: "singleLine", label: L10n.text["lyricsSettings.singleLine"] },
                  { value: "doubleLine", label: L10n.text["lyricsSettings.doubleLine"] }]
        current: root.prefs.desktopLyricsLineMode !== undefined ? root.prefs.desktopLyricsLineMode : ""
        onChosen: value => root.settings.setPreference("desktopLyricsLineMode", value)
    }

    SettingSwitchRow {
        title: L10n.text["lyricsSettings.keepAwake"]
        helpText: L10n.text["lyricsSettings.keepAwakeHelp"]
        switchKey: "lyrics-screen-keep-awake-switch"
        checked: root.prefs.lyricsScreenKeepAwake === true
        onToggledTo: value => root.settings.setPreference("lyricsScreenKeepAwake", value)
    }

    SettingSwitchRow {
        title: L10n.text["lyricsSettings.resetPosition"]
        helpText: L10n.text["lyricsSettings.resetPositionHelp"]
        checked: root.prefs.resetPositionOnOpen === true
        onToggledTo: value => root.settings.setPreference("resetPositionOnOpen", value)
    }

    SettingSwitchRow {
        visible: root.settings ? root.settings.lockSupported : false
        title: L10n.text["lyricsSettings.lockPosition"]
        switchKey: "desktop-lyrics-position-lock-switch"
        checked: root.prefs.desktopLyricsPositionLocked === true
        onToggledTo: value => root.settings.setDesktopLocked(value)
    }
}
