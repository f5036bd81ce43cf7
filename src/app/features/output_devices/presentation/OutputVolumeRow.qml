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

    signal released(int value)

    Layout.fillWidth: true
    spacing: 8
    onVolumeChanged: current = Math.max(0, Math.min(100, volume))
    // Dragging sets the slider's own value, so the input is written to it.
    onCurrentChanged: {
        if (slider.value !== current)
            slider.value = current
    }
    Component.onCompleted: slider.value = current

    AppIcon {
        name: "speaker"
        size: 18
        color: Theme.textSecondary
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
        name: "speaker"
        size: 24
        color: Theme.textSecondary
    }

    Label {
        objectName: "output-volume-text"
        Layout.minimumWidth: 40
        text: Math.round(root.current) + "%"
        color: Theme.text
        font.pixelSize: Theme.bodyMedium
        Accessible.name: text
    }
}
