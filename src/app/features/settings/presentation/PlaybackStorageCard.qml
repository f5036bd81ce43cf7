import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// Automatic download and caching of played tracks, the playback cache quota
// and clearing the cache. Chinese only. The quota is written when the slider
// is released (or stepped by key); while dragging only its label follows.
SettingsCard {
    id: root

    // The page's ServerSettingsPageModel.
    property var settings: null
    readonly property bool ready: root.settings ? root.settings.cacheReady : false
    readonly property real quota: root.settings ? root.settings.cacheQuotaBytes : 1073741824
    readonly property real used: root.settings ? root.settings.cacheUsedBytes : 0
    readonly property string cacheState: root.settings ? root.settings.cacheState : "loading"

    objectName: "playback-storage-card"
    rowSpacing: 8

    SettingSwitchRow {
        title: "自动下载播放歌曲"
        helpText: "播放时自动加入永久下载，可在“下载”页面管理和删除。"
        iconName: "download"
        switchKey: "auto-download-playback"
        checked: root.settings ? root.settings.autoDownloadPlayback : false
        onToggledTo: value => root.settings.setAutoDownloadPlayback(value)
    }

    SettingSwitchRow {
        title: "自动缓存"
        helpText: root.settings && root.settings.autoDownloadPlayback
                  ? "自动下载已开启，同一首歌优先保存为永久下载，不重复写入缓存。"
                  : "边播放边在后台缓存，达到配额后自动清理最久未使用的歌曲。"
        iconName: "cached"
        switchKey: "auto-cache-playback"
        checked: root.settings ? root.settings.autoCachePlayback : false
        onToggledTo: value => root.settings.setAutoCachePlayback(value)
    }

    ProgressBar {
        objectName: "playback-cache-loading"
        Layout.fillWidth: true
        visible: root.cacheState === "loading"
        indeterminate: true
        Accessible.name: L10n.text["common.loading"]
    }

    Label {
        objectName: "playback-cache-error"
        Layout.fillWidth: true
        visible: root.cacheState === "error"
        text: "无法读取播放缓存：" + (root.settings ? root.settings.cacheError : "")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.error
        Accessible.name: text
    }

    ColumnLayout {
        Layout.fillWidth: true
        visible: root.cacheState === "ready"
        spacing: 8

        RowLayout {
            Layout.fillWidth: true

            Label {
                Layout.fillWidth: true
                text: "缓存配额"
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: Theme.bodyLarge
                Accessible.name: text
            }

            Label {
                objectName: "playback-cache-usage"
                text: SettingsRules.storageText(root.used) + " / " + SettingsRules.storageText(root.quota)
                textFormat: Text.PlainText
                color: Theme.textSecondary
                Accessible.name: text
            }
        }

        ProgressBar {
            objectName: "playback-cache-usage-bar"
            Layout.fillWidth: true
            from: 0
            to: 1
            value: SettingsRules.cacheUsage(root.used, root.quota)
            Accessible.name: "缓存配额"
        }

        RowLayout {
            Layout.fillWidth: true

            Slider {
                id: quotaSlider
                objectName: "playback-cache-quota"
                Layout.fillWidth: true
                enabled: root.ready
                from: 134217728
                to: 10737418240
                stepSize: 134217728
                snapMode: Slider.SnapAlways
                value: SettingsRules.sliderQuota(root.quota)
                Accessible.name: "缓存配额"

                function commit() {
                    const v = quotaSlider.value
                    const shown = SettingsRules.sliderQuota(root.quota)
                    quotaSlider.value = Qt.binding(() => SettingsRules.sliderQuota(root.quota))
                    // A click that leaves the thumb where it was writes nothing.
                    if (v !== shown)
                        root.settings.setCacheQuota(v)
                }

                // A drag writes once, when released; a key step at once.
                onMoved: {
                    if (!quotaSlider.pressed)
                        quotaSlider.commit()
                }
                onPressedChanged: {
                    if (!quotaSlider.pressed)
                        quotaSlider.commit()
                }
            }

            Label {
                objectName: "playback-cache-quota-label"
                Layout.minimumWidth: 64
                horizontalAlignment: Text.AlignRight
                text: SettingsRules.storageText(quotaSlider.pressed ? quotaSlider.value : root.quota)
                textFormat: Text.PlainText
                color: Theme.textSecondary
                Accessible.name: text
            }
        }

        TextButton {
            objectName: "clear-playback-cache"
            Layout.alignment: Qt.AlignRight
            enabled: root.ready && root.used > 0
            text: "一键清理缓存"
            icon.source: Theme.icon("cleaning_services")
            onClicked: root.settings.clearCache()

            // Outlined: a thin border around the flat button.
            Rectangle {
                anchors.fill: parent
                anchors.topMargin: 6
                anchors.bottomMargin: 6
                radius: 4
                color: "transparent"
                border.width: 1
                border.color: parent.enabled ? Theme.primary : Theme.textSecondary
                Accessible.ignored: true
            }
        }
    }
}
