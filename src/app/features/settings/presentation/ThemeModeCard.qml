pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The application theme: light, dark or following the desktop. It shows the
// mode it is given and only reports a choice; the stored preference moves
// the selection. Chinese only.
SettingsCard {
    id: root

    // "light", "dark" or "system".
    property string mode: "dark"

    signal modeChosen(string mode)

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        AppIcon {
            name: "brightness_6"
            size: 22
            color: Theme.primary
        }

        SettingHelpTitle {
            Layout.fillWidth: true
            title: "主题"
            helpText: "选择浅色、深色，或跟随系统外观。"
        }
    }

    ButtonGroup {
        id: modeGroup
    }

    Repeater {
        model: [
            { mode: "light", label: "浅色" },
            { mode: "dark", label: "深色" },
            { mode: "system", label: "跟随系统" }
        ]

        delegate: RadioButton {
            id: modeRow

            required property var modelData

            objectName: "theme-mode-" + modeRow.modelData.mode
            Layout.fillWidth: true
            text: modeRow.modelData.label
            ButtonGroup.group: modeGroup
            checked: root.mode === modeRow.modelData.mode
            Accessible.name: text
            onClicked: {
                const chosen = modeRow.modelData.mode
                // The card never keeps a choice of its own: the given mode
                // selects again until the stored preference moves.
                checked = Qt.binding(() => root.mode === modeRow.modelData.mode)
                if (chosen)
                    root.modeChosen(chosen)
            }
        }
    }
}
