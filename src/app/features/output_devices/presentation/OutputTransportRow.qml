import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velorune

// Previous, play or pause, next and stop of an output device (shuffle
// first when asked for); each sends its action word ("previous", "pause" or
// resumeWord, "next", "stop", "shuffle").
RowLayout {
    id: root

    property bool playing: false
    property bool previousEnabled: true
    property bool nextEnabled: true
    property bool playEnabled: true
    property bool stopEnabled: true
    // A shuffle button first (it sends "shuffle").
    property bool showShuffle: false
    // What the play button sends.
    property string resumeWord: "resume"

    signal action(string word)

    Layout.fillWidth: true
    spacing: 16

    Item { Layout.fillWidth: true }

    ToolButton {
        objectName: "output-shuffle"
        visible: root.showShuffle
        icon.source: Theme.icon("shuffle")
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelay
        ToolTip.text: "随机播放"
        Accessible.name: ToolTip.text
        onClicked: root.action("shuffle")
    }

    ToolButton {
        objectName: "output-previous"
        enabled: root.previousEnabled
        icon.source: Theme.icon("skip-previous")
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelay
        ToolTip.text: "上一曲"
        Accessible.name: ToolTip.text
        onClicked: root.action("previous")
    }

    RoundButton {
        id: playPause
        objectName: "output-play-pause"
        enabled: root.playEnabled
        implicitWidth: 56
        implicitHeight: 56
        icon.source: Theme.icon(root.playing ? "pause" : "play_arrow")
        highlighted: true
        icon.color: enabled ? Theme.textOnPrimary : Theme.textSecondary
        Material.accent: Theme.primary
        Material.background: enabled ? Theme.primary : Theme.surfaceContainerHighest
        Material.elevation: 0
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelay
        ToolTip.text: root.playing ? "暂停" : "播放"
        Accessible.name: ToolTip.text
        onClicked: root.action(root.playing ? "pause" : root.resumeWord)

        // No shadow at elevation 0: no offscreen layer for it either.
        Binding {
            target: playPause.background
            property: "layer.enabled"
            value: false
        }
    }

    ToolButton {
        objectName: "output-next"
        enabled: root.nextEnabled
        icon.source: Theme.icon("skip-next")
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelay
        ToolTip.text: "下一曲"
        Accessible.name: ToolTip.text
        onClicked: root.action("next")
    }

    ToolButton {
        objectName: "output-stop"
        enabled: root.stopEnabled
        icon.source: Theme.icon("remove-circle")
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelay
        ToolTip.text: "停止播放"
        Accessible.name: ToolTip.text
        onClicked: root.action("stop")
    }

    Item { Layout.fillWidth: true }
}
