import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// Playback strategies per network and for STRM files, and the transcoding
// output; format and bitrate only where the server can transcode. Chinese
// only.
SettingsCard {
    id: root

    // The page's ServerSettingsPageModel.
    property var settings: null
    readonly property bool available: root.settings ? root.settings.transcodingAvailable : true

    objectName: "transcoding-settings-card"
    rowSpacing: 8

    component ChoiceRow: RowLayout {
        id: row

        property string title: ""
        property string helpText: ""
        property string key: ""
        property var values: []
        property var labels: []
        property string current: ""

        signal chosen(string value)

        Layout.fillWidth: true

        SettingHelpTitle {
            Layout.fillWidth: true
            visible: row.helpText.length > 0
            title: row.title
            helpText: row.helpText
        }

        Label {
            Layout.fillWidth: true
            visible: row.helpText.length === 0
            text: row.title
            textFormat: Text.PlainText
            color: row.enabled ? Theme.text : Theme.textSecondary
            Accessible.ignored: true
        }

        AppComboBox {
            id: combo
            objectName: row.key
            Layout.preferredWidth: 200
            model: row.labels
            currentIndex: row.values.indexOf(row.current)
            Accessible.name: row.title
            onActivated: index => {
                currentIndex = Qt.binding(() => row.values.indexOf(row.current))
                if (index >= 0)
                    row.chosen(row.values[index])
            }
        }
    }

    HeadingText {
        Layout.fillWidth: true
        text: "播放偏好设置"
        color: Theme.text
        font.pixelSize: Theme.titleMedium
        font.weight: Font.DemiBold
    }

    ChoiceRow {
        title: "局域网播放偏好"
        helpText: "处于局域网直连时生效。直接播放保留最佳无损音质，转码播放可节省内网带宽。"
        key: "playback-strategy-lan"
        values: ["direct", "transcode"]
        labels: ["优先直接播放", "优先转码播放"]
        current: root.settings ? root.settings.lanStrategy : "direct"
        onChosen: value => root.settings.setTranscoding("lanStrategy", value)
    }

    ChoiceRow {
        title: "外网访问偏好"
        helpText: "通过公网域名、中继或移动网络访问时生效。转码可显著降低弱网卡顿。"
        key: "playback-strategy-wan"
        values: ["direct", "transcode"]
        labels: ["优先直接播放", "优先转码播放"]
        current: root.settings ? root.settings.wanStrategy : "direct"
        onChosen: value => root.settings.setTranscoding("wanStrategy", value)
    }

    ChoiceRow {
        title: "STRM 流文件偏好"
        helpText: "外部媒体流文件播放方式。302 直接重定向到原始链接；NAS 中转由服务器代为中转流。"
        key: "playback-strategy-strm"
        values: ["redirect", "proxy"]
        labels: ["优先 302 重定向", "优先 NAS 中转"]
        current: root.settings ? root.settings.strmStrategy : "redirect"
        onChosen: value => root.settings.setTranscoding("strmStrategy", value)
    }

    MenuSeparator { Layout.fillWidth: true }

    SettingsSectionTitle { text: "转码输出参数" }

    Label {
        objectName: "transcoding-unavailable"
        Layout.fillWidth: true
        visible: !root.available
        text: "服务端 FFmpeg 不可用，转码偏好暂时无法执行。"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.error
        Accessible.name: text
    }

    ChoiceRow {
        enabled: root.available
        title: "转码格式"
        key: "playback-transcoding-format"
        values: ["mp3", "aac", "opus"]
        labels: ["MP3", "AAC", "OPUS"]
        current: root.settings ? root.settings.transcodingFormat : "mp3"
        onChosen: value => root.settings.setTranscoding("format", value)
    }

    RowLayout {
        Layout.fillWidth: true
        enabled: root.available

        SettingHelpTitle {
            Layout.fillWidth: true
            title: "目标码率"
            helpText: "支持 32k–512k，例如 128k、192k、320k"
        }

        TextField {
            id: bitrateField
            objectName: "playback-transcoding-bitrate"
            placeholderTextColor: Theme.placeholderText
            Layout.preferredWidth: 120
            horizontalAlignment: TextInput.AlignRight
            placeholderText: "192k"
            text: root.settings ? root.settings.bitrate : "192k"
            selectByMouse: true
            Accessible.name: "目标码率"
            // Only Enter saves; an invalid text stays without a word.
            onAccepted: root.settings.submitBitrate(bitrateField.text)
        }
    }
}
