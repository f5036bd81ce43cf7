pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The one settings screen: the account entry, the preference cards (theme,
// sound, lyrics, features, interface), playback storage, transcoding, the
// desktop lyrics capability and the App card with the about and support
// pages. Every failed write shows one message and the control its stored
// value.
PageFrame {
    id: root

    property var route: ({})

    readonly property var prefs: pageModel.preferences

    objectName: "server-settings-page"
    title: L10n.text["settings.title"]
    fallbackLocation: "/tracks"

    ServerSettingsPageModel {
        id: pageModel
    }

    Connections {
        target: pageModel

        function onMessageRequested(text) {
            messages.show(text)
        }
    }

    LoadingState {
        anchors.centerIn: parent
        visible: pageModel.configLoading
    }

    Label {
        objectName: "server-settings-config-error"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 520)
        visible: pageModel.configError.length > 0
        horizontalAlignment: Text.AlignHCenter
        text: L10n.text["settings.configFailed"].arg(pageModel.configError)
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.error
        Accessible.name: text
    }

    Flickable {
        id: flick
        objectName: "server-settings-list"
        anchors.fill: parent
        visible: !pageModel.configLoading && pageModel.configError.length === 0
        contentHeight: column.implicitHeight + 48
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(flick.width - 32, 760)
            x: (flick.width - width) / 2
            y: 16
            spacing: 12

            SettingsCard {
                Layout.fillWidth: true
                rowSpacing: 0

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 0

                    SettingsLinkRow {
                        objectName: "account-settings-entry"
                        Layout.fillWidth: true
                        iconName: "manage_accounts"
                        text: "账户"
                        subtitle: pageModel.isFnos ? "连接方式：" + pageModel.connectionLabel : ""
                        onClicked: pageModel.openAccount()
                    }

                    SettingHelpButton {
                        title: "账户"
                        helpText: "切换已保存账户、退出登录、管理音乐库和授权"
                    }
                }
            }

            SettingsCard {
                objectName: "preferences-loading"
                Layout.fillWidth: true
                visible: pageModel.preferencesLoading

                AppBusyIndicator {
                    Layout.alignment: Qt.AlignHCenter
                    running: parent.visible
                    Accessible.name: L10n.text["common.loading"]
                }
            }

            SettingsCard {
                Layout.fillWidth: true
                visible: pageModel.preferencesError.length > 0

                Label {
                    objectName: "preferences-error"
                    Layout.fillWidth: true
                    text: L10n.text["settings.preferencesFailed"].arg(pageModel.preferencesError)
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.error
                    Accessible.name: text
                }
            }

            ColumnLayout {
                objectName: "preference-cards"
                Layout.fillWidth: true
                visible: !pageModel.preferencesLoading && pageModel.preferencesError.length === 0
                spacing: 12

                ThemeModeCard {
                    objectName: "theme-mode-card"
                    Layout.fillWidth: true
                    mode: root.prefs.themeMode !== undefined ? root.prefs.themeMode : "dark"
                    onModeChosen: mode => pageModel.setPreference("themeMode", mode)
                }

                SettingsCard {
                    objectName: "sound-settings-card"
                    Layout.fillWidth: true
                    rowSpacing: 8

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8

                        AppIcon {
                            name: "volume_up"
                            size: 22
                            color: Theme.primary
                        }

                        SettingHelpTitle {
                            Layout.fillWidth: true
                            title: "声音设置"
                            helpText: "分别保存音乐与听书音量，也可以让所有音频使用相同音量。"
                        }
                    }

                    SettingSwitchRow {
                        title: "音量大小统一"
                        helpText: "开启时使用当前模式音量，并同步音乐与听书。"
                        switchKey: "media-volume-unified-switch"
                        checked: root.prefs.mediaVolumeUnified === true
                        onToggledTo: value => pageModel.setPreference("mediaVolumeUnified", value)
                    }

                    SettingSwitchRow {
                        title: "与其他应用同时播放"
                        helpText: "开启后，在其他应用播放音频或视频时音乐不会自动暂停（默认关闭）。断开蓝牙耳机仍会自动暂停。"
                        switchKey: "concurrent-playback-switch"
                        checked: root.prefs.concurrentPlaybackEnabled === true
                        onToggledTo: value => pageModel.setPreference("concurrentPlaybackEnabled", value)
                    }

                    VolumeSlider {
                        objectName: "unified-volume"
                        visible: root.prefs.mediaVolumeUnified === true
                        label: "统一音量"
                        volume: root.prefs.musicVolume !== undefined ? root.prefs.musicVolume : 100
                        onChanged: value => pageModel.setPreference("musicVolume", value)
                    }

                    VolumeSlider {
                        objectName: "music-volume"
                        visible: root.prefs.mediaVolumeUnified !== true
                        label: "音乐音量"
                        volume: root.prefs.musicVolume !== undefined ? root.prefs.musicVolume : 100
                        onChanged: value => pageModel.setPreference("musicVolume", value)
                    }

                    VolumeSlider {
                        objectName: "audiobook-volume"
                        visible: root.prefs.mediaVolumeUnified !== true
                        label: "听书音量"
                        volume: root.prefs.audiobookVolume !== undefined ? root.prefs.audiobookVolume : 100
                        onChanged: value => pageModel.setPreference("audiobookVolume", value)
                    }
                }

                LyricsSettingsSection {
                    Layout.fillWidth: true
                    settings: pageModel
                }

                SettingsCard {
                    objectName: "features-card"
                    Layout.fillWidth: true
                    rowSpacing: 8

                    SettingsSectionTitle { text: "功能设置" }

                    SettingSwitchRow {
                        title: "插件中心"
                        helpText: "显示网页端已配置的下载搜索、歌单导入等插件入口。"
                        switchKey: "music-download-search-enabled-switch"
                        checked: root.prefs.musicDownloadSearchEnabled === true
                        onToggledTo: value => pageModel.setPreference("musicDownloadSearchEnabled", value)
                    }

                    SettingSwitchRow {
                        title: "点击关闭按钮时收进系统托盘"
                        helpText: "开启后关闭窗口或按 Alt+F4 会隐藏到托盘，播放继续；关闭后将退出应用。"
                        switchKey: "close-to-tray-switch"
                        checked: root.prefs.closeToTray === true
                        onToggledTo: value => pageModel.setPreference("closeToTray", value)
                    }

                    SettingSwitchRow {
                        title: "有声书"
                        helpText: "启用后可通过左上角弦栖图标切换音乐与听书模式。"
                        switchKey: "audiobook-mode-enabled-switch"
                        checked: root.prefs.audiobookModeEnabled === true
                        onToggledTo: value => pageModel.setPreference("audiobookModeEnabled", value)
                    }

                    SettingSwitchRow {
                        title: L10n.text["settings.backgroundProtection"]
                        helpText: L10n.text["settings.backgroundProtectionHelp"]
                        switchKey: "background-playback-protection-switch"
                        checked: root.prefs.backgroundPlaybackProtection === true
                        onToggledTo: value => pageModel.setPreference("backgroundPlaybackProtection", value)
                    }

                    SettingSwitchRow {
                        title: "按目录浏览"
                        helpText: L10n.text["settings.foldersHelp"]
                        switchKey: "folders-browse-enabled-switch"
                        checked: root.prefs.foldersBrowseEnabled === true
                        onToggledTo: value => pageModel.setPreference("foldersBrowseEnabled", value)
                    }
                }

                SettingsCard {
                    objectName: "interface-card"
                    Layout.fillWidth: true
                    rowSpacing: 8

                    SettingsSectionTitle { text: "界面设置" }

                    SettingSwitchRow {
                        title: "滚动时隐藏曲库工具区"
                        helpText: "向下浏览时自动收起曲库标签、筛选和搜索，向上滑动即可恢复。"
                        switchKey: "auto-hide-library-chrome-switch"
                        checked: root.prefs.autoHideLibraryChrome === true
                        onToggledTo: value => pageModel.setPreference("autoHideLibraryChrome", value)
                    }

                    SettingSwitchRow {
                        title: "简洁模式"
                        helpText: "隐藏导航文字和非必要说明，音乐与听书模式同步生效。"
                        switchKey: "compact-mode-enabled-switch"
                        checked: root.prefs.compactModeEnabled === true
                        onToggledTo: value => pageModel.setPreference("compactModeEnabled", value)
                    }

                    SettingSwitchRow {
                        title: "紧凑模式"
                        helpText: "缩小全局界面密度和文字比例，适合低分辨率设备。"
                        switchKey: "compact-ui-enabled-switch"
                        checked: root.prefs.compactUiEnabled === true
                        onToggledTo: value => pageModel.setPreference("compactUiEnabled", value)
                    }

                    SettingSwitchRow {
                        title: "悬浮毛玻璃导航"
                        helpText: "竖屏模式下使用居中悬浮毛玻璃胶囊导航栏，横屏模式保持侧栏不变。"
                        switchKey: "glass-navigation-enabled-switch"
                        checked: root.prefs.glassNavigationEnabled === true
                        onToggledTo: value => pageModel.setPreference("glassNavigationEnabled", value)
                    }

                    SettingSwitchRow {
                        title: "显示播放信息标签"
                        helpText: "在音乐和听书播放页显示音频格式、码率与直接播放或转码状态。"
                        switchKey: "show-playback-info-chips-switch"
                        checked: root.prefs.showPlaybackInfoChips === true
                        onToggledTo: value => pageModel.setPreference("showPlaybackInfoChips", value)
                    }

                    RowLayout {
                        Layout.fillWidth: true

                        SettingHelpTitle {
                            Layout.fillWidth: true
                            title: "字母轴背景透明度"
                            helpText: "调整曲库右侧字母轴背景的透明程度。"
                        }

                        Label {
                            text: railSlider.value.toFixed(2)
                            color: Theme.textSecondary
                            Accessible.name: text
                        }
                    }

                    Slider {
                        id: railSlider
                        objectName: "initial-rail-background-opacity-slider"
                        Layout.fillWidth: true
                        from: 0
                        to: 1
                        stepSize: 0.05
                        snapMode: Slider.SnapAlways
                        value: root.prefs.initialRailBackgroundOpacity !== undefined ? root.prefs.initialRailBackgroundOpacity : 0.92
                        Accessible.name: "字母轴背景透明度"
                        onMoved: {
                            const v = railSlider.value
                            railSlider.value = Qt.binding(() => root.prefs.initialRailBackgroundOpacity !== undefined ? root.prefs.initialRailBackgroundOpacity : 0.92)
                            pageModel.setPreference("initialRailBackgroundOpacity", v)
                        }
                    }
                }
            }

            PlaybackStorageCard {
                Layout.fillWidth: true
                settings: pageModel
            }

            TranscodingSettingsCard {
                Layout.fillWidth: true
                settings: pageModel
            }

            SettingsCard {
                objectName: "desktop-lyrics-capability-card"
                Layout.fillWidth: true
                rowSpacing: 6

                Label {
                    Layout.fillWidth: true
                    visible: pageModel.capabilityState !== "ready"
                    text: pageModel.capabilityState === "error"
                          ? L10n.text["settings.capability.failed"].arg(pageModel.capabilityError)
                          : L10n.text["common.loading"]
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: pageModel.capabilityState === "error" ? Theme.error : Theme.textSecondary
                    Accessible.name: text
                }

                SettingsSectionTitle {
                    visible: pageModel.capabilityState === "ready"
                    text: L10n.text["settings.capability.title"]
                }

                Label {
                    objectName: "desktop-lyrics-capability-notes"
                    Layout.fillWidth: true
                    visible: pageModel.capabilityState === "ready"
                    text: pageModel.capabilityNotes
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.textSecondary
                    Accessible.name: text
                }

                Repeater {
                    model: pageModel.capabilityValues.length

                    delegate: RowLayout {
                        id: capabilityRow

                        required property int index

                        Layout.fillWidth: true

                        Label {
                            Layout.fillWidth: true
                            text: pageModel.capabilityLabels[capabilityRow.index]
                            textFormat: Text.PlainText
                            color: Theme.text
                            Accessible.name: text
                        }

                        Label {
                            objectName: "desktop-lyrics-capability-" + capabilityRow.index
                            text: pageModel.capabilityValues[capabilityRow.index]
                            textFormat: Text.PlainText
                            color: Theme.textSecondary
                            Accessible.name: text
                        }
                    }
                }
            }

            SettingsSectionTitle {
                Layout.topMargin: 8
                text: L10n.text["settings.app"]
            }

            SettingsCard {
                objectName: "app-card"
                Layout.fillWidth: true
                rowSpacing: 0

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 0

                    SettingsLinkRow {
                        objectName: "about-settings-entry"
                        Layout.fillWidth: true
                        iconName: "info"
                        text: L10n.text["about.title"]
                        onClicked: pageModel.openAbout()
                    }

                    Rectangle {
                        objectName: "about-entry-unread-indicator"
                        visible: !pageModel.aboutViewed
                        width: 8
                        height: 8
                        radius: 4
                        color: Theme.error
                        Accessible.ignored: true
                    }

                    SettingHelpButton {
                        title: L10n.text["about.title"]
                        helpText: L10n.text["settings.aboutHelp"]
                    }
                }

                MenuSeparator { Layout.fillWidth: true }

                SettingsLinkRow {
                    objectName: "support-author-settings-entry"
                    iconName: "volunteer_activism"
                    text: L10n.text["support.title"]
                    onClicked: pageModel.openSupport()
                }
            }
        }
    }

    MessageBar {
        id: messages
        objectName: "settings-messages"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
}
