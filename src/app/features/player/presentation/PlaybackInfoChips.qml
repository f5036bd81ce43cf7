pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Velorune

// What is playing, technically: format, sample rate, bitrate, how far it is
// buffered and whether it is transcoded, as small pills in centred rows that
// wrap; while a XiaoAi speaker plays, a highlighted first pill names it.
Item {
    id: root

    // Absent values are undefined (or null).
    property var audioFormat
    property var bitrateKbps
    property var sampleRateHz
    property bool isTranscoding: false
    property real cachedMilliseconds: 0
    property bool compact: false
    property bool xiaoAiActive: false
    property var xiaoAiDeviceName

    readonly property var labels: PlayerFormat.infoChipLabels(audioFormat, bitrateKbps, sampleRateHz, isTranscoding,
                                                              cachedMilliseconds, xiaoAiActive, xiaoAiDeviceName,
                                                              L10n.localeName)
    readonly property real gap: compact ? 6 : 8

    implicitWidth: 320
    implicitHeight: layoutHeight
    property real layoutHeight: 0

    onWidthChanged: relayout()
    Component.onCompleted: relayout()

    // Greedy rows, each centred.
    function relayout() {
        const chips = []
        for (let i = 0; i < repeater.count; ++i) {
            const chip = repeater.itemAt(i)
            if (chip)
                chips.push(chip)
        }
        let y = 0
        let start = 0
        while (start < chips.length) {
            let rowWidth = chips[start].implicitWidth
            let end = start + 1
            while (end < chips.length && rowWidth + gap + chips[end].implicitWidth <= width) {
                rowWidth += gap + chips[end].implicitWidth
                ++end
            }
            let x = Math.max(0, (width - rowWidth) / 2)
            let rowHeight = 0
            for (let k = start; k < end; ++k) {
                chips[k].x = x
                chips[k].y = y
                x += chips[k].implicitWidth + gap
                rowHeight = Math.max(rowHeight, chips[k].implicitHeight)
            }
            y += rowHeight + gap
            start = end
        }
        layoutHeight = chips.length > 0 ? y - gap : 0
    }

    // By count: a chip whose text changes (the cache's second) keeps its
    // item, where a new list made every chip anew at each change.
    Repeater {
        id: repeater
        model: root.labels.length
        onItemAdded: root.relayout()
        onItemRemoved: root.relayout()
        delegate: Rectangle {
            id: chip
            required property int index
            readonly property string modelData: root.labels[index] ?? ""
            readonly property bool speaker: root.xiaoAiActive && index === 0

            objectName: "playback-info-chip"
            width: implicitWidth
            height: implicitHeight
            implicitWidth: row.implicitWidth + (root.compact ? 16 : 20)
            implicitHeight: root.compact ? 22 : 26
            radius: height / 2
            color: speaker ? Theme.primaryContainer : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.07)
            border.width: speaker ? 0 : 1
            border.color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.08)
            onImplicitWidthChanged: root.relayout()

            Row {
                id: row
                anchors.centerIn: parent
                spacing: 4
                AppIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: chip.speaker
                    name: "speaker"
                    size: root.compact ? 12 : 13
                    color: Theme.textOnPrimaryContainer
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: chip.modelData
                    textFormat: Text.PlainText
                    font.pixelSize: root.compact ? 10.5 : 11.5
                    font.weight: Font.DemiBold
                    color: chip.speaker ? Theme.textOnPrimaryContainer : Theme.textSecondary
                }
            }
        }
    }
}
