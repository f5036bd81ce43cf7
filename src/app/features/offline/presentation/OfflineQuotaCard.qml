import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// How much of the download quota is used, and the quota as a slider from
// 256 MiB to 20 GiB in steps of 256 MiB.
Rectangle {
    id: root

    property bool ready: false
    property string usageText: ""
    property real usedFraction: 0
    property real quotaBytes: 0
    // Formats the slider's value for its label.
    property OfflineDownloadsPageModel model: null

    signal quotaChosen(real bytes)

    objectName: "offline-quota-card"
    implicitHeight: column.implicitHeight + 32
    radius: Theme.cardRadius
    color: Theme.card

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            AppIcon {
                name: "storage"
                size: 24
                color: Theme.primary
            }

            Label {
                Layout.fillWidth: true
                text: "下载存储"
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.text
                font.pixelSize: Theme.titleMedium
                font.weight: Font.Medium
            }

            Label {
                objectName: "offline-quota-usage"
                text: root.usageText
                textFormat: Text.PlainText
                color: Theme.textSecondary
            }
        }

        ProgressBar {
            objectName: "offline-quota-bar"
            Layout.fillWidth: true
            from: 0
            to: 1
            value: root.usedFraction
            Accessible.name: "下载存储 " + root.usageText
        }

        // The quota on one row: label, slider, value.
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Label {
                text: "下载空间配额"
                textFormat: Text.PlainText
                color: Theme.text
            }

            Slider {
                id: slider
                objectName: "offline-quota-slider"
                Layout.fillWidth: true
                Layout.minimumWidth: 80
                enabled: root.ready
                from: 268435456
                to: 21474836480
                stepSize: 268435456
                snapMode: Slider.SnapAlways
                value: Math.max(from, Math.min(to, root.quotaBytes))
                Accessible.name: "下载空间配额"
                onMoved: root.quotaChosen(Math.round(value))
            }

            Label {
                objectName: "offline-quota-value"
                text: root.model ? root.model.formatBytes(slider.value) : ""
                textFormat: Text.PlainText
                color: Theme.textSecondary
            }
        }
    }
}
