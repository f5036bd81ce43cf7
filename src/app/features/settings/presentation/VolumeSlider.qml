import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// A volume from 0 to 100 in steps of 5: a label, the slider and the value.
// Every step while dragging is reported.
RowLayout {
    id: root

    property string label: ""
    property real volume: 100

    signal changed(real value)

    Layout.fillWidth: true
    spacing: 12

    Label {
        Layout.preferredWidth: 72
        text: root.label
        textFormat: Text.PlainText
        color: Theme.text
        Accessible.ignored: true
    }

    Slider {
        id: slider
        objectName: root.objectName.length > 0 ? root.objectName + "-slider" : ""
        Layout.fillWidth: true
        from: 0
        to: 100
        stepSize: 5
        snapMode: Slider.SnapAlways
        value: root.volume
        Accessible.name: root.label
        onMoved: {
            const v = slider.value
            slider.value = Qt.binding(() => root.volume)
            root.changed(v)
        }
    }

    Label {
        Layout.preferredWidth: 32
        horizontalAlignment: Text.AlignRight
        text: Math.round(slider.value).toString()
        color: Theme.textSecondary
        Accessible.ignored: true
    }
}
