import QtQuick
import QtQuick.Controls

// A slider of the output device sheet. Besides the arrow keys (one step),
// Page Up / Page Down move it ten steps and Home / End to its ends; a key
// move is reported as `moved`, as a drag is. The moves go through the
// slider's own steps so that the binding of its value stays in place.
Slider {
    id: slider

    Keys.onPressed: event => {
        const whole = Math.ceil((to - from) / stepSize)
        let steps = 0
        if (event.key === Qt.Key_PageUp)
            steps = 10
        else if (event.key === Qt.Key_PageDown)
            steps = -10
        else if (event.key === Qt.Key_End)
            steps = whole
        else if (event.key === Qt.Key_Home)
            steps = -whole
        else
            return
        event.accepted = true
        const before = value
        for (let i = 0; i < Math.abs(steps); ++i) {
            if (steps > 0)
                increase()
            else
                decrease()
        }
        if (value !== before)
            moved()
    }
}
