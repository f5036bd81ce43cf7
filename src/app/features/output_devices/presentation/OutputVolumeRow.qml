import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The volume of an output device, 0 to 100: dragging moves the slider only;
// the value goes out once, when the slider is let go, and once per key step.
RowLayout {
    id: root

    property int volume: 60
    // The position of the slider; follows the input whenever it changes.
    property real current: Math.max(0, Math.min(100, volume))
    // Buttons a step of 5 down and up in place of the two icons.
    property bool stepButtons: false

    signal released(int value)

    // The output did not take what was sent: show again what it plays,
    // unless the slider is held once more.
    function showVolume() {
        if (!slider.pressed)
            current = Math.max(0, Math.min(100, volume))
    }

    Layout.fillWidth: true
    spacing: 8
    // Not while the slider is held (a drag or a key step): the answer to a
    // volume sent before would move it back under the user, and letting go
    // would send that old volume again. What is let go goes out, and its
    // answer brings the input in line.
    onVolumeChanged: {
        if (!slider.pressed)
            current = Math.max(0, Math.min(100, volume))
    }
    // Dragging sets the slider's own value, so the input is written to it.
    onCurrentChanged: {
        if (slider.value !== current)
            slider.value = current
    }
    Component.onCompleted: slider.value = current

    AppIcon {
        visible: !root.stepButtons
        name: "speaker"
        size: 18
        color: Theme.textSecondary
    }

    ToolButton {
        objectName: "output-volume-down"
        visible: root.stepButtons
        enabled: root.enabled
        icon.source: Theme.icon(Math.round(root.current) === 0 ? "volume_off" : "volume_down")
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelay
        ToolTip.text: "减小音量 (步进 -5%)"
        Accessible.name: ToolTip.text
        onClicked: root.released(Math.max(0, Math.min(100, Math.round(root.current - 5))))
    }

    Slider {
        id: slider
        objectName: "output-volume-slider"
        Layout.fillWidth: true
        from: 0
        to: 100
        stepSize: 1
        snapMode: Slider.SnapAlways
        enabled: root.enabled
        Accessible.name: "音量"
        ToolTip.visible: pressed
        ToolTip.text: Math.round(value) + "%"
        onMoved: root.current = value
        // Let go, or a key step done (the slider is pressed while a key is).
        onPressedChanged: {
            if (!pressed)
                root.released(Math.round(value))
        }
    }

    AppIcon {
        visible: !root.stepButtons
        name: "speaker"
        size: 24
        color: Theme.textSecondary
    }

    ToolButton {
        objectName: "output-volume-up"
        visible: root.stepButtons
        enabled: root.enabled
        icon.source: Theme.icon("volume_up")
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelay
        ToolTip.text: "增大音量 (步进 +5%)"
        Accessible.name: ToolTip.text
        onClicked: root.released(Math.max(0, Math.min(100, Math.round(root.current + 5))))
    }

    Label {
        objectName: "output-volume-text"
        Layout.minimumWidth: 40
        text: Math.round(root.current) + "%"
        color: root.enabled ? Theme.text : Theme.textSecondary
        font.pixelSize: Theme.bodyMedium
        Accessible.name: text
    }
}
