import QtQuick
import QtQuick.Controls
import Velorune

// A track's offline download: the state of its task as an icon (a ring
// around the pause icon while it downloads) with a tooltip, and the one
// action that state allows on press.
ToolButton {
    id: root

    property string trackId: ""
    // The track it acts on, read with its name where several are listed.
    property string subject: ""

    objectName: "offline-download-button"
    enabled: download.available
    icon.source: download.downloading ? "" : Theme.icon(download.icon)
    icon.color: download.action === "stored" ? Theme.primary : Theme.textSecondary
    ToolTip.visible: hovered
    ToolTip.delay: Theme.toolTipDelay
    ToolTip.text: download.toolTip
    Accessible.name: subject.length > 0 ? L10n.text["common.inContext"].arg(download.toolTip).arg(subject)
                                        : download.toolTip
    onClicked: download.press()

    OfflineDownloadButtonModel {
        id: download
        trackId: root.trackId
    }

    Item {
        anchors.centerIn: parent
        width: 24
        height: 24
        visible: download.downloading

        Canvas {
            id: ring
            objectName: "offline-download-ring"
            anchors.fill: parent
            visible: download.progress >= 0
            readonly property real progress: download.progress
            readonly property color stroke: Theme.primary
            onProgressChanged: requestPaint()
            onStrokeChanged: requestPaint()
            onPaint: {
                const context = getContext("2d");
                context.reset();
                context.lineWidth = 2;
                context.strokeStyle = ring.stroke;
                context.beginPath();
                context.arc(12, 12, 11, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * Math.max(0, ring.progress));
                context.stroke();
            }
        }

        AppBusyIndicator {
            anchors.fill: parent
            visible: download.progress < 0
            running: visible && download.downloading
            Accessible.ignored: true
        }

        AppIcon {
            anchors.centerIn: parent
            name: "pause"
            size: 14
            color: Theme.primary
        }
    }
}
