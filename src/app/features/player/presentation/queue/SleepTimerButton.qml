import QtQuick
import QtQuick.Controls
import Velorune

// The sleep timer's icon button: a timer while one is active, a moon
// otherwise; it opens the sheet that starts or cancels the timer.
ToolButton {
    id: root

    property real iconSize: 24
    property color iconColor: Theme.text
    // A player's own words for the current item ("" keeps the song's).
    property string afterCurrentLabel: ""
    property string waitingLabel: ""
    // Over the audiobook player's own timer.
    property bool audiobook: false

    readonly property string tooltip: timer.active ? L10n.text["sleepTimer.active"]
                                                   : L10n.text["sleepTimer.title"]

    objectName: "sleep-timer-button"
    implicitWidth: iconSize + 20
    implicitHeight: iconSize + 20
    padding: 10
    hoverEnabled: true
    Accessible.name: tooltip
    ToolTip.visible: hovered
    ToolTip.delay: Theme.toolTipDelay
    ToolTip.text: tooltip
    onClicked: sheet.open()

    contentItem: Item {
        AppIcon {
            objectName: "sleep-timer-icon"
            anchors.centerIn: parent
            name: timer.active ? "timer" : "bedtime"
            size: root.iconSize
            color: root.iconColor
        }
    }

    SleepTimerModel {
        id: timer
        audiobook: root.audiobook
    }

    SleepTimerSheet {
        id: sheet
        afterCurrentLabel: root.afterCurrentLabel
        waitingLabel: root.waitingLabel
        audiobook: root.audiobook
    }
}
